#include "response_head.h"

#include <charconv>

#include "ascii.h"

namespace service {
namespace {

// At most this much of a header value the server sent is quoted in a failure, printable
// ASCII only: the rest of it says nothing more and could be anything.
constexpr std::size_t quoted_value_limit = 40;

std::string quoted(std::string_view value) {
  std::string shown = "\"";
  for (const char c : value.substr(0, quoted_value_limit)) shown += (c >= ' ' && c <= '~') ? c : '?';
  if (value.size() > quoted_value_limit) shown += "...";
  return shown + "\"";
}

// Reads a Content-Length value into `length`, which holds what earlier Content-Length lines
// of the same response said. A list of equal lengths ("5, 5") is one length, as RFC 9112
// allows; anything else that is not 1*DIGIT, or a length that differs from one given
// before, leaves the body's end unknown. libcurl 7.88 would take the first digits it finds
// ("1 0" as 1, "0x0a" as 0) or the last of two lines, and store a short or wrong body as
// whole. Returns why the value is refused, or "".
std::string read_content_length(std::string_view value, std::optional<std::uint64_t>& length) {
  const std::string_view whole = value;
  for (;;) {
    const std::size_t comma = value.find(',');
    const std::string_view item = trimmed(value.substr(0, comma));
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), number);
    if (item.empty() || error != std::errc() || end != item.data() + item.size()) {
      return "its Content-Length " + quoted(whole) + " is not a length";
    }
    if (length && *length != number) {
      return "its Content-Length gives two lengths, " + std::to_string(*length) + " and " +
             std::to_string(number);
    }
    length = number;
    if (comma == std::string_view::npos) return "";
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> list_items(std::string_view value) {
  std::vector<std::string_view> items;
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    const std::string_view item = trimmed(value.substr(0, comma));
    if (!item.empty()) items.push_back(item);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return items;
}

bool response_head::starts_response(std::string_view line) const {
  return !complete && line.starts_with("HTTP/");
}

bool response_head::ends_head(std::string_view line) const {
  return !complete && trimmed(line).empty();
}

head_verdict response_head::read(std::string_view line, long status) {
  // A status line starts the response anew, after an interim 1xx one; the count goes on.
  if (starts_response(line)) {
    const std::size_t so_far = bytes;
    *this = response_head(known_coding, limit);
    bytes = so_far;
    started = true;
  }
  bytes += line.size();
  if (bytes > limit) return head_verdict::too_large;
  if (complete) return head_verdict::go_on;  // a trailer line: counted, not read

  if (trimmed(line).empty()) {
    if (status < 200) return head_verdict::go_on;  // an interim response; the final one follows
    complete = true;
    redirect = status / 100 == 3 && !location.empty();
    const bool bodyless = status == 204 || status == 304;
    if (!bodyless && !unknown_coding.empty()) {
      // libcurl would fail at the first byte of the body. A redirect's body is not needed;
      // another body in such a coding is no body this program can give on.
      return redirect ? head_verdict::redirect_read : head_verdict::unknown_coding;
    }
    return head_verdict::go_on;
  }
  if (line.starts_with(' ') || line.starts_with('\t')) {
    // A folded line continues the header before it. RFC 9112 asks a client to unfold it
    // before reading the header; libcurl 7.88 reads each line alone and would miss what
    // the fold adds (a "Transfer-Encoding:" folded onto " chunked" stores the chunk
    // framing as the body), so a response that folds a line is refused.
    framing = "its head holds a folded header line " + quoted(trimmed(line)) +
              ", which this program does not read";
    return head_verdict::unframed;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return head_verdict::go_on;
  const std::string_view name = trimmed(line.substr(0, colon));
  const std::string_view value = trimmed(line.substr(colon + 1));
  const bool is_content_encoding = ascii::equal_ignoring_case(name, "Content-Encoding");
  const bool is_transfer_encoding = ascii::equal_ignoring_case(name, "Transfer-Encoding");
  if (ascii::equal_ignoring_case(name, "Content-Length")) {
    // Refused even beside "chunked", which would take precedence: a server that sends
    // such a length is not one whose framing can be trusted either way.
    framing = read_content_length(value, length);
    if (!framing.empty()) return head_verdict::unframed;
  } else if (ascii::equal_ignoring_case(name, "Location")) {
    location = value;
  } else if (is_content_encoding || is_transfer_encoding) {
    if (is_content_encoding) content_encoding = value;
    for (const std::string_view coding : list_items(value)) {
      if (is_transfer_encoding && ascii::equal_ignoring_case(coding, "chunked")) {
        chunked = true;
      } else if (!known_coding(coding) && unknown_coding.empty()) {
        unknown_coding = value;
      }
    }
  }
  return head_verdict::go_on;
}

}  // namespace service
