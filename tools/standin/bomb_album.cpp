#include "bomb_album.h"

#include <stdexcept>

#include "demo_album.h"

namespace standin {
namespace {

constexpr std::uint64_t gib = 1ull << 30;
constexpr std::uint64_t picture_size = 4 * gib;
constexpr std::uint64_t listing_size = 1 * gib;
// Just under album-dl's 16 MiB bound on a text page, so that the page is parsed whole.
constexpr std::uint64_t bracket_depth = (8ull << 20) - 64;
constexpr const char* json_type = "application/json; charset=utf-8";

reply held(std::string content_type, std::string body) {
  reply r;
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  return r;
}

reply generated(std::string content_type, std::string encoding, std::vector<repeated_text> pieces) {
  reply r;
  r.content_type = std::move(content_type);
  r.content_encoding = std::move(encoding);
  r.generated = std::move(pieces);
  return r;
}

}  // namespace

const std::vector<std::string>& bomb_kinds() {
  static const std::vector<std::string> kinds{
      "picture-gzip",    "picture-deflate", "picture-br",   "picture-zstd",    "listing-gzip",
      "listing-deflate", "listing-br",      "listing-zstd", "listing-ff-gzip", "listing-brackets"};
  return kinds;
}

void add_bomb_album(server& srv, std::string_view kind, std::uint64_t size) {
  const std::string name(kind);
  const std::string::size_type dash = name.find('-');
  const std::string what = name.substr(0, dash);
  const std::string how = dash == std::string::npos ? "" : name.substr(dash + 1);
  reply page;
  reply picture;
  if (what == "picture" && (how == "gzip" || how == "deflate" || how == "br" || how == "zstd")) {
    page = held(json_type, listing_with_raw_description("p", {srv.base_url() + "/pics/bomb.jpg"}));
    picture = generated("image/jpeg", how, zero_bytes(size != 0 ? size : picture_size));
  } else if (what == "listing" &&
             (how == "gzip" || how == "deflate" || how == "br" || how == "zstd")) {
    page = generated(json_type, how, zero_bytes(size != 0 ? size : listing_size));
  } else if (name == "listing-ff-gzip") {
    page = generated(json_type, "gzip", listing_of_ff_bytes(size != 0 ? size : listing_size));
  } else if (name == "listing-brackets") {
    page = generated(json_type, "", listing_of_nested_brackets(size != 0 ? size : bracket_depth));
  } else {
    throw std::invalid_argument("unknown bomb " + name);
  }

  srv.route(profile_target(bomb_uid),
            held("text/html; charset=utf-8", "<html><head><meta name=\"keywords\" content=\"" +
                                                 std::string(bomb_owner_name) +
                                                 ",bombs\"/></head></html>\n"));
  srv.route(listing_target(bomb_uid, 0), std::move(page));
  if (what == "picture") srv.route("/pics/bomb.jpg", std::move(picture));
  srv.route(listing_target(bomb_uid, 1), held(json_type, std::string(listing_end_body)));
}

}  // namespace standin
