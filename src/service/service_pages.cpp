#include "service_pages.h"

#include <cstdlib>
#include <utility>

#include "ascii.h"
#include "http/address_parts.h"
#include "http/http_session.h"
#include "picture_address.h"
#include "shown_text.h"
#include "text/text_decode.h"

namespace service {
namespace {

constexpr std::string_view keywords_open = R"(<meta name="keywords" content=")";
constexpr std::string_view keywords_close = R"("/>)";
constexpr std::string_view listing_path = "/x/dynamic/feed/draw/doc_list?uid=";
// Fifty posts a page, the size the service's own web pages ask for, so that every listing
// request is one the service answers all day; a hundred pages then reach 5,000 posts.
constexpr int page_size = 50;

constexpr std::string_view white_space = " \t\r\n\v\f";

// Where the base of `variable` comes from: the variable, or the build when it is not set.
std::string base_source(const char* variable) {
  return std::getenv(variable) != nullptr ? std::string(variable)
                                          : std::string("the built-in default of ") + variable;
}

// Where `text` has white space at its ends, as in "it begins with white space"; "" when
// at neither.
std::string white_space_at_ends(std::string_view text) {
  const bool begins = !text.empty() && white_space.find(text.front()) != std::string_view::npos;
  const bool ends = !text.empty() && white_space.find(text.back()) != std::string_view::npos;
  if (begins && ends && text.size() > 1) return "begins and ends with white space";
  if (begins) return "begins with white space";
  if (ends) return "ends with white space";
  return "";
}

// The base address that `variable` holds, or the build's `fallback` when it is not set,
// without one trailing slash. Throws album_error naming the variable and its value when
// it cannot be a base: empty, with white space in it, or not https.
std::string base_from(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  std::string base = value != nullptr ? value : fallback;
  const std::string source = base_source(variable);
  if (base.empty()) {
    throw album_error(source +
                      " is empty; it must be the service's https address, such as "
                      "https://127.0.0.1:8443");
  }
  if (const std::string ends = white_space_at_ends(base); !ends.empty()) {
    throw album_error(source + " holds \"" + shown_address(base) + "\", which " + ends);
  }
  if (base.find_first_of(white_space) != std::string::npos) {
    throw album_error(source + " holds \"" + shown_address(base) +
                      "\", which has white space in it");
  }
  if (!ascii::starts_with_ignoring_case(base, "https://")) {
    throw album_error(source + " holds \"" + shown_address(base) +
                      "\", which is not an https:// address");
  }
  if (base.ends_with('/')) base.pop_back();
  return base;
}

// True when the host of the https address `base` lies under ".invalid", the name that
// reaches nothing, which the build gives when it was not told the service's addresses.
bool is_placeholder(std::string_view base) {
  std::string_view host = base.substr(std::string_view("https://").size());
  host = host.substr(0, host.find_first_of("/?#"));
  host = host.substr(0, host.rfind(':') == std::string_view::npos || host.ends_with(']')
                            ? host.size()
                            : host.rfind(':'));
  return ascii::ends_with_ignoring_case(host, ".invalid");
}

}  // namespace

service_bases service_bases::from_environment() {
  service_bases bases{base_from("ALBUM_DL_PROFILE_BASE", ALBUM_DL_PROFILE_BASE),
                      base_from("ALBUM_DL_API_BASE", ALBUM_DL_API_BASE)};
  // A base the user set on such a host is the user's to fix, not the build's.
  for (const auto& [variable, base] : {std::pair{"ALBUM_DL_PROFILE_BASE", &bases.profile},
                                       std::pair{"ALBUM_DL_API_BASE", &bases.api}}) {
    if (std::getenv(variable) != nullptr && is_placeholder(*base)) {
      throw album_error(std::string(variable) + " holds \"" + shown_address(*base) +
                        "\", whose host lies under .invalid, a name that reaches nothing: set "
                        "it to the service's https address");
    }
  }
  if (is_placeholder(bases.profile) || is_placeholder(bases.api)) {
    throw album_error(
        "the service's addresses are not set (this album-dl was built without them): set "
        "ALBUM_DL_PROFILE_BASE and ALBUM_DL_API_BASE to the service's https addresses, such as "
        "https://127.0.0.1:8443 (see album-dl(1))");
  }
  return bases;
}

std::string encode_uid(std::string_view uid) { return escaped(uid, "UID"); }

std::string profile_url(const service_bases& bases, std::string_view uid) {
  return bases.profile + "/" + encode_uid(uid);
}

std::string listing_url(const service_bases& bases, std::string_view uid, int page) {
  return bases.api + std::string(listing_path) + encode_uid(uid) +
         "&page_num=" + std::to_string(page) + "&page_size=" + std::to_string(page_size) +
         "&biz=all&jsonp=jsonp";
}

std::optional<std::string> owner_name_in(std::string_view page_text) {
  std::size_t open = page_text.find(keywords_open);
  while (open != std::string_view::npos) {
    const std::size_t content = open + keywords_open.size();
    const std::size_t line_end = page_text.find('\n', content);
    const std::string_view line = page_text.substr(
        content, line_end == std::string_view::npos ? line_end : line_end - content);
    const std::size_t close = line.find(keywords_close);
    if (close != std::string_view::npos) {
      const std::string_view keywords = line.substr(0, close);
      return std::string(keywords.substr(0, keywords.find(',')));
    }
    // No tag that opens later on this line can close on it either.
    if (line_end == std::string_view::npos) break;
    open = page_text.find(keywords_open, line_end + 1);
  }
  return std::nullopt;
}

service_pages::service_pages(service_bases bases)
    : bases_(std::move(bases)),
      curl_(std::make_unique<curl_global>()),
      session_(std::make_unique<http_session>()) {
  session_->name_base(bases_.profile, base_source("ALBUM_DL_PROFILE_BASE"));
  session_->name_base(bases_.api, base_source("ALBUM_DL_API_BASE"));
}

service_pages::~service_pages() = default;

std::string service_pages::fetch_text(const std::string& url, long* status) {
  std::string body;
  const http_response response = session_->get_page(url, body);
  if (status != nullptr) *status = response.status;
  const std::string charset = charset_of(response.content_type);
  std::optional<std::string> text = decode_text(body, charset, text_decoded_limit);
  if (!text) {
    throw album_error(fetch_failure(
        url, "its text is larger than " + std::to_string(text_decoded_limit >> 20) +
                 " MiB once decoded from " +
                 (charset.empty() ? "UTF-8" : "its charset \"" + shown(charset) + "\"")));
  }
  return std::move(*text);
}

std::string service_pages::fetch_owner_name(std::string_view uid) {
  const std::string url = profile_url(bases_, uid);
  long status = 0;
  std::optional<std::string> name = owner_name_in(fetch_text(url, &status));
  if (!name) {
    // Either the UID or the profile base is wrong; the page cannot tell which.
    const std::string ends = white_space_at_ends(uid);
    const std::string as_typed = uid.empty() ? " (the UID typed was empty)"
                                 : ends.empty()
                                     ? ""
                                     : " (it " + ends + ", and a UID is used exactly as typed)";
    throw album_error(
        "no owner name for the UID \"" + shown(uid) + "\": " + shown_address(url) + " answered " +
        std::to_string(status) + " with a page that names no owner; either no user has this UID" +
        as_typed + ", or " + base_source("ALBUM_DL_PROFILE_BASE") + " (\"" +
        shown_address(bases_.profile) + "\") is not the address of the service's profile pages");
  }
  return std::move(*name);
}

std::string service_pages::fetch_listing_text(std::string_view uid, int page) {
  // The last page's pictures are written: a huge one's buffer goes before the next page,
  // whose pictures may all be on disk already.
  picture_buffer_.clear(largest_kept_buffer);
  return fetch_text(listing_url(bases_, uid, page));
}

picture_body service_pages::fetch_picture(std::string_view img_url,
                                          const progress_observer& progress) {
  const std::optional<std::string> address = picture_request_address(img_url);
  if (!address) return {.requested = false};
  const http_response response =
      session_->get(*address, http_session::picture_limits(), picture_buffer_, progress);
  return {.status = response.status,
          .whole = response.body == body_state::whole,
          .bytes = picture_buffer_.views()};
}

}  // namespace service
