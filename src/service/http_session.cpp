#include "service/http_session.h"

#include <cstdlib>
#include <string_view>

#include "album_error.h"

namespace service {
namespace {

// The one header of the program's own; libcurl adds Host, Accept and Accept-Encoding.
constexpr const char* user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/89.0.4389.114 Safari/537.36 Edg/89.0.774.68";

constexpr long connect_timeout_seconds = 30;
// A transfer that moves fewer than this many bytes a second for this long has stalled.
// There is no cap on a whole transfer, so a large picture on a slow line still finishes.
constexpr long stall_bytes_per_second = 10;
constexpr long stall_seconds = 30;
constexpr long max_redirects = 20;

// libcurl's callbacks are C: nothing may be thrown through them. A body that cannot be
// held makes the transfer fail as a write error.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  try {
    static_cast<std::string*>(target)->append(data, size * count);
  } catch (...) {
    return 0;
  }
  return size * count;
}

// Sizes the body once from Content-Length, so that a large picture is not copied
// each time the string would have grown. The header line is not NUL-terminated.
std::size_t reserve_body(char* data, std::size_t size, std::size_t count, void* target) {
  constexpr std::string_view name = "content-length:";
  const std::string_view line(data, size * count);
  if (line.size() <= name.size()) return line.size();
  for (std::size_t i = 0; i < name.size(); ++i) {
    if ((line[i] | 0x20) != name[i]) return line.size();
  }
  constexpr unsigned long long reserve_limit = 1ULL << 30;
  unsigned long long announced = 0;
  std::size_t at = name.size();
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
    announced = announced * 10 + static_cast<unsigned long long>(line[at] - '0');
    if (announced > reserve_limit) return line.size();
  }
  try {
    static_cast<std::string*>(target)->reserve(static_cast<std::size_t>(announced));
  } catch (...) {
    // Only a hint: the body still grows as it comes.
  }
  return line.size();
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

http_session::http_session()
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
  set_option(handle, CURLOPT_LOW_SPEED_LIMIT, stall_bytes_per_second);
  set_option(handle, CURLOPT_LOW_SPEED_TIME, stall_seconds);
  set_option(handle, CURLOPT_NOSIGNAL, 1L);
  set_option(handle, CURLOPT_WRITEFUNCTION, append_body);
  set_option(handle, CURLOPT_HEADERFUNCTION, reserve_body);

  const char* ca_file = std::getenv("SSL_CERT_FILE");
  if (ca_file != nullptr && *ca_file != '\0') {
    set_option(handle, CURLOPT_CAINFO, ca_file);
    set_option(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
}

int http_session::report_progress(void* observer, curl_off_t total, curl_off_t received,
                                  curl_off_t, curl_off_t) {
  try {
    (*static_cast<progress_observer*>(observer))(received, total);
  } catch (...) {
    // A progress report that failed is no reason to stop the transfer.
  }
  return 0;
}

void http_session::set_progress_observer(progress_observer observer) {
  CURL* handle = handle_.get();
  if (!observer) {
    set_option(handle, CURLOPT_NOPROGRESS, 1L);
    observer_.reset();
    return;
  }
  observer_ = std::make_unique<progress_observer>(std::move(observer));
  set_option(handle, CURLOPT_XFERINFOFUNCTION, &http_session::report_progress);
  set_option(handle, CURLOPT_XFERINFODATA, observer_.get());
  set_option(handle, CURLOPT_NOPROGRESS, 0L);
}

http_response http_session::get(const std::string& url) {
  http_response response;
  response.status = get_into(url, response.body, &response.content_type);
  return response;
}

long http_session::get_into(const std::string& url, std::string& body,
                            std::string* content_type) {
  CURL* handle = handle_.get();
  body.clear();
  // libcurl takes the address as a C string: a NUL would silently ask for another one.
  if (url.find('\0') != std::string::npos) {
    throw album_error("cannot fetch " + url + ": the address holds a NUL character");
  }
  error_buffer_[0] = '\0';
  set_option(handle, CURLOPT_URL, url.c_str());
  set_option(handle, CURLOPT_WRITEDATA, &body);
  set_option(handle, CURLOPT_HEADERDATA, &body);

  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    const char* reason = error_buffer_[0] != '\0' ? error_buffer_.get() : curl_easy_strerror(code);
    throw album_error("cannot fetch " + url + ": " + reason);
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (content_type != nullptr) {
    const char* value = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &value);
    content_type->assign(value != nullptr ? value : "");
  }
  return status;
}

}  // namespace service
