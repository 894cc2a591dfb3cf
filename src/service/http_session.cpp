#include "http_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <utility>
#include <string_view>
#include <vector>

#include "album_error.h"
#include "connection_check.h"

namespace service {
namespace {

using clock = std::chrono::steady_clock;

// The one header of the program's own; libcurl adds Host, Accept and Accept-Encoding.
constexpr const char* user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/89.0.4389.114 Safari/537.36 Edg/89.0.774.68";

constexpr long connect_timeout_seconds = 30;
constexpr long max_redirects = 20;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The names of the comma-separated list `value`, trimmed, empty ones left out.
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

// True when this libcurl undoes the content coding `name`.
bool is_known_coding(std::string_view name) {
  static const curl_version_info_data* const version = curl_version_info(CURLVERSION_NOW);
  if (equal_ignoring_case(name, "identity") || equal_ignoring_case(name, "none")) return true;
  if (equal_ignoring_case(name, "gzip") || equal_ignoring_case(name, "x-gzip") ||
      equal_ignoring_case(name, "deflate")) {
    return (version->features & CURL_VERSION_LIBZ) != 0;
  }
  if (equal_ignoring_case(name, "br")) return (version->features & CURL_VERSION_BROTLI) != 0;
  if (equal_ignoring_case(name, "zstd")) return (version->features & CURL_VERSION_ZSTD) != 0;
  return false;
}

// "5 minutes", "2 seconds", "1500 ms": a duration as a failure names it.
std::string duration_text(std::chrono::milliseconds duration) {
  const long long ms = duration.count();
  if (ms % 60000 == 0) return std::to_string(ms / 60000) + (ms == 60000 ? " minute" : " minutes");
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  return std::to_string(ms) + " ms";
}

// The bytes received over the last span, from checkpoints of the running count taken at
// most every span / 60. The oldest checkpoint kept lies at or before the span's start, so
// the count may take in up to one step more than the span: within a second of a minute.
class stall_window {
 public:
  stall_window(stall_limit limit, clock::time_point start)
      : span_(std::chrono::seconds(limit.seconds)),
        step_(std::max<clock::duration>(span_ / 60, std::chrono::milliseconds(1))),
        least_(static_cast<std::uint64_t>(limit.bytes_per_second) *
               static_cast<std::uint64_t>(limit.seconds)),
        checkpoints_{{start, 0}} {}

  // True when fewer than the least bytes arrived over the last span up to `now`, when
  // `received` bytes have arrived in all.
  bool stalled(clock::time_point now, std::uint64_t received) {
    const clock::time_point from = now - span_;
    while (checkpoints_.size() > 1 && checkpoints_[1].at <= from) checkpoints_.pop_front();
    if (now - checkpoints_.back().at >= step_) checkpoints_.push_back({now, received});
    return checkpoints_.front().at <= from && received - checkpoints_.front().received < least_;
  }

 private:
  struct checkpoint {
    clock::time_point at;
    std::uint64_t received;
  };
  clock::duration span_;
  clock::duration step_;
  std::uint64_t least_;
  std::deque<checkpoint> checkpoints_;
};

// Why a transfer was stopped from inside libcurl's callbacks.
enum class stop_reason {
  none,
  too_large,
  header_flood,
  unknown_coding,
  unframed,
  no_memory,
  redirect_read,
  stalled,
  late
};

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

// The response in hand, as its header lines come.
struct response_head {
  std::size_t bytes = 0;  ///< header and trailer lines of the leg so far, 1xx ones too
  bool started = false;   ///< its status line has come
  bool complete = false;  ///< the blank line after the headers has come
  std::optional<std::uint64_t> length;  ///< the Content-Length, once read and valid
  std::string framing;  ///< why the body's length cannot be known, once it cannot
  bool chunked = false;
  std::string location;  ///< the Location header, when it is not empty
  bool redirect = false;  ///< a 3xx with a Location: its body is counted, not kept
  std::string unknown_coding;  ///< the first coding of the response that cannot be undone
  std::string content_encoding;
};

// One request with all its legs: what it may bring, what it has brought, where its body
// goes. libcurl's callbacks are C: nothing may be thrown through them, so they stop the
// transfer and leave the reason here.
struct request_state {
  request_state(CURL* handle, connection_check* connections, std::string& body,
                request_limits limits, const http_session::progress_observer& progress,
                stall_window window)
      : handle(handle),
        connections(connections),
        body(&body),
        limits(limits),
        progress(&progress),
        window(std::move(window)) {}

  CURL* handle;
  connection_check* connections;
  std::string* body;
  request_limits limits;
  const http_session::progress_observer* progress;
  std::optional<clock::time_point> deadline;
  stall_window window;

  std::uint64_t counted = 0;   ///< bytes of redirect bodies so far, toward the limit
  std::uint64_t received = 0;  ///< bytes from the server, all legs, before decoding
  curl_off_t leg_received = 0;  ///< body bytes of the leg in hand, as libcurl counts them
  response_head head;
  stop_reason stop = stop_reason::none;

  void start_leg() {
    leg_received = 0;
    head = {};
    stop = stop_reason::none;
  }
};

// Called for every header line, the status line and the blank line after the headers
// among them, and for each trailer line after a chunked body.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* target) {
  request_state& s = *static_cast<request_state*>(target);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  s.received += bytes;
  try {
    // A status line starts the response anew, after an interim 1xx one. The count of
    // bytes goes on, and after the headers such a line is a trailer like any other.
    if (!s.head.complete && line.starts_with("HTTP/")) {
      const std::size_t so_far = s.head.bytes;
      s.head = {};
      s.head.bytes = so_far;
      s.head.started = true;
      s.connections->response_started();
    }
    s.head.bytes += bytes;
    if (s.head.bytes > header_bytes_limit) {
      s.stop = stop_reason::header_flood;
      return 0;
    }
    if (s.head.complete) return bytes;  // a trailer line: counted, not read

    if (trimmed(line).empty()) {
      long status = 0;
      curl_easy_getinfo(s.handle, CURLINFO_RESPONSE_CODE, &status);
      if (status < 200) return bytes;  // an interim response; the final one follows
      s.head.complete = true;
      s.head.redirect = status / 100 == 3 && !s.head.location.empty();
      const bool bodyless = status == 204 || status == 304;
      if (!bodyless && !s.head.unknown_coding.empty()) {
        // libcurl would fail at the first byte of the body. A redirect's body is not
        // needed; another body in such a coding is no body this program can give on.
        s.stop = s.head.redirect ? stop_reason::redirect_read : stop_reason::unknown_coding;
        return 0;
      }
      return bytes;
    }
    if (line.starts_with(' ') || line.starts_with('\t')) {
      // A folded line continues the header before it. RFC 9112 asks a client to unfold it
      // before reading the header; libcurl 7.88 reads each line alone and would miss what
      // the fold adds (a "Transfer-Encoding:" folded onto " chunked" stores the chunk
      // framing as the body), so a response that folds a line is refused.
      s.head.framing = "its head holds a folded header line " + quoted(trimmed(line)) +
                       ", which this program does not read";
      s.stop = stop_reason::unframed;
      return 0;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    const std::string_view name = trimmed(line.substr(0, colon));
    const std::string_view value = trimmed(line.substr(colon + 1));
    const bool content_encoding = equal_ignoring_case(name, "Content-Encoding");
    const bool transfer_encoding = equal_ignoring_case(name, "Transfer-Encoding");
    if (equal_ignoring_case(name, "Content-Length")) {
      // Refused even beside "chunked", which would take precedence: a server that sends
      // such a length is not one whose framing can be trusted either way.
      s.head.framing = read_content_length(value, s.head.length);
      if (!s.head.framing.empty()) {
        s.stop = stop_reason::unframed;
        return 0;
      }
    } else if (equal_ignoring_case(name, "Location")) {
      s.head.location = value;
    } else if (content_encoding || transfer_encoding) {
      if (content_encoding) s.head.content_encoding = value;
      for (const std::string_view coding : list_items(value)) {
        if (transfer_encoding && equal_ignoring_case(coding, "chunked")) {
          s.head.chunked = true;
        } else if (!is_known_coding(coding) && s.head.unknown_coding.empty()) {
          s.head.unknown_coding = value;
        }
      }
    }
  } catch (...) {
    // Only an allocation can fail here.
    s.stop = stop_reason::no_memory;
    return 0;
  }
  return bytes;
}

// Keeps the body of the final response; counts a redirect's body without keeping it.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* target) {
  request_state& s = *static_cast<request_state*>(target);
  std::string& body = *s.body;
  const std::size_t bytes = size * count;
  const std::uint64_t so_far = s.counted + body.size();
  if (bytes > s.limits.body_limit - std::min<std::uint64_t>(so_far, s.limits.body_limit)) {
    s.stop = stop_reason::too_large;
    return 0;
  }
  if (s.head.redirect) {
    s.counted += bytes;
    return bytes;
  }
  try {
    // A body is sized once from the length libcurl read from the response, so that a large
    // picture is not copied each time the string would grow: without it the benchmark's
    // few-large (40 x 8 MiB) ran at 1.90 x curl's wall time with a peak of 37 MiB, with it
    // at 0.90 and 22 MiB. The length comes from the service, so it is trusted only as far as
    // the buffer kept between requests (and never beyond the request's limit); a larger
    // body still grows as it comes.
    if (body.empty()) {
      curl_off_t length = -1;
      curl_easy_getinfo(s.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (length > 0 && static_cast<std::size_t>(length) <=
                            std::min(largest_kept_buffer, s.limits.body_limit)) {
        body.reserve(static_cast<std::size_t>(length));
      }
    }
    if (body.size() + bytes > body.capacity()) {
      // Grown in powers of two up to the limit, the copy at the last growth holds at most
      // half the limit beside the new buffer: 1.5 GiB at the 1 GiB of a picture, where
      // the string's own growth could hold 1.9 GiB.
      body.reserve(std::min(s.limits.body_limit, std::bit_ceil(body.size() + bytes)));
    }
    body.append(data, bytes);
  } catch (...) {
    // The body is within its limit; the memory to hold it was not there.
    s.stop = stop_reason::no_memory;
    return 0;
  }
  return bytes;
}

// libcurl calls this at least once a second while a transfer runs, and whenever bytes
// come: the deadline and the stall window hold to within a second.
int on_progress(void* target, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  request_state& s = *static_cast<request_state*>(target);
  if (received > s.leg_received) {
    s.received += static_cast<std::uint64_t>(received - s.leg_received);
    s.leg_received = received;
  }
  const clock::time_point now = clock::now();
  if (s.deadline && now >= *s.deadline) {
    s.stop = stop_reason::late;
    return 1;
  }
  try {
    if (s.window.stalled(now, s.received)) {
      s.stop = stop_reason::stalled;
      return 1;
    }
    if (*s.progress && !s.head.redirect) (*s.progress)(received, total);
  } catch (...) {
    // A progress report that failed is no reason to stop the transfer.
  }
  return 0;
}

void set_option(CURL* handle, CURLoption option, auto value) {
  const CURLcode code = curl_easy_setopt(handle, option, value);
  if (code != CURLE_OK) {
    throw album_error(std::string("cannot set up the HTTPS client: ") + curl_easy_strerror(code));
  }
}

// The parts of an address, as libcurl reads it.
struct address_parts {
  std::string scheme;
  std::string host;
  std::string port;
  bool has_credentials = false;
};

std::optional<address_parts> parts_of(const std::string& address) {
  CURLU* url = curl_url();
  if (url == nullptr) return std::nullopt;
  std::optional<address_parts> parts;
  if (curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK) {
    parts.emplace();
    const auto take = [url](CURLUPart part, std::string& into) {
      char* text = nullptr;
      if (curl_url_get(url, part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) return false;
      into = text;
      curl_free(text);
      return true;
    };
    std::string ignored;
    take(CURLUPART_SCHEME, parts->scheme);
    take(CURLUPART_HOST, parts->host);
    take(CURLUPART_PORT, parts->port);
    parts->has_credentials =
        take(CURLUPART_USER, ignored) || take(CURLUPART_PASSWORD, ignored);
  }
  curl_url_cleanup(url);
  return parts;
}

// The address a Location header names, read against the address that sent it. libcurl
// gives none for a transfer that was stopped at its headers.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  if (location.find('\0') != std::string::npos) return std::nullopt;
  CURLU* url = curl_url();
  if (url == nullptr) return std::nullopt;
  std::optional<std::string> resolved;
  char* text = nullptr;
  if (curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, location.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
    resolved = text;
    curl_free(text);
  }
  curl_url_cleanup(url);
  return resolved;
}

// The proxy variable that libcurl reads for an https address, and its value: the first
// of https_proxy, HTTPS_PROXY, all_proxy and ALL_PROXY that is set.
std::optional<std::pair<std::string, std::string>> proxy_setting() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::make_pair(std::string(name), std::string(value));
  }
  return std::nullopt;
}

// The 4 bytes of the dotted IPv4 address `text` (four decimal numbers up to 255).
std::optional<std::array<std::uint8_t, 4>> ipv4_bytes(std::string_view text) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    unsigned value = 0;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 3) {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || value > 255) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return bytes;
}

// The 16 bytes of the IPv6 address `text` in its text form: groups of up to four hex
// digits, at most one "::", and an IPv4 address as its last 4 bytes allowed.
std::optional<std::array<std::uint8_t, 16>> ipv6_bytes(std::string_view text) {
  std::vector<std::uint8_t> head;
  std::vector<std::uint8_t> tail;
  bool compressed = false;
  if (text.starts_with("::")) {
    compressed = true;
    text.remove_prefix(2);
  }
  while (!text.empty()) {
    std::vector<std::uint8_t>& into = compressed ? tail : head;
    const std::size_t colon = text.find(':');
    const std::string_view group = text.substr(0, colon);
    if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
      const std::optional<std::array<std::uint8_t, 4>> v4 = ipv4_bytes(group);
      if (!v4) return std::nullopt;
      into.insert(into.end(), v4->begin(), v4->end());
      break;
    }
    if (group.empty() || group.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (const char c : group) {
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    into.push_back(static_cast<std::uint8_t>(value >> 8));
    into.push_back(static_cast<std::uint8_t>(value & 0xFF));
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
    if (text.starts_with(':')) {
      if (compressed) return std::nullopt;
      compressed = true;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;  // a single colon at the end
    }
  }
  const std::size_t given = head.size() + tail.size();
  if (given > 16 || (!compressed && given != 16) || (compressed && given == 16)) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 16> bytes{};
  std::copy(head.begin(), head.end(), bytes.begin());
  std::copy(tail.begin(), tail.end(), bytes.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return bytes;
}

// True when the first `bits` bits of `a` and `b` are equal; `bits` 0 compares them all.
template <std::size_t size>
bool same_prefix(const std::array<std::uint8_t, size>& a, const std::array<std::uint8_t, size>& b,
                 unsigned bits) {
  if (bits == 0) bits = size * 8;
  if (bits > size * 8) return false;
  for (std::size_t i = 0; i < size && bits > 0; ++i, bits -= std::min(bits, 8u)) {
    const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if (((a[i] ^ b[i]) & mask) != 0) return false;
  }
  return true;
}

// True when the no_proxy entry `entry`, an address with an optional "/bits" (a CIDR range),
// holds the address `host` (whose bytes are given).
template <std::size_t size>
bool range_holds(const std::array<std::uint8_t, size>& host, std::string_view entry,
                 std::optional<std::array<std::uint8_t, size>> (*parse)(std::string_view)) {
  unsigned bits = 0;
  const std::size_t slash = entry.find('/');
  if (slash != std::string_view::npos) {
    // As libcurl reads it (atoi): the leading digits, none giving 0.
    for (std::size_t i = slash + 1; i < entry.size() && entry[i] >= '0' && entry[i] <= '9' &&
                                    bits <= 1000;
         ++i) {
      bits = bits * 10 + static_cast<unsigned>(entry[i] - '0');
    }
    entry = entry.substr(0, slash);
  }
  const std::optional<std::array<std::uint8_t, size>> network = parse(entry);
  return network && same_prefix(host, *network, bits);
}

// True when no_proxy (or, when that is not set or empty, NO_PROXY) exempts `host` from the
// proxy, by the rules of libcurl 7.86 and later: entries are separated by commas or
// blanks; "*" alone exempts every host; a host name matches an entry that is the name or a
// domain it lies in (a leading and a trailing dot of either left out, case ignored); an IP
// address matches an entry that is the same address or a CIDR range that holds it, such as
// 127.0.0.0/8 or fd00::/8. libcurl tells no caller whether it used the proxy, so its rule
// is followed here.
bool exempt_from_proxy(std::string_view host) {
  const char* value = std::getenv("no_proxy");
  if (value == nullptr || *value == '\0') value = std::getenv("NO_PROXY");
  if (value == nullptr || *value == '\0') return false;
  const std::string_view list(value);
  if (list == "*") return true;

  std::optional<std::array<std::uint8_t, 4>> v4;
  std::optional<std::array<std::uint8_t, 16>> v6;
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
    const std::size_t zone = host.find('%');
    v6 = ipv6_bytes(host.substr(0, zone));
    if (!v6) return false;
  } else {
    v4 = ipv4_bytes(host);
    if (!v4 && host.ends_with('.')) host.remove_suffix(1);
  }

  constexpr std::string_view separators = " \t,";
  std::size_t at = 0;
  while (at < list.size()) {
    at = list.find_first_not_of(separators, at);
    if (at == std::string_view::npos) break;
    const std::size_t end = std::min(list.find_first_of(separators, at), list.size());
    std::string_view entry = list.substr(at, end - at);
    at = end;
    if (v4) {
      if (range_holds(*v4, entry, ipv4_bytes)) return true;
    } else if (v6) {
      if (range_holds(*v6, entry, ipv6_bytes)) return true;
    } else {
      if (entry.ends_with('.')) entry.remove_suffix(1);
      if (entry.starts_with('.')) entry.remove_prefix(1);
      if (entry.empty()) continue;
      if (equal_ignoring_case(host, entry)) return true;
      if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
          equal_ignoring_case(host.substr(host.size() - entry.size()), entry)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

curl_global::curl_global() {
  const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    throw album_error(std::string("cannot start libcurl: ") + curl_easy_strerror(code));
  }
}

curl_global::~curl_global() { curl_global_cleanup(); }

void http_session::curl_deleter::operator()(void* handle) const { curl_easy_cleanup(handle); }

http_session::http_session(stall_limit stall, std::chrono::milliseconds text_deadline)
    : error_buffer_(new char[CURL_ERROR_SIZE]()),
      handle_(curl_easy_init()),
      stall_(stall),
      text_deadline_(text_deadline) {
  CURL* handle = handle_.get();
  if (handle == nullptr) throw album_error("cannot start the HTTPS client");
  connections_ = std::make_unique<connection_check>(handle);

  set_option(handle, CURLOPT_ERRORBUFFER, error_buffer_.get());
  set_option(handle, CURLOPT_USERAGENT, user_agent);
  set_option(handle, CURLOPT_PROTOCOLS_STR, "https");
  set_option(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Redirects are followed here, leg by leg, so that each leg's connection is checked,
  // its target is checked before it is asked for, and its body counts.
  set_option(handle, CURLOPT_FOLLOWLOCATION, 0L);
  set_option(handle, CURLOPT_AUTOREFERER, 0L);
  set_option(handle, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
  set_option(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  set_option(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  set_option(handle, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set_option(handle, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // A proxy's answer to CONNECT is no response of the service.
  set_option(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // An empty list asks for every encoding this libcurl can undo.
  set_option(handle, CURLOPT_ACCEPT_ENCODING, "");
  set_option(handle, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds);
  set_option(handle, CURLOPT_NOSIGNAL, 1L);
  set_option(handle, CURLOPT_HEADERFUNCTION, on_header);
  set_option(handle, CURLOPT_WRITEFUNCTION, on_body);
  set_option(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  set_option(handle, CURLOPT_NOPROGRESS, 0L);

  // SSL_CERT_FILE names the one file of authorities to trust, for the service and an HTTPS
  // proxy alike; unset, the system's own: libcurl's bundle and folder on Linux, the
  // certificate store on Windows. Windows' store is taken only then, since libcurl would
  // add it to the file's authorities.
  const char* ca_file = std::getenv("SSL_CERT_FILE");
  if (ca_file != nullptr && *ca_file != '\0') {
    set_option(handle, CURLOPT_CAINFO, ca_file);
    set_option(handle, CURLOPT_PROXY_CAINFO, ca_file);
    set_option(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set_option(handle, CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  } else {
#ifdef _WIN32
    set_option(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    set_option(handle, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  }
}

http_session::~http_session() = default;

void http_session::name_base(const std::string& base, std::string source) {
  base_sources_.emplace_back(base, std::move(source));
}

namespace {

// Why a leg that libcurl ended with `code` brought no response: the program's words on
// what to look at, where it has them, then libcurl's. `base_sources` names the setting
// that each base address came from, for a host that cannot be found.
std::string failure_reason(CURLcode code, const char* error_buffer, const std::string& address,
                           bool plain_http_answer,
                           const std::vector<std::pair<std::string, std::string>>& base_sources) {
  const std::string libcurl_reason = *error_buffer != '\0' ? error_buffer : curl_easy_strerror(code);
  const std::optional<address_parts> parts = parts_of(address);
  const std::optional<std::pair<std::string, std::string>> proxy = proxy_setting();
  const bool through_proxy = proxy && !(parts && exempt_from_proxy(parts->host));
  const char* const ca_file = std::getenv("SSL_CERT_FILE");
  const bool ca_file_set = ca_file != nullptr && *ca_file != '\0';
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      if (proxy) {
        return "the proxy that " + proxy->first + " names (" + proxy->second +
               ") cannot be found: " + libcurl_reason;
      }
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      if (parts) {
        std::string sources;
        for (const std::pair<std::string, std::string>& base : base_sources) {
          const std::optional<address_parts> base_parts = parts_of(base.first);
          if (!base_parts || !equal_ignoring_case(base_parts->host, parts->host)) continue;
          if (sources.find(base.second) != std::string::npos) continue;
          sources += (sources.empty() ? "" : " and ") + base.second;
        }
        const std::string from = sources.empty() ? "" : " (from " + sources + ")";
        return "the host \"" + parts->host + "\"" + from + " cannot be found: " + libcurl_reason;
      }
      break;
    case CURLE_COULDNT_CONNECT:
      if (through_proxy) {
        return "the proxy that " + proxy->first + " names (" + proxy->second +
               ") cannot be reached: " + libcurl_reason;
      }
      break;
    case CURLE_SSL_CONNECT_ERROR:
      if (plain_http_answer && parts) {
        return "the server at " + parts->host + ":" + parts->port +
               " does not speak HTTPS (it answered in plain HTTP)";
      }
      break;
    case CURLE_PEER_FAILED_VERIFICATION: {
      const std::string whose = "the certificate of " + (parts ? parts->host : address) +
                                (through_proxy ? " or of the proxy" : "");
      if (ca_file_set) {
        return whose + " cannot be verified: " + libcurl_reason +
               "; SSL_CERT_FILE is set, so only the authorities in " + ca_file +
               " are trusted: that file must hold the authority that issued it";
      }
      return whose + " cannot be verified: " + libcurl_reason +
             "; SSL_CERT_FILE is not set, so the system's certificate store is used: set "
             "SSL_CERT_FILE to a PEM file that holds the authority that issued it";
    }
    case CURLE_SSL_CACERT_BADFILE:
      if (ca_file_set) {
        return "SSL_CERT_FILE names " + std::string(ca_file) +
               ", which cannot be read as a file of certificates: " + libcurl_reason;
      }
      break;
    default:
      break;
  }
  return libcurl_reason;
}

}  // namespace

http_response http_session::get(const std::string& url, request_limits limits, std::string& body,
                                const progress_observer& progress) {
  CURL* handle = handle_.get();
  body.clear();
  if (body.capacity() > largest_kept_buffer) std::string().swap(body);
  const clock::time_point started = clock::now();
  request_state state(handle, connections_.get(), body, limits, progress,
                      stall_window(stall_, started));
  if (limits.deadline.count() > 0) state.deadline = started + limits.deadline;
  set_option(handle, CURLOPT_HEADERDATA, &state);
  set_option(handle, CURLOPT_WRITEDATA, &state);
  set_option(handle, CURLOPT_XFERINFODATA, &state);

  std::string address = url;
  for (long redirects = 0;; ++redirects) {
    // libcurl takes the address as a C string: a NUL would silently ask for another one.
    if (address.find('\0') != std::string::npos) {
      throw album_error("cannot fetch " + url + ": the address holds a NUL character");
    }
    if (address.size() > address_limit) {
      throw album_error("cannot fetch " + url + ": the address is longer than " +
                        std::to_string(address_limit) + " bytes");
    }
    connections_->drop_unclean_connections();
    state.start_leg();
    error_buffer_[0] = '\0';
    set_option(handle, CURLOPT_URL, address.c_str());
    const CURLcode code = curl_easy_perform(handle);
    connections_->transfer_finished();

    http_response response;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    const std::string where = "cannot fetch " + url + ": ";
    switch (state.stop) {
      case stop_reason::too_large:
      case stop_reason::header_flood:
      case stop_reason::no_memory:
        response.body = state.stop == stop_reason::too_large      ? body_state::too_large
                        : state.stop == stop_reason::header_flood ? body_state::headers_too_large
                                                                  : body_state::no_memory;
        std::string().swap(body);
        return response;
      case stop_reason::unframed:
        response.body = body_state::unframed;
        response.framing = state.head.framing;
        body.clear();
        return response;
      case stop_reason::unknown_coding:
        response.body = body_state::unknown_coding;
        response.coding = state.head.unknown_coding;
        body.clear();
        return response;
      case stop_reason::late:
        throw album_error(where + "it did not arrive whole within " +
                          duration_text(limits.deadline));
      case stop_reason::stalled:
        throw album_error(where + "the transfer stalled: fewer than " +
                          std::to_string(stall_.bytes_per_second * stall_.seconds) +
                          " bytes arrived in " +
                          duration_text(std::chrono::seconds(stall_.seconds)));
      case stop_reason::redirect_read:
      case stop_reason::none:
        break;
    }
    const bool http1 = [&] {
      long version = 0;
      curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version);
      return version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1;
    }();
    const bool ends_with_connection = state.head.complete && http1 && !state.head.length &&
                                      !state.head.chunked && response.status != 204 &&
                                      response.status != 304;
    if (code == CURLE_WEIRD_SERVER_REPLY && state.head.started && !state.head.complete) {
      // libcurl refused a header line of its own accord, before this session saw it (a
      // Content-Length that is negative, say): as with the lengths refused above, the
      // answer is at fault, not the request.
      response.body = body_state::unframed;
      response.framing = std::string("its head cannot be read: ") +
                         (error_buffer_[0] != '\0' ? error_buffer_.get() : curl_easy_strerror(code));
      body.clear();
      return response;
    }
    if (code != CURLE_OK && state.stop != stop_reason::redirect_read) {
      if (ends_with_connection && code == CURLE_RECV_ERROR) {
        throw album_error(where + "the connection ended before the body was whole (it has no "
                                 "length, and the server did not close its TLS session)");
      }
      throw album_error(where + failure_reason(code, error_buffer_.get(), address,
                                               connections_->answered_in_plain_http(),
                                               base_sources_));
    }

    if (state.head.redirect) {
      char* target = nullptr;
      curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &target);
      const std::optional<std::string> resolved =
          target != nullptr ? std::optional<std::string>(target)
                            : resolve_location(address, state.head.location);
      if (!resolved) {
        throw album_error(where + address + " redirects to an address that cannot be followed");
      }
      const std::string next = *resolved;
      const std::optional<address_parts> parts = parts_of(next);
      if (!parts || !equal_ignoring_case(parts->scheme, "https")) {
        throw album_error(where + address + " redirects to " + next +
                          ", which is not an https address");
      }
      if (parts->has_credentials) {
        throw album_error(where + address + " redirects to " + next +
                          ", an address with credentials in it");
      }
      if (redirects == max_redirects) {
        throw album_error(where + "more than " + std::to_string(max_redirects) +
                          " redirects, the last to " + next);
      }
      address = next;
      continue;
    }

    if (ends_with_connection && !connections_->closed_with_notify()) {
      throw album_error(where + "the connection ended before the body was whole (it has no "
                                "length, and the server did not close its TLS session)");
    }
    const char* content_type = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &content_type);
    if (content_type != nullptr) response.content_type = content_type;
    return response;
  }
}

}  // namespace service
