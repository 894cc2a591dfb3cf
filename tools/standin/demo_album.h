// A small sample album served by the stand-in: one user's profile page, a paged
// listing of picture posts and the pictures themselves.
#pragma once

#include "standin.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

inline constexpr std::string_view demo_uid = "20260401";
inline constexpr std::string_view demo_owner_name = "Marta Kowalska";
/// What the listing answers for a page past the last one.
inline constexpr std::string_view listing_end_body =
    R"({"code":0,"message":"0","ttl":1,"data":{"items":null}})";

struct demo_picture {
  std::string target;  ///< path on the server, "/pics/NAME.png"
  std::string url;     ///< the img_src the listing gives
  std::string png;     ///< the file's bytes
};

struct demo_post {
  std::string description;
  std::vector<demo_picture> pictures;
};

struct demo_album {
  std::string uid;
  std::string owner_name;
  std::vector<std::vector<demo_post>> pages;  ///< posts of listing page 0, 1, ...
};

/// The profile page's target for `uid`: "/" followed by the uid.
[[nodiscard]] std::string profile_target(std::string_view uid);

/// The listing's target for page `page_num` (from 0) of `uid`'s posts, 50 a page.
[[nodiscard]] std::string listing_target(std::string_view uid, int page_num);

/// Registers the sample album of demo_uid on `srv`: the profile page (HTML whose
/// keywords meta names demo_owner_name first), listing pages 0 (plain) and 1
/// (gzip-encoded), page 2 answering listing_end_body, and one PNG per picture.
/// `srv` must already run, since the picture addresses carry its port.
/// Each picture takes about `picture_time` to arrive (0: full speed), sent in
/// picture_pieces pieces spread evenly over it, whatever its size, so that a person can
/// watch a run and stop it halfway. Returns the album as registered.
demo_album add_demo_album(server& srv,
                          std::chrono::milliseconds picture_time = std::chrono::milliseconds(0));

/// The pieces a paced picture of the demo comes in: the first at once, the last after
/// the picture's time.
inline constexpr std::size_t picture_pieces = 4;

}  // namespace standin
