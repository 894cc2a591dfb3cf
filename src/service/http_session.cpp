#include "http_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "album_error.h"

namespace service {
namespace {

// The one header of the program's own; libcurl adds Host, Accept and Accept-Encoding.
constexpr const char* user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/89.0.4389.114 Safari/537.36 Edg/89.0.774.68";

constexpr long connect_timeout_seconds = 30;
constexpr long max_redirects = 20;

// A body is sized once from the length libcurl read from the response, so that a large
// picture is not copied each time the string would grow: without it the benchmark's
// few-large (40 x 8 MiB) ran at 1.90 x curl's wall time with a peak of 37 MiB, with it at
// 0.90 and 22 MiB. The length comes from the service, so it is trusted only this far (and
// never beyond the request's limit); a larger body still grows as it comes.
constexpr std::size_t largest_reserve = 64 * 1024 * 1024;

// Where a body goes as it comes in, and how much of it may come.
struct body_sink {
  CURL* handle;
  std::string* body;
  std::size_t limit;
  bool too_large = false;
};

// libcurl's callbacks are C: nothing may be thrown through them. A body that passes its
// limit, or cannot be held, makes the transfer fail at once as a write error.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  body_sink& sink = *static_cast<body_sink*>(target);
  std::string& body = *sink.body;
  const std::size_t bytes = size * count;
  if (bytes > sink.limit - body.size()) {
    sink.too_large = true;
    return 0;
  }
  try {
    if (body.empty()) {
      curl_off_t length = -1;
      curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (length > 0 && static_cast<std::size_t>(length) <= std::min(largest_reserve, sink.limit)) {
        body.reserve(static_cast<std::size_t>(length));
      }
    } else if (body.size() + bytes > body.capacity()) {
      // Grown in powers of two up to the limit, the copy at the last growth holds at most
      // half the limit beside the new buffer: 1.5 GiB at the 1 GiB of a picture, where
      // the string's own growth could hold 1.9 GiB.
      body.reserve(std::min(sink.limit, std::bit_ceil(body.size() + bytes)));
    }
    body.append(data, bytes);
  } catch (...) {
    return 0;
  }
  return bytes;
}

// "5 minutes", "2 seconds", "1500 ms": a deadline as a failure names it.
std::string duration_text(std::chrono::milliseconds deadline) {
  const long long ms = deadline.count();
  if (ms % 60000 == 0) return std::to_string(ms / 60000) + (ms == 60000 ? " minute" : " minutes");
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  return std::to_string(ms) + " ms";
}

// What the progress callback watches for one request. The deadline is kept here rather
// than as libcurl's CURLOPT_TIMEOUT, which fails with the same code as a stall;
// libcurl calls this at least once a second, so it holds to within a second.
struct transfer_watch {
  const http_session::progress_observer* observer;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool late = false;
};

int report_progress(void* data, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  transfer_watch& watch = *static_cast<transfer_watch*>(data);
  if (watch.deadline && std::chrono::steady_clock::now() >= *watch.deadline) {
    watch.late = true;
    return 1;
  }
  try {
    if (*watch.observer) (*watch.observer)(received, total);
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
    : handle_(curl_easy_init()),
      error_buffer_(new char[CURL_ERROR_SIZE]()),
      text_deadline_(text_deadline) {
  CURL* handle = handle_.get();
  if (handle == nullptr) throw album_error("cannot start the HTTPS client");

  set_option(handle, CURLOPT_ERRORBUFFER, error_buffer_.get());
  set_option(handle, CURLOPT_USERAGENT, user_agent);
  set_option(handle, CURLOPT_PROTOCOLS_STR, "https");
  set_option(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set_option(handle, CURLOPT_FOLLOWLOCATION, 1L);
  set_option(handle, CURLOPT_MAXREDIRS, max_redirects);
  set_option(handle, CURLOPT_AUTOREFERER, 0L);
  set_option(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  set_option(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty list asks for every encoding this libcurl can undo.
  set_option(handle, CURLOPT_ACCEPT_ENCODING, "");
  set_option(handle, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds);
  set_option(handle, CURLOPT_LOW_SPEED_LIMIT, stall.bytes_per_second);
  set_option(handle, CURLOPT_LOW_SPEED_TIME, stall.seconds);
  set_option(handle, CURLOPT_NOSIGNAL, 1L);
  set_option(handle, CURLOPT_WRITEFUNCTION, append_body);
  set_option(handle, CURLOPT_XFERINFOFUNCTION, report_progress);

  const tls_trust trust = tls_trust_for(std::getenv("SSL_CERT_FILE"));
  if (!trust.ca_file.empty()) {
    set_option(handle, CURLOPT_CAINFO, trust.ca_file.c_str());
    // Schannel (Windows) reads no CA folder and refuses the option as not built in.
    const CURLcode no_path =
        curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    if (no_path != CURLE_OK && no_path != CURLE_NOT_BUILT_IN) {
      throw album_error(std::string("cannot set up the HTTPS client: ") +
                        curl_easy_strerror(no_path));
    }
  }
  // Schannel asks the CA for revocations; other TLS libraries ignore the option.
  if (trust.revocation_best_effort) {
    set_option(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  }
}

tls_trust tls_trust_for(const char* ssl_cert_file) {
  if (ssl_cert_file == nullptr || *ssl_cert_file == '\0') return {};
  return {ssl_cert_file, true};
}

http_response http_session::get(const std::string& url, request_limits limits,
                                const progress_observer& progress) {
  CURL* handle = handle_.get();
  // libcurl takes the address as a C string: a NUL would silently ask for another one.
  if (url.find('\0') != std::string::npos) {
    throw album_error("cannot fetch " + url + ": the address holds a NUL character");
  }
  http_response response;
  body_sink sink{handle, &response.body, limits.body_limit};
  error_buffer_[0] = '\0';
  set_option(handle, CURLOPT_URL, url.c_str());
  set_option(handle, CURLOPT_WRITEDATA, &sink);
  transfer_watch watch{&progress, std::nullopt};
  if (limits.deadline.count() > 0) {
    watch.deadline = std::chrono::steady_clock::now() + limits.deadline;
  }
  set_option(handle, CURLOPT_NOPROGRESS, (progress || watch.deadline) ? 0L : 1L);
  set_option(handle, CURLOPT_XFERINFODATA, &watch);

  const CURLcode code = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  if (sink.too_large) {
    response.too_large = true;
    std::string().swap(response.body);
    return response;
  }
  if (watch.late) {
    throw album_error("cannot fetch " + url + ": it did not arrive whole within " +
                      duration_text(limits.deadline));
  }
  if (code != CURLE_OK) {
    const char* reason = error_buffer_[0] != '\0' ? error_buffer_.get() : curl_easy_strerror(code);
    throw album_error("cannot fetch " + url + ": " + reason);
  }
  const char* content_type = nullptr;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &content_type);
  if (content_type != nullptr) response.content_type = content_type;
  return response;
}

}  // namespace service
