// One libcurl easy handle for the whole run, so that connections stay open between
// requests. libcurl itself stays behind this header.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "byte_pieces.h"
#include "response_head.h"
#include "stall_window.h"

struct curl_slist;

namespace service {

/// The most a text page (profile, listing) may hold once decoded. A real listing page of
/// fifty posts is some tens of KiB; this leaves room for far longer descriptions while
/// the text, its decoded copy and the parsed tree of even a hostile page (16 MiB of nested
/// brackets makes a tree of some 620 MiB) stay well inside the memory of a desktop.
inline constexpr std::size_t text_body_limit = std::size_t{16} << 20;
/// The most a picture may hold once decoded. It is held whole in memory until it is
/// written, in pieces that are never copied: a real picture is a few MiB, and one of 1 GiB
/// takes 1 GiB and one piece at most.
inline constexpr std::size_t picture_body_limit = std::size_t{1} << 30;
/// The most room of a body's pieces kept for the next request: get() gives the rest back
/// before it starts, so that one huge picture does not stay in memory while nothing needs
/// it.
inline constexpr std::size_t largest_kept_buffer = std::size_t{64} << 20;

/// The longest address the program requests. Common servers refuse request lines over
/// 8 KiB, so no address a service hands out is longer; libcurl's own limit is 8 MB.
inline constexpr std::size_t address_limit = 8192;

/// How a response's body came back.
enum class body_state {
  whole,              ///< every byte, its end framed (a length, the last chunk, close_notify)
                      ///< and every content coding decoded to its stream's own end
  too_large,          ///< the request passed its limit; the transfer stopped there
  headers_too_large,  ///< header and trailer lines passed header_bytes_limit; stopped there
  unknown_coding,     ///< sent in a content coding that this program cannot undo; not fetched
  unframed,           ///< its head leaves the body's length unknown; not fetched
  bad_coding,         ///< a content coding's stream was cut, corrupt or padded; not kept
  no_memory           ///< memory for the body or its head ran out; the transfer stopped there
};

/// What one finished request brought back. The body itself goes to the caller's buffer.
struct http_response {
  long status = 0;           ///< the final response's status code, after redirects
  std::string content_type;  ///< the final response's Content-Type, "" when absent
  body_state body = body_state::whole;
  /// With unknown_coding, unframed and bad_coding: what was wrong with the answer, in words
  /// for a failure ("its gzip stream ends before its own end").
  std::string fault;
};

/// Base addresses and where each came from (such as the variable that holds it), in pairs.
using base_source_list = std::vector<std::pair<std::string, std::string>>;

/// How long a text page may take to arrive whole, from the start of its request. A
/// listing page moves a few KiB; a page that takes minutes is a service holding the run
/// open. Pictures have no such deadline, so that a large one on a slow line still finishes.
inline constexpr std::chrono::milliseconds default_text_deadline = std::chrono::minutes(5);

/// What one request may bring: at most `body_limit` bytes as they come and at most as many
/// once decoded, and, unless zero, all of it within `deadline`. With `exact_path`, the
/// address's path goes out as it is, dot segments ("/./", "/../") and all; redirects are
/// read as usual.
struct request_limits {
  std::size_t body_limit;
  std::chrono::milliseconds deadline{0};
  bool exact_path = false;
};

class connection_check;

/// Makes HTTPS GET requests, one at a time, over connections kept open between them.
///
/// Every request carries the same header set and nothing carried over from an earlier
/// one: no cookie engine, no automatic Referer and no credentials. Only https is spoken,
/// for the request and for every redirect, which the session follows itself, so that each
/// leg is checked and counted. Certificates are verified against the system store, or
/// against the file that SSL_CERT_FILE names when that variable is set, for the service
/// and for an HTTPS proxy alike.
class http_session {
 public:
  /// Sets the fixed options once. Throws album_error when libcurl cannot make a handle.
  /// `text_deadline` is what text_limits() gives as the deadline of a text page.
  explicit http_session(stall_limit stall = {},
                        std::chrono::milliseconds text_deadline = default_text_deadline);
  ~http_session();
  // libcurl's handle points into the session's connection check and error buffer.
  http_session(const http_session&) = delete;
  http_session& operator=(const http_session&) = delete;

  /// Told the bytes of the body received so far and its size when known (else 0).
  using progress_observer = std::function<void(long long received, long long total)>;

  /// The limits of a text page: text_body_limit, this session's text deadline, and the
  /// path as the page's address gives it.
  [[nodiscard]] request_limits text_limits() const {
    return {text_body_limit, text_deadline_, true};
  }
  /// The limits of a picture: picture_body_limit and no deadline.
  [[nodiscard]] static request_limits picture_limits() { return {picture_body_limit}; }

  /// Requests `url`, following redirects, and puts the final response's body, with its
  /// content codings undone to their streams' ends, into `body` (emptied first; the room of
  /// its first pieces is kept, up to largest_kept_buffer, so that one buffer serves many
  /// requests), whatever the status. `progress`, when given, is told how
  /// the body comes in. The bodies of redirects and the final body together may hold at
  /// most `limits.body_limit` bytes: past that the transfer stops and the response comes
  /// back too_large, with `body` empty; so do header and trailer lines past
  /// header_bytes_limit, as headers_too_large, a body in a coding this program cannot
  /// undo, as unknown_coding, a head whose body has no single valid length (a
  /// Content-Length that is no number, two that differ, a folded header line, a
  /// Transfer-Encoding other than chunked), as unframed, a coded stream that is cut,
  /// corrupt or followed by other bytes, as bad_coding, and a body that memory could not
  /// hold, as no_memory. The connection of such a response is not used again, nor that of
  /// a chunked answer that also gave a length. Throws album_error naming the address and the reason
  /// when no whole response came: no connection, a refused certificate, a cut or stalled transfer,
  /// a body that ran until its connection ended without TLS close_notify, the deadline
  /// passed, a redirect to an address that is not https or carries credentials, too many
  /// redirects, or an address that cannot be asked for.
  [[nodiscard]] http_response get(const std::string& url, request_limits limits, byte_pieces& body,
                                  const progress_observer& progress = nullptr);
  /// As get() into pieces, with the body then in one string: for a text page.
  [[nodiscard]] http_response get(const std::string& url, request_limits limits, std::string& body,
                                  const progress_observer& progress = nullptr);

  /// Tells the session that the base address `base` came from `source` (such as the
  /// variable that holds it), so that a failure to find its host names where to fix it.
  void name_base(const std::string& base, std::string source);

 private:
  struct curl_deleter {
    void operator()(void* handle) const;
  };
  struct header_list_deleter {
    void operator()(curl_slist* list) const;
  };
  // Declared before the handle, which closes its connections through it on the way out.
  std::unique_ptr<connection_check> connections_;
  std::unique_ptr<char[]> error_buffer_;
  std::unique_ptr<curl_slist, header_list_deleter> headers_;  ///< outlives the handle
  std::unique_ptr<void, curl_deleter> handle_;
  stall_limit stall_;
  std::chrono::milliseconds text_deadline_;
  base_source_list base_sources_;
};

/// Brings libcurl's global state up for the life of the object; one in `main`.
class curl_global {
 public:
  curl_global();
  ~curl_global();
  curl_global(const curl_global&) = delete;
  curl_global& operator=(const curl_global&) = delete;
};

}  // namespace service
