/*
 * Reads, checks and rewrites addresses through libcurl's URL API, so that they are understood here
 * as libcurl will understand them. Each function that parses makes its own URL handle, so the
 * calls share no state and need no order. A handle that cannot be made and an address that cannot
 * be read both end as nullopt, while the escaping reports its failures by throwing.
 */
#include "address_parts.h"

#include <limits>

#include "album_error.h"
#include "curl_holders.h"

namespace service {

std::optional<address_parts> parts_of(const std::string& address) {
  const curl_url_handle url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto part = [&url](CURLUPart which) {
    return url_part(url.get(), which, CURLU_DEFAULT_PORT);
  };
  return address_parts{part(CURLUPART_SCHEME).value_or(""), part(CURLUPART_HOST).value_or(""),
                       part(CURLUPART_PORT).value_or(""),
                       part(CURLUPART_USER) || part(CURLUPART_PASSWORD)};
}

std::optional<std::string> proxy_port(const std::string& proxy) {
  const curl_url_handle url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, proxy.c_str(),
                           CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  // Asked without CURLU_DEFAULT_PORT, so a port left out stays missing: "proxy:3128" gives "3128",
  // "proxy" gives nullopt.
  return url_part(url.get(), CURLUPART_PORT);
}

std::optional<std::string> https_request_address(std::string address) {
  const curl_url_handle url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const std::optional<std::string> host = url_part(url.get(), CURLUPART_HOST);
  // A missing scheme is an empty optional, which also differs from "https".
  if (url_part(url.get(), CURLUPART_SCHEME) != "https" || !host || host->empty()) {
    return std::nullopt;
  }
  if (!url_part(url.get(), CURLUPART_USER) && !url_part(url.get(), CURLUPART_PASSWORD)) {
    // Without credentials the text goes back exactly as it came, not as libcurl would rebuild it.
    return address;
  }
  if (curl_url_set(url.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return url_part(url.get(), CURLUPART_URL);
}

// libcurl gives no redirect address for a transfer that was stopped at its headers, so the
// session reads the Location itself.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  // c_str() would end at the NUL, and a shortened address would be followed.
  if (location.find('\0') != std::string::npos) return std::nullopt;
  const curl_url_handle url(curl_url());
  // The base must be set first: libcurl resolves the second address against what the handle holds,
  // so "c" against path /a/b gives /a/c.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return std::nullopt;
  }
  return url_part(url.get(), CURLUPART_URL);
}

std::string escaped(std::string_view text, std::string_view what) {
  // libcurl measures a text of length 0 with strlen, which an empty view cannot take.
  if (text.empty()) return {};
  // curl_easy_escape takes the length as an int, so a larger size would not survive the cast.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw album_error("the " + std::string(what) + " is too long to be sent");
  }
  // The handle is not used by libcurl's escaping.
  const curl_string escaped(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
  if (!escaped) throw album_error("cannot encode the " + std::string(what) + ": out of memory");
  return std::string(escaped.get());
}

}  // namespace service
