// One libcurl easy handle for the whole run, so that connections stay open between
// requests. libcurl itself stays behind this header.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace service {

/// The most a text page (profile, listing) may hold once decoded. A real listing page of
/// fifty posts is some tens of KiB; this leaves room for far longer descriptions while
/// the text, its decoded copy and the parsed tree of even a hostile page (16 MiB of nested
/// brackets makes a tree of some 620 MiB) stay well inside the memory of a desktop.
inline constexpr std::size_t text_body_limit = std::size_t{16} << 20;
/// The most a picture may hold once decoded. It is held whole in memory until it is
/// written; a real picture is a few MiB, and at 1 GiB the held body and its growth stay
/// below 2 GiB.
inline constexpr std::size_t picture_body_limit = std::size_t{1} << 30;

/// What one finished request brought back.
struct http_response {
  long status = 0;           ///< the final response's status code, after redirects
  std::string content_type;  ///< the final response's Content-Type, "" when absent
  std::string body;          ///< the body with its content encoding undone; "" when too large
  /// True when the decoded body passed the request's limit: the transfer was stopped
  /// there, and `body` is empty.
  bool too_large = false;
};

/// Which authorities certificates are checked against. With no file named, the system's
/// own store (on Windows, the certificate store, with revocations checked in full); with a
/// file, that file alone, and a revocation answer that cannot be had is no failure, since
/// a private authority has usually nowhere to ask. Chain and host name are always checked.
struct tls_trust {
  std::string ca_file;  ///< "" for the system's store
  bool revocation_best_effort = false;
};

/// The trust that SSL_CERT_FILE's value `ssl_cert_file` (nullptr when unset) asks for.
[[nodiscard]] tls_trust tls_trust_for(const char* ssl_cert_file);

/// When a transfer counts as stalled: fewer than `bytes_per_second` a second for
/// `seconds` in a row. A real picture on a real slow line moves far faster than 1 KiB a
/// second, while a service that trickles a few bytes at a time is caught within a minute.
struct stall_limit {
  long bytes_per_second = 1024;
  long seconds = 60;
};

/// How long a text page may take to arrive whole, from the start of its request. A
/// listing page moves a few KiB; a page that takes minutes is a service holding the run
/// open. Pictures have no such deadline, so that a large one on a slow line still finishes.
inline constexpr std::chrono::milliseconds default_text_deadline = std::chrono::minutes(5);

/// What one request may bring: at most `body_limit` decoded bytes, and, unless zero, all of
/// it within `deadline`.
struct request_limits {
  std::size_t body_limit;
  std::chrono::milliseconds deadline{0};
};

/// Makes HTTPS GET requests, one at a time, over connections kept open between them.
///
/// Every request carries the same header set and nothing carried over from an earlier
/// one: no cookie engine and no automatic Referer. Only https is spoken, for the request
/// and for every redirect. Certificates are verified against the system store, or
/// against the file that SSL_CERT_FILE names when that variable is set.
class http_session {
 public:
  /// Sets the fixed options once. Throws album_error when libcurl cannot make a handle.
  /// `text_deadline` is what text_limits() gives as the deadline of a text page.
  explicit http_session(stall_limit stall = {},
                        std::chrono::milliseconds text_deadline = default_text_deadline);

  http_session(http_session&&) noexcept = default;
  http_session& operator=(http_session&&) noexcept = default;

  /// Told the bytes of the body received so far and its size when known (else 0).
  using progress_observer = std::function<void(long long received, long long total)>;

  /// The limits of a text page: text_body_limit and this session's text deadline.
  [[nodiscard]] request_limits text_limits() const { return {text_body_limit, text_deadline_}; }
  /// The limits of a picture: picture_body_limit and no deadline.
  [[nodiscard]] static request_limits picture_limits() { return {picture_body_limit}; }

  /// Requests `url` and returns the final response, whatever its status, telling
  /// `progress`, when given, how the body comes in. A body that grows past
  /// `limits.body_limit` stops the transfer at once and comes back as too_large. Throws
  /// album_error naming the address and the reason when no response came (no connection,
  /// a refused certificate, a cut or stalled transfer, the deadline passed, a bad address).
  [[nodiscard]] http_response get(const std::string& url, request_limits limits,
                                  const progress_observer& progress = nullptr);

 private:
  struct curl_deleter {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, curl_deleter> handle_;
  std::unique_ptr<char[]> error_buffer_;
  std::chrono::milliseconds text_deadline_;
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
