// One libcurl easy handle for the whole run, so that connections stay open between
// requests.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace service {

/// What one finished request brought back.
struct http_response {
  long status = 0;           ///< the final response's status code, after redirects
  std::string content_type;  ///< the final response's Content-Type, "" when absent
  std::string body;          ///< the body with its content encoding undone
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
  http_session();

  http_session(http_session&&) noexcept = default;
  http_session& operator=(http_session&&) noexcept = default;

  /// Requests `url` and returns the final response, whatever its status. Throws
  /// album_error naming the address and libcurl's reason when no response came (no
  /// connection, a refused certificate, a cut or stalled transfer, a bad address).
  [[nodiscard]] http_response get(const std::string& url);

  /// As get(), but the body replaces the contents of `body`, reusing its storage, and
  /// the final status comes back.
  [[nodiscard]] long get_into(const std::string& url, std::string& body,
                              std::string* content_type = nullptr);

  /// Told the bytes received so far and the total when known (else 0) while a body
  /// comes in; an empty function stops the reports.
  using progress_observer = std::function<void(long long received, long long total)>;
  void set_progress_observer(progress_observer observer);

 private:
  static int report_progress(void* observer, curl_off_t total, curl_off_t received, curl_off_t,
                             curl_off_t);

  struct curl_deleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  std::unique_ptr<CURL, curl_deleter> handle_;
  std::unique_ptr<char[]> error_buffer_;
  // Boxed, so the address libcurl holds stays put when the session moves.
  std::unique_ptr<progress_observer> observer_;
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
