// One libcurl easy handle for the whole run, so that connections stay open between
// requests. libcurl itself stays behind this header.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace service {

/// What one finished request brought back.
struct http_response {
  long status = 0;           ///< the final response's status code, after redirects
  std::string content_type;  ///< the final response's Content-Type, "" when absent
  std::string body;          ///< the body with its content encoding undone
};

/// When a transfer counts as stalled: fewer than `bytes_per_second` a second for
/// `seconds` in a row. There is no cap on a whole transfer, so a large picture on a slow
/// line still finishes.
struct stall_limit {
  long bytes_per_second = 10;
  long seconds = 30;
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
  explicit http_session(stall_limit stall = {});

  http_session(http_session&&) noexcept = default;
  http_session& operator=(http_session&&) noexcept = default;

  /// Told the bytes of the body received so far and its size when known (else 0).
  using progress_observer = std::function<void(long long received, long long total)>;

  /// Requests `url` and returns the final response, whatever its status, telling
  /// `progress`, when given, how the body comes in. Throws album_error naming the address
  /// and libcurl's reason when no response came (no connection, a refused certificate, a
  /// cut or stalled transfer, a bad address).
  [[nodiscard]] http_response get(const std::string& url,
                                  const progress_observer& progress = nullptr);

 private:
  struct curl_deleter {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, curl_deleter> handle_;
  std::unique_ptr<char[]> error_buffer_;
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
