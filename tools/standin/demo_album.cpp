/*
 * Draws a fixed set of pictures, encodes them as PNG and registers them with a profile page and
 * JSON listing pages that link to them. add_demo_album walks a plan of pages, posts and picture
 * names, drawing and routing each picture first, then building the listing from the finished
 * posts. Two counters run on across pages, one for picture looks and one for post numbers, so the
 * same album comes out on each run apart from the server's address. The returned album holds the
 * same bytes, for comparison with what a client saved.
 */
#include "demo_album.h"

#include "png_image.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

namespace standin {
namespace {

struct colour {
  std::uint8_t r, g, b;
};

struct post_plan {
  const char* description;
  std::vector<const char*> picture_names;
};

constexpr int picture_width = 160;
constexpr int picture_height = 120;

// Nine colours for the plan's nine pictures, so each has a base colour of its own.
constexpr std::array<colour, 9> palette{{
    {40, 110, 200}, {250, 170, 40}, {60, 170, 90}, {220, 70, 60}, {150, 80, 190},
    {30, 170, 180}, {240, 220, 80}, {120, 90, 60}, {230, 110, 170},
}};

// The difference is taken as int and may be negative: mix(200, 50, 0.5) is 125. `t` must lie in 0
// to 1, or the result can leave the range of a byte.
std::uint8_t mix(std::uint8_t a, std::uint8_t b, double t) {
  return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
}

colour mix(colour a, colour b, double t) { return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t)}; }

// Each picture gets its own colours and one of four patterns, so the files differ
// and are easy to tell apart when opened.
rgb_image draw_picture(std::size_t index) {
  const colour base = palette[index % palette.size()];
  // Four steps on in a palette of nine can't land on the base colour again. Changing the palette's
  // size to 2 or 4 would break that.
  const colour other = palette[(index + 4) % palette.size()];
  const colour white{245, 245, 240};
  rgb_image image{picture_width, picture_height, {}};
  image.pixels.reserve(static_cast<std::size_t>(picture_width) * picture_height * 3);
  for (int y = 0; y < picture_height; ++y) {
    for (int x = 0; x < picture_width; ++x) {
      // Dividing by the width less one makes the last column exactly 1, so gradients reach their
      // end colour.
      double fx = static_cast<double>(x) / (picture_width - 1);
      double fy = static_cast<double>(y) / (picture_height - 1);
      colour c{};
      switch (index % 4) {
        case 0:  // diagonal gradient
          c = mix(base, other, (fx + fy) / 2);
          break;
        case 1:  // stripes over a vertical gradient
          c = (x / 16) % 2 == 0 ? mix(base, white, fy * 0.6) : mix(other, base, fy);
          break;
        case 2: {  // rings around the middle
          // The middle is (80, 60), and rings are 12 pixels wide. The top left corner is 100 away,
          // which falls in ring 8, an even one, and gets the base colour.
          double d = std::hypot(x - picture_width / 2.0, y - picture_height / 2.0);
          c = static_cast<int>(d / 12) % 2 == 0 ? base : mix(other, white, 0.3);
          break;
        }
        default:  // checks fading to white
          // Squares of 20 pixels make a board of 8 by 6. Only the odd squares fade, from left to
          // right.
          c = ((x / 20) + (y / 20)) % 2 == 0 ? base : mix(other, white, fx);
          break;
      }
      image.pixels.push_back(c.r);
      image.pixels.push_back(c.g);
      image.pixels.push_back(c.b);
    }
  }
  return image;
}

std::string profile_page(std::string_view owner) {
  std::string name(owner);
  return "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\"/>\n"
         "<title>" + name + "的个人空间 - 相册</title>\n"
         "<meta name=\"keywords\" content=\"" + name + "," + name + "的个人空间,相册\"/>\n"
         "<meta name=\"description\" content=\"" + name + "的相册：旅行、花园和街景。\"/>\n"
         "</head>\n<body>\n<div id=\"app\"><h1>" + name + "</h1>\n"
         "<p>Photos from walks, gardens and evenings out.</p></div>\n</body>\n</html>\n";
}

std::string listing_body(const std::string& uid, const std::vector<demo_post>& posts,
                         std::size_t first_doc) {
  // Made an array explicitly, so that no posts would print as [] and not as null. The ordered type
  // keeps the keys in the order written here.
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < posts.size(); ++i) {
    nlohmann::ordered_json pictures = nlohmann::ordered_json::array();
    for (const demo_picture& pic : posts[i].pictures) {
      // The size is in KiB with one decimal: 1500 bytes / 102.4 is 14.6, rounded to 15, then
      // divided by 10 to give 1.5.
      pictures.push_back({{"img_src", pic.url},
                          {"img_width", picture_width},
                          {"img_height", picture_height},
                          {"img_size", std::round(pic.png.size() / 102.4) / 10},
                          {"img_tags", nullptr}});
    }
    std::size_t doc = first_doc + i;
    // `doc` numbers posts across the whole album. The first post of page 1 is doc 3, so its id is
    // 3000103, its views 91 and its likes 6, and its ctime is three days after the first post's.
    // std::stoll throws if the uid doesn't start with a number.
    items.push_back({{"doc_id", 3000100 + doc},
                     {"poster_uid", std::stoll(uid)},
                     {"title", ""},
                     {"description", posts[i].description},
                     {"pictures", std::move(pictures)},
                     {"count", posts[i].pictures.size()},
                     {"ctime", 1775001600 + 86400 * doc},
                     {"view", 40 + 17 * doc},
                     {"like", 3 + doc}});
  }
  // The double braces around "items" make an object of one key; with single braces the library
  // would build a two-element array instead.
  nlohmann::ordered_json body = {{"code", 0},
                                 {"message", "0"},
                                 {"ttl", 1},
                                 {"data", {{"items", std::move(items)}}}};
  return body.dump();
}

// The body is passed in unencoded; `encoding` only names the coding it is to be sent in.
reply make_reply(std::string content_type, std::string body, std::string encoding = "") {
  reply r;
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  r.content_encoding = std::move(encoding);
  return r;
}

}  // namespace

std::string profile_target(std::string_view uid) { return "/" + std::string(uid); }

std::string listing_target(std::string_view uid, int page_num) {
  return "/x/dynamic/feed/draw/doc_list?uid=" + std::string(uid) +
         "&page_num=" + std::to_string(page_num) + "&page_size=50&biz=all&jsonp=jsonp";
}

demo_album add_demo_album(server& srv, std::chrono::milliseconds picture_time) {
  // The outer list is the pages, the next one the posts of a page. Adding a page here also moves
  // the end page, which is registered at plan.size().
  const std::vector<std::vector<post_plan>> plan{
      {
          {"Morning walk by the river", {"river-1", "river-2"}},
          {"春天的花园", {"garden-1"}},
          {"Sunset: sea/sky?", {"sunset-1", "sunset-2", "sunset-3"}},
      },
      {
          {"猫咪 and the red chair", {"cat-1"}},
          {"老街夜景 Old street at night", {"street-1", "street-2"}},
      },
  };
  const std::string json_type = "application/json; charset=utf-8";

  demo_album album{std::string(demo_uid), std::string(demo_owner_name), {}};
  srv.route(profile_target(album.uid),
            make_reply("text/html; charset=utf-8", profile_page(album.owner_name)));

  std::size_t picture_index = 0;
  std::size_t doc = 0;
  for (std::size_t page = 0; page < plan.size(); ++page) {
    std::vector<demo_post> posts;
    for (const post_plan& p : plan[page]) {
      demo_post post{p.description, {}};
      for (const char* name : p.picture_names) {
        demo_picture pic;
        pic.target = std::string("/pics/") + name + ".png";
        pic.url = srv.base_url() + pic.target;
        pic.png = encode_png(draw_picture(picture_index++));
        // Copies the bytes, since `pic` keeps its own for the returned album.
        reply picture = make_reply("image/png", pic.png);
        if (picture_time.count() > 0) {
          // Rounded up so that four pieces are enough: 1001 bytes go as 251, 251, 251 and 248.
          // Rounding down would leave a fifth piece and overrun the time.
          picture.trickle_bytes = (pic.png.size() + picture_pieces - 1) / picture_pieces;
          // Four pieces have three gaps between them, so 3000 ms gives one piece every 1000 ms.
          // The division drops fractions of a millisecond.
          picture.trickle_every = picture_time / static_cast<long>(picture_pieces - 1);
        }
        srv.route(pic.target, std::move(picture));
        post.pictures.push_back(std::move(pic));
      }
      posts.push_back(std::move(post));
    }
    // Page 1 is gzip-encoded so that a client has to honour Content-Encoding.
    std::string encoding = page == 1 ? "gzip" : "";
    srv.route(listing_target(album.uid, static_cast<int>(page)),
              make_reply(json_type, listing_body(album.uid, posts, doc), encoding));
    // Both the listing and this count need `posts` intact, so they come before it is moved into
    // the album.
    doc += posts.size();
    album.pages.push_back(std::move(posts));
  }
  // With two pages in the plan this is page 2, whose null items tell a client that the listing has
  // ended.
  srv.route(listing_target(album.uid, static_cast<int>(plan.size())),
            make_reply(json_type, std::string(listing_end_body)));
  return album;
}

}  // namespace standin
