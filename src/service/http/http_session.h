// One libcurl easy handle for the whole run, so that connections stay open between
// requests. libcurl itself stays behind this header.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_pieces.h"
#include "progress_observer.h"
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

/// True when `address` can be asked for: no NUL, which would cut short the C string that
/// libcurl takes and ask for another address, and at most address_limit bytes.
[[nodiscard]] bool requestable(std::string_view address);

/// "cannot fetch <url>: <reason>", the address shown without its password: how every
/// failed request is described.
[[nodiscard]] std::string fetch_failure(const std::string& url, std::string_view reason);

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

  /// The limits of a text page: text_body_limit, this session's text deadline, and the
  /// path as the page's address gives it.
  [[nodiscard]] request_limits text_limits() const {
    return {text_body_limit, text_deadline_, true};
  }
  /// The limits of a picture: picture_body_limit and no deadline.
  [[nodiscard]] static request_limits picture_limits() { return {picture_body_limit}; }

  /// Requests `url`, following redirects, and puts the final response's body, its content
  /// codings undone, into `body` (emptied first, the room of its first pieces kept up to
  /// largest_kept_buffer), whatever the status; `progress` is told how the body comes in.
  /// A body that cannot come whole (see body_state) comes back empty, and its connection
  /// is not used again. Throws album_error naming the address and the reason when no whole
  /// response came: the connection, the certificate, the transfer, the deadline or a
  /// redirect failed.
  [[nodiscard]] http_response get(const std::string& url, request_limits limits, byte_pieces& body,
                                  const progress_observer& progress = nullptr);
  /// As get() into pieces, with the body then in one string.
  [[nodiscard]] http_response get(const std::string& url, request_limits limits, std::string& body,
                                  const progress_observer& progress = nullptr);
  /// A text page: get() into a string with text_limits(). Throws album_error as get() does,
  /// and when the body did not come whole.
  [[nodiscard]] http_response get_page(const std::string& url, std::string& body);

  /// Tells the session that the base address `base` came from `source` (such as the
  /// variable that holds it), so that a failure to find its host names where to fix it.
  void name_base(const std::string& base, std::string source);

 private:
  struct request;  // the request in hand (session_parts.h)
  struct failure;  // what ended a request without a whole response (session_parts.h)
  struct leg;      // what one leg brought (session_parts.h)
  struct curl_deleter {
    void operator()(void* handle) const;
  };
  struct header_list_deleter {
    void operator()(curl_slist* list) const;
  };

  /// Asks for `address`, one leg of the request `in_hand` for `url`.
  [[nodiscard]] leg run_leg(request& in_hand, const std::string& url, const std::string& address);
  /// The words of `what`, for `url`: the one place a failed request is described.
  [[nodiscard]] std::string failure_text(const std::string& url, const failure& what) const;

  // Declared before the handle, which closes its connections through it on the way out.
  std::unique_ptr<connection_check> connections_;
  std::unique_ptr<char[]> error_buffer_;
  std::unique_ptr<curl_slist, header_list_deleter> headers_;  ///< outlives the handle
  std::unique_ptr<void, curl_deleter> handle_;
  stall_limit stall_;
  std::chrono::milliseconds text_deadline_;
  std::string ca_file_;  ///< what SSL_CERT_FILE names, "" when it is not set
  base_source_list base_sources_;
  request* request_ = nullptr;  ///< the request in hand, for libcurl's callbacks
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
