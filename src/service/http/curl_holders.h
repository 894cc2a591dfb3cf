// What the files that use libcurl share: owners of the handles and strings libcurl hands
// out, so that none is freed by hand, and the one way an option is set.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "album_error.h"

namespace service {

struct curl_url_cleanup_deleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
/// A parsed address of libcurl's URL interface, cleaned up when it goes.
using curl_url_handle = std::unique_ptr<CURLU, curl_url_cleanup_deleter>;

struct curl_free_deleter {
  void operator()(char* text) const { curl_free(text); }
};
/// A string that libcurl made, freed with curl_free() when it goes.
using curl_string = std::unique_ptr<char, curl_free_deleter>;

/// The part `part` of `url`, read with `flags`, or nullopt when libcurl gives none.
[[nodiscard]] inline std::optional<std::string> url_part(CURLU* url, CURLUPart part,
                                                         unsigned int flags = 0) {
  char* text = nullptr;
  const CURLUcode code = curl_url_get(url, part, &text, flags);
  const curl_string owned(text);
  if (code != CURLUE_OK || text == nullptr) return std::nullopt;
  return std::string(text);
}

/// Sets `option` of `handle` to `value`. Throws album_error when libcurl refuses it.
template <typename value_type>
void set_option(CURL* handle, CURLoption option, value_type value) {
  const CURLcode code = curl_easy_setopt(handle, option, value);
  if (code != CURLE_OK) {
    throw album_error(std::string("cannot set up the HTTPS client: ") + curl_easy_strerror(code));
  }
}

}  // namespace service
