// Everything that talks to the picture service: the profile page and its owner name,
// the listing pages and their record format, and the pictures.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "album_error.h"
#include "http_session.h"
#include "picture_address.h"

namespace service {

/// The listing body that says there are no more pages, exactly as the service sends it.
inline constexpr std::string_view end_text =
    R"({"code":0,"message":"0","ttl":1,"data":{"items":null}})";

/// The parsed listing body, as nlohmann's tree. A member named twice in one object keeps
/// its last value.
using listing_record = nlohmann::json;

/// One element of the listing's items, read where it lies in its listing_record, which
/// must outlive it. Its members are read only when asked for, and each read throws
/// album_error naming the page (from 0), the post and the picture (from 1) when the member
/// is missing or of another kind.
class post_item {
 public:
  post_item(const nlohmann::json& post, int page, std::size_t index)
      : post_(&post), page_(page), index_(index) {}

  /// The post's `description`.
  [[nodiscard]] const std::string& description() const;
  /// How many elements the post's `pictures` array holds.
  [[nodiscard]] std::size_t picture_count() const;
  /// The `img_src` of the `number`th (from 0) element of `pictures`.
  [[nodiscard]] const std::string& img_src(std::size_t number) const;

 private:
  [[nodiscard]] const nlohmann::json& member(const nlohmann::json& object,
                                             std::optional<std::size_t> number, const char* name,
                                             nlohmann::json::value_t kind) const;
  [[nodiscard]] std::string place(std::optional<std::size_t> number) const;

  const nlohmann::json* post_;
  int page_;
  std::size_t index_;
};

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

/// True when `text` is exactly the end text.
[[nodiscard]] bool is_end_text(std::string_view text);

/// `json_text` with every `\uXXXX` escape of a UTF-16 surrogate (D800 to DFFF, hex in
/// either case) that stands inside a JSON string and is not half of a high-then-low pair
/// replaced by `\uFFFD`, the replacement character; every other byte stays as it is. A
/// high surrogate followed by an escape that is no low surrogate is replaced alone, and
/// that next escape is judged on its own. The result has the same length; JSON that was
/// invalid for any other reason stays invalid. Some services cut text at a UTF-16 code
/// unit, and one such string must not make a whole listing unreadable.
[[nodiscard]] std::string repair_lone_surrogates(std::string_view json_text);

/// Parses the JSON object that runs from the first "{" to the last "}" of `text`,
/// ignoring what stands around it (a callback wrapper, white space). The whole object
/// must be valid JSON, except that a lone surrogate escape in a string reads as U+FFFD
/// (see repair_lone_surrogates): every failure throws album_error("Invalid Input").
[[nodiscard]] listing_record loads_jsonp(std::string_view text);

/// The elements of `data`.`items` of listing page `page`, in order; they refer into
/// `record`. Throws album_error naming the page when `data` or `items` is missing, or
/// `items` is not an array.
[[nodiscard]] std::vector<post_item> listing_items(const listing_record& record, int page);
/// The items would refer into a record about to go.
std::vector<post_item> listing_items(listing_record&& record, int page) = delete;

/// A picture response, or why there is none.
struct picture_body {
  long status = 0;
  body_state state = body_state::whole;
  /// False when the address could never be requested (see picture_request_address):
  /// nothing was asked for.
  bool requested = true;
  /// The body; it lies in the service's picture buffer until the next fetch_picture.
  std::string_view bytes;
  /// True only for a whole representation: 200 or 203, within the limit, in a coding that
  /// was undone. An error page, a 204 with no body, a 206 with part of one or bytes that
  /// nobody can open are no picture, and a later run asks again.
  [[nodiscard]] bool is_picture() const {
    return requested && state == body_state::whole && (status == 200 || status == 203);
  }
};

/// The requests of one run, over one session.
class service_pages {
 public:
  explicit service_pages(service_bases bases);

  /// Requests the profile page of `uid` and reads the owner name from it.
  [[nodiscard]] std::string fetch_owner_name(std::string_view uid);
  /// Requests listing page `page` of `uid` and returns its body as UTF-8 text.
  [[nodiscard]] std::string fetch_listing_text(std::string_view uid, int page);
  /// Both text requests throw album_error when the request fails, when the page has not
  /// arrived whole within the text deadline, when its decoded body is larger than
  /// text_body_limit, or when its head leaves the body's length unknown.

  /// Requests the picture at `img_url` at the address that picture_request_address()
  /// gives, whatever the status, telling `progress` how much of the body has come in. An
  /// address that can never be requested comes back unrequested, without a request; a body
  /// larger than picture_body_limit as too_large, one in a coding that cannot be undone as
  /// unknown_coding, one whose length cannot be known from its head as unframed. A failed
  /// request throws album_error. One buffer, kept from picture to
  /// picture, holds the body: a fresh one for each picture would pay its page faults anew.
  /// A buffer grown past largest_kept_buffer is given back before the next listing page.
  [[nodiscard]] picture_body fetch_picture(std::string_view img_url,
                                           const http_session::progress_observer& progress);

 private:
  /// The text of the page at `url`; its status goes to `status` when given.
  [[nodiscard]] std::string fetch_text(const std::string& url, long* status = nullptr);

  service_bases bases_;
  http_session session_;
  std::string picture_buffer_;
};

}  // namespace service
