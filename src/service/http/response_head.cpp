#include "response_head.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "ascii.h"
#include "content_coding.h"
#include "shown_text.h"

namespace service {
namespace {

// A header line without the blanks around it and its line end.
std::string_view trimmed(std::string_view line) { return ascii::trimmed(line, " \t\r\n"); }

// At most this much of a header value the server sent is quoted in a failure, printable
// ASCII only: the rest of it says nothing more and could be anything.
constexpr std::size_t quoted_value_limit = 40;

std::string quoted(std::string_view value) {
  std::string shown = "\"";
  for (const char c : value.substr(0, quoted_value_limit))
    shown += (c >= ' ' && c <= '~') ? c : '?';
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
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      // libcurl counts lengths in a signed 64-bit number; past it, it would read the body
      // to the connection's end.
      return "its Content-Length " + quoted(whole) + " is larger than any body can be";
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

body_state response_head::read(std::string_view line, long status) {
  // A status line starts the response anew, after an interim 1xx one; the count goes on.
  if (starts_response(line)) {
    const std::size_t so_far = bytes;
    *this = response_head(known_coding, limit);
    bytes = so_far;
    started = true;
    http10 = line.starts_with("HTTP/1.0 ");
  }
  bytes += line.size();
  if (bytes > limit) return body_state::headers_too_large;
  if (complete) return body_state::whole;  // a trailer line: counted, not read

  if (trimmed(line).empty()) {
    if (status < 200) return body_state::whole;  // an interim response; the final one follows
    complete = true;
    redirect = status / 100 == 3 && !location.empty();
    if (status == 204 || status == 304) return body_state::whole;  // no body to read
    const body_state framed = read_transfer_codings();
    if (framed != body_state::whole) return framed;
    if (!unknown_coding.empty() || codings.size() > max_stacked_codings) {
      // No body this program can give on; a redirect's is not needed either way.
      if (!unknown_coding.empty()) {
        // The console escapes what a terminal would act on.
        fault = "it came in the content coding \"" + shown(unknown_coding) +
                "\", which this program cannot undo";
      } else {
        fault = "its Content-Encoding stacks " + std::to_string(codings.size()) +
                " codings, more than the " + std::to_string(max_stacked_codings) +
                " this program undoes";
      }
      return body_state::unknown_coding;
    }
    return body_state::whole;
  }
  if (line.starts_with(' ') || line.starts_with('\t')) {
    // A folded line continues the header before it. RFC 9112 asks a client to unfold it
    // before reading the header; libcurl 7.88 reads each line alone and would miss what
    // the fold adds (a "Transfer-Encoding:" folded onto " chunked" stores the chunk
    // framing as the body), so a response that folds a line is refused.
    fault = "its head holds a folded header line " + quoted(trimmed(line)) +
            ", which this program does not read";
    return body_state::unframed;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return body_state::whole;
  const std::string_view name = trimmed(line.substr(0, colon));
  const std::string_view value = trimmed(line.substr(colon + 1));
  if (ascii::equal_ignoring_case(name, "Content-Length")) {
    // Refused even beside "chunked", which would take precedence: a server that sends
    // such a length is not one whose framing can be trusted either way.
    fault = read_content_length(value, length);
    if (!fault.empty()) return body_state::unframed;
  } else if (ascii::equal_ignoring_case(name, "Location")) {
    location = value;
  } else if (ascii::equal_ignoring_case(name, "Content-Encoding")) {
    for (const std::string_view coding : list_items(value)) {
      if (is_identity_coding(coding)) continue;
      if (!known_coding(coding) && unknown_coding.empty()) unknown_coding = value;
      codings.emplace_back(coding);
    }
  } else if (ascii::equal_ignoring_case(name, "Transfer-Encoding")) {
    for (const std::string_view coding : list_items(value)) transfer_codings.emplace_back(coding);
  }
  return body_state::whole;
}

body_state response_head::read_transfer_codings() {
  if (transfer_codings.empty()) return body_state::whole;
  std::string named;
  for (const std::string& coding : transfer_codings) named += (named.empty() ? "" : ", ") + coding;
  // RFC 9112: an HTTP/1.0 message with a Transfer-Encoding is read as faulty framing, and
  // chunked comes once and last. Only chunked is undone here: any other transfer coding
  // would leave coded bytes in the body.
  if (http10) {
    fault = "it is an HTTP/1.0 answer with a Transfer-Encoding (" + quoted(named) +
            "), so its length cannot be known";
    return body_state::unframed;
  }
  if (transfer_codings.size() != 1 || !ascii::equal_ignoring_case(transfer_codings[0], "chunked")) {
    fault = "its Transfer-Encoding " + quoted(named) +
            " is not one this program reads (only chunked, once)";
    return body_state::unframed;
  }
  chunked = true;
  // The chunks frame the body whatever the length says; the connection's framing is then in
  // doubt, so it is not used again (RFC 9112, 6.3).
  close_after = length.has_value();
  return body_state::whole;
}

}  // namespace service
