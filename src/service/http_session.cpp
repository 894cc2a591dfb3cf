#include "http_session.h"

#include <curl/curl.h>

#include <cstdlib>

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
// 0.90 and 22 MiB. The length comes from the service, so it is trusted only this far; a
// larger body still grows as it comes.
constexpr curl_off_t largest_reserve = 64 * 1024 * 1024;

// Where a body goes as it comes in.
struct body_sink {
  CURL* handle;
  std::string* body;
};

// libcurl's callbacks are C: nothing may be thrown through them. A body that cannot be
// held makes the transfer fail as a write error.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  const body_sink& sink = *static_cast<body_sink*>(target);
  try {
    if (sink.body->empty()) {
      curl_off_t length = -1;
      curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (length > 0 && length <= largest_reserve) {
        sink.body->reserve(static_cast<std::size_t>(length));
      }
    }
    sink.body->append(data, size * count);
  } catch (...) {
    return 0;
  }
  return size * count;
}

int report_progress(void* observer, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  try {
    (*static_cast<const http_session::progress_observer*>(observer))(received, total);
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

http_session::http_session(stall_limit stall)
    : handle_(curl_easy_init()), error_buffer_(new char[CURL_ERROR_SIZE]()) {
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

  const char* ca_file = std::getenv("SSL_CERT_FILE");
  if (ca_file != nullptr && *ca_file != '\0') {
    set_option(handle, CURLOPT_CAINFO, ca_file);
    // Schannel (Windows) reads no CA folder and refuses the option as not built in.
    const CURLcode no_path =
        curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    if (no_path != CURLE_OK && no_path != CURLE_NOT_BUILT_IN) {
      throw album_error(std::string("cannot set up the HTTPS client: ") +
                        curl_easy_strerror(no_path));
    }
    // Schannel also asks the CA for revocations, and a private CA named by the file has
    // usually nowhere to ask; an answer that cannot be had is then no failure. The chain
    // and the host name are verified all the same. Other TLS libraries ignore the option.
    set_option(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  }
}

http_response http_session::get(const std::string& url, const progress_observer& progress) {
  CURL* handle = handle_.get();
  // libcurl takes the address as a C string: a NUL would silently ask for another one.
  if (url.find('\0') != std::string::npos) {
    throw album_error("cannot fetch " + url + ": the address holds a NUL character");
  }
  http_response response;
  body_sink sink{handle, &response.body};
  error_buffer_[0] = '\0';
  set_option(handle, CURLOPT_URL, url.c_str());
  set_option(handle, CURLOPT_WRITEDATA, &sink);
  set_option(handle, CURLOPT_NOPROGRESS, progress ? 0L : 1L);
  set_option(handle, CURLOPT_XFERINFODATA, &progress);

  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    const char* reason = error_buffer_[0] != '\0' ? error_buffer_.get() : curl_easy_strerror(code);
    throw album_error("cannot fetch " + url + ": " + reason);
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  const char* content_type = nullptr;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &content_type);
  if (content_type != nullptr) response.content_type = content_type;
  return response;
}

}  // namespace service
