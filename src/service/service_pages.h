// The picture service's own pages: the profile page and its owner name, the listing pages
// (whose record listing.h reads), and the pictures. The one header of the service that
// main.cpp includes: the HTTPS transport (http/) and the text (text/) lie below it, and
// neither they nor the JSON library show through it, but for the transport's progress
// callback (http/progress_observer.h).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "album_error.h"
#include "byte_pieces.h"
#include "http/progress_observer.h"
#include "listing.h"

namespace service {

class curl_global;
class http_session;

/// The most a profile or listing page's text may hold once decoded from its charset: three
/// times the 16 MiB of its body, room for a page of Chinese (half as long again in UTF-8)
/// or of bytes that each read as U+FFFD. A charset whose letters make twelve bytes of one
/// (TSCII) would otherwise turn one page into 192 MiB of text, and the run's copies of one
/// description that long into a GiB.
inline constexpr std::size_t text_decoded_limit = std::size_t{48} << 20;

/// The service's addresses: the bases come from the build, and the environment variables
/// ALBUM_DL_PROFILE_BASE and ALBUM_DL_API_BASE override them.
struct service_bases {
  std::string profile;  ///< such as "https://127.0.0.1:8443", no trailing slash
  std::string api;
  /// Reads the two bases, dropping one trailing slash. Throws album_error naming the
  /// variable and what it holds when a base is empty, not an https address or holds white
  /// space, and saying how to set them when they are the build's placeholders (hosts under
  /// ".invalid"), so that no request is made with them.
  [[nodiscard]] static service_bases from_environment();
};

/// `uid` with every byte outside letters, digits and "-._~" written as %XX (upper-case
/// hex), so that the typed text cannot change the shape of an address.
[[nodiscard]] std::string encode_uid(std::string_view uid);

/// The profile page's address for `uid`.
[[nodiscard]] std::string profile_url(const service_bases& bases, std::string_view uid);
/// The address of listing page `page` (from 0) for `uid`.
[[nodiscard]] std::string listing_url(const service_bases& bases, std::string_view uid, int page);

/// The owner name in a profile page's text: the content of the first keywords tag that
/// closes on the line it opens on, up to its first comma; nullopt when no tag closes so.
[[nodiscard]] std::optional<std::string> owner_name_in(std::string_view page_text);

/// A picture response, or why there is none.
struct picture_body {
  long status = 0;
  /// False when the body did not come whole: over the picture limit, in a coding that
  /// cannot be undone, with a length its head leaves unknown, or beyond memory.
  bool whole = true;
  /// False when the address could never be requested (see picture_request_address):
  /// nothing was asked for.
  bool requested = true;
  /// The body, in pieces; they lie in the service's picture buffer until the next
  /// fetch_picture.
  byte_views bytes = std::string_view();
  /// True only for a whole representation: 200 or 203, within the limit, in a coding that
  /// was undone. An error page, a 204 with no body, a 206 with part of one or bytes that
  /// nobody can open are no picture, and a later run asks again.
  [[nodiscard]] bool is_picture() const {
    return requested && whole && (status == 200 || status == 203);
  }
};

/// The requests of one run, over one session.
class service_pages {
 public:
  /// Brings libcurl's global state up for the life of the object, and one HTTPS session
  /// with it. Throws album_error when libcurl cannot start.
  explicit service_pages(service_bases bases);
  ~service_pages();
  service_pages(const service_pages&) = delete;
  service_pages& operator=(const service_pages&) = delete;

  // The two text requests throw album_error when the request fails or the page does not
  // come whole within the text limits (http_session::get_page), or when its text is
  // larger than text_decoded_limit.

  /// Requests the profile page of `uid` and reads the owner name from it; throws
  /// album_error when the page names no owner, or as the text requests do.
  [[nodiscard]] std::string fetch_owner_name(std::string_view uid);
  /// Requests listing page `page` of `uid` and returns its body as UTF-8 text; throws as
  /// the text requests do.
  [[nodiscard]] std::string fetch_listing_text(std::string_view uid, int page);

  /// Requests the picture at `img_url` at picture_request_address(), whatever the status,
  /// telling `progress` how the body comes in: unrequested when the address can never be
  /// requested, not whole when the body cannot come whole. Throws album_error when the
  /// request fails. The body lies in one buffer kept from picture to picture (its room past
  /// largest_kept_buffer given back before the next listing page).
  [[nodiscard]] picture_body fetch_picture(std::string_view img_url,
                                           const progress_observer& progress);

 private:
  /// The text of the page at `url`; its status goes to `status` when given.
  [[nodiscard]] std::string fetch_text(const std::string& url, long* status = nullptr);

  service_bases bases_;
  // Declared before the session, which must go first.
  std::unique_ptr<curl_global> curl_;
  std::unique_ptr<http_session> session_;
  byte_pieces picture_buffer_;
};

}  // namespace service
