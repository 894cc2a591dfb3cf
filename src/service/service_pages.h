// Everything that talks to the picture service: the profile page and its owner name,
// the listing pages and their record format, and the pictures.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "album_error.h"
#include "service/http_session.h"

namespace service {

/// The listing body that says there are no more pages, exactly as the service sends it.
inline constexpr std::string_view end_text =
    R"({"code":0,"message":"0","ttl":1,"data":{"items":null}})";

/// A member of the listing as it was read: its JSON kind, and its value when a string.
struct listing_member {
  const char* kind = nullptr;  ///< "string", "number", "object", ...; nullptr when absent
  std::string text;            ///< the value, when kind is "string"
};

/// One element of a post's `pictures`.
struct listing_picture {
  const char* kind = nullptr;  ///< the element's JSON kind; only an "object" has members
  listing_member img_src;
};

/// One element of the listing's `items`.
struct listing_post {
  const char* kind = nullptr;  ///< the element's JSON kind; only an "object" has members
  listing_member description;
  const char* pictures_kind = nullptr;  ///< nullptr when absent
  std::vector<listing_picture> pictures;
};

/// The parsed listing body: of everything it holds, just the members the run reads, each
/// with its kind, so that one that is missing or of another kind fails when it is read
/// and not before. A member named twice in one object counts with its last value.
struct listing_record {
  const char* data_kind = nullptr;   ///< nullptr when `data` is absent
  const char* items_kind = nullptr;  ///< nullptr when `data`.`items` is absent
  std::vector<listing_post> items;
};

/// One element of the listing's items. Its members are read only when asked for, and each
/// read throws album_error when the member is missing or of another kind. The item refers
/// into its listing_record, which must outlive it.
class post_item {
 public:
  post_item(const listing_post& post, std::size_t index) : post_(&post), index_(index) {}

  /// The post's `description`.
  [[nodiscard]] const std::string& description() const;
  /// The post's `pictures`, an array; its elements are read with img_src().
  [[nodiscard]] const std::vector<listing_picture>& pictures() const;
  /// The `img_src` of `picture`, the `number`th (from 0) element of pictures().
  [[nodiscard]] const std::string& img_src(const listing_picture& picture,
                                           std::size_t number) const;
  /// The `img_src` of the first picture, or nullptr when there is none or reading it
  /// would fail: a look ahead that never throws.
  [[nodiscard]] const std::string* first_img_src() const noexcept;

 private:
  const listing_post* post_;
  std::size_t index_;
};

/// The service's addresses: the bases come from the build, and the environment variables
/// ALBUM_DL_PROFILE_BASE and ALBUM_DL_API_BASE override them.
struct service_bases {
  std::string profile;  ///< such as "https://127.0.0.1:8443", no trailing slash
  std::string api;
  [[nodiscard]] static service_bases from_environment();
};

/// `uid` with every byte outside letters, digits and "-._~" written as %XX (upper-case
/// hex), so that the typed text cannot change the shape of an address.
[[nodiscard]] std::string encode_uid(std::string_view uid);

/// The profile page's address for `uid`.
[[nodiscard]] std::string profile_url(const service_bases& bases, std::string_view uid);
/// The address of listing page `page` (from 0) for `uid`.
[[nodiscard]] std::string listing_url(const service_bases& bases, std::string_view uid,
                                      int page);

/// The owner name in a profile page's text: the content of the first keywords tag that
/// closes on the line it opens on, up to its first comma; nullopt when no tag closes so.
[[nodiscard]] std::optional<std::string> owner_name_in(std::string_view page_text);

/// True when `text` is exactly the end text.
[[nodiscard]] bool is_end_text(std::string_view text);

/// Parses the JSON object that runs from the first "{" to the last "}" of `text`,
/// ignoring what stands around it (a callback wrapper, white space), and keeps the members
/// the run reads. The whole object must be valid JSON, except that a lone surrogate escape
/// in a string reads as U+FFFD (see repair_lone_surrogates): every failure throws
/// album_error("Invalid Input").
[[nodiscard]] listing_record loads_jsonp(std::string_view text);

/// The elements of `data`.`items`, in order. Throws album_error when `data` or `items`
/// is missing, or `items` is not an array.
[[nodiscard]] std::vector<post_item> listing_items(const listing_record& record);

/// A picture's address as it is requested: an http address is asked for over https.
[[nodiscard]] std::string picture_request_url(std::string_view img_url);

/// A picture response.
struct picture_body {
  long status = 0;
  std::string bytes;
  /// True when the final status is 2xx: only then are the bytes the picture.
  [[nodiscard]] bool is_picture() const { return status >= 200 && status <= 299; }
};

/// The requests of one run, over one session.
class service_pages {
 public:
  explicit service_pages(service_bases bases);

  /// Requests the profile page of `uid` and reads the owner name from it.
  [[nodiscard]] std::string fetch_owner_name(std::string_view uid);
  /// Requests listing page `page` of `uid` and returns its body as UTF-8 text.
  [[nodiscard]] std::string fetch_listing_text(std::string_view uid, int page);
  /// Requests the picture at `img_url` into `body`, whatever the status. The bytes
  /// replace what `body` held and reuse its storage, so one body serves a whole run
  /// without a fresh allocation per picture.
  void fetch_picture(std::string_view img_url, picture_body& body);

  /// Reports the progress of every body as it comes in; see http_session.
  void set_progress_observer(http_session::progress_observer observer) {
    session_.set_progress_observer(std::move(observer));
  }

 private:
  [[nodiscard]] std::string fetch_text(const std::string& url);

  service_bases bases_;
  http_session session_;
};

}  // namespace service
