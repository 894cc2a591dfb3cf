// The head of a response, read line by line as libcurl hands the lines over: what frames
// the body, where a redirect points, and the count of header and trailer bytes against
// their bound. A rule over lines alone, so that it is tested with lines made up for the
// test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

/// The most that the header and trailer lines of one response may hold together. libcurl
/// stops headers alone at 300 KiB with its own words and keeps trailers without any cap;
/// this bound comes first, for both. Real responses carry a few KiB.
inline constexpr std::size_t header_bytes_limit = std::size_t{256} << 10;

/// The items of the comma-separated list `value`, trimmed, empty ones left out.
[[nodiscard]] std::vector<std::string_view> list_items(std::string_view value);

/// How a response's body came back; a head that stops the transfer says the first three.
enum class body_state {
  whole,              ///< every byte, its end framed (a length, the last chunk, close_notify)
                      ///< and every content coding decoded to its stream's own end
  headers_too_large,  ///< header and trailer lines passed header_bytes_limit; stopped there
  unframed,           ///< its head leaves the body's length unknown; not fetched
  unknown_coding,     ///< sent in a content coding that this program cannot undo; not fetched
  too_large,          ///< the request passed its limit; the transfer stopped there
  bad_coding,         ///< a content coding's stream was cut, corrupt or padded; not kept
  no_memory           ///< memory for the body or its head ran out; the transfer stopped there
};

/// The response in hand, as its lines come: the status line, the header lines, the blank
/// line after them, and the trailer lines after a chunked body. Every line counts toward
/// the bound, those of interim (1xx) responses too. One per leg of a request.
struct response_head {
  using coding_check = bool (*)(std::string_view coding);

  /// `known_coding` tells the content codings that can be undone.
  explicit response_head(coding_check known_coding, std::size_t limit = header_bytes_limit)
      : known_coding(known_coding), limit(limit) {}

  /// True when `line` starts a response anew: a status line before the head is complete.
  /// After the head, a line that looks like one is a trailer like any other.
  [[nodiscard]] bool starts_response(std::string_view line) const;

  /// True when `line` is the blank line that ends a head.
  [[nodiscard]] bool ends_head(std::string_view line) const;

  /// Reads one line, counted whole: whole while the transfer may go on, or what stops it.
  /// `status`, the code of the response in hand, is needed only where ends_head(line)
  /// holds (libcurl knows it by then). A Content-Length that is no single valid length
  /// (RFC 9112: 1*DIGIT, or a list of equal numbers, within a signed 64-bit count), a
  /// folded header line and a Transfer-Encoding other than one chunked on HTTP/1.1 are
  /// unframed; a Content-Encoding that cannot be undone, or more than max_stacked_codings
  /// of them, is unknown_coding. A redirect's head says so too: its body is not needed.
  [[nodiscard]] body_state read(std::string_view line, long status);

  /// Reads the Transfer-Encoding lines once the head is complete: absent, or chunked alone
  /// on HTTP/1.1, or the body is unframed.
  [[nodiscard]] body_state read_transfer_codings();

  coding_check known_coding;
  std::size_t limit;
  std::size_t bytes = 0;  ///< header and trailer lines of the leg so far, 1xx ones too
  bool started = false;   ///< its status line has come
  bool complete = false;  ///< the blank line after the headers has come
  bool http10 = false;    ///< its status line says HTTP/1.0
  std::optional<std::uint64_t> length;  ///< the Content-Length, once read and valid
  /// With unframed or unknown_coding: what in the head keeps the body from being read, in
  /// words for a failure ("its Content-Length \"1 0\" is not a length").
  std::string fault;
  bool chunked = false;              ///< framed by chunks (known once the head is complete)
  bool close_after = false;          ///< chunked beside a Content-Length: the connection goes after
  std::string location;              ///< the Location header, when it is not empty
  bool redirect = false;             ///< a 3xx with a Location: its body is counted, not kept
  std::string unknown_coding;        ///< the first Content-Encoding value that cannot be undone
  std::vector<std::string> codings;  ///< the content codings in the order applied, no identity
  std::vector<std::string> transfer_codings;  ///< every Transfer-Encoding item, in order
};

}  // namespace service
