/*
 * Sets up one album that strains a downloader's memory: the kind's name picks which listing page
 * or picture is oversized, and the rest of the album is ordinary. Large bodies are described as
 * repeated pieces, so registering one costs little memory. Bombs that fit a normal reply go on the
 * ordinary server. The redirect and trailer bombs need hand-made framing and go on the raw server,
 * while the listing that points to them stays on the ordinary one.
 */
#include "bomb_album.h"

#include <limits>
#include <stdexcept>

#include "demo_album.h"
#include "png_image.h"

namespace standin {
namespace {

constexpr std::uint64_t gib = 1ull << 30;
constexpr std::uint64_t picture_size = 4 * gib;
constexpr std::uint64_t listing_size = 1 * gib;
// Just under album-dl's 16 MiB bound on a text page, so that the page is parsed whole.
constexpr std::uint64_t bracket_depth = (8ull << 20) - 64;
constexpr const char* json_type = "application/json; charset=utf-8";
// Multiplying before dividing keeps 1.25 GiB exact in integers: 1342177280 bytes, or 20480 chunks
// of 64 KiB.
constexpr std::uint64_t redirect_body_size = 5 * gib / 4;
constexpr std::uint64_t trailers_size = 240ull << 20;
// The redirect's body goes in chunks of this size.
constexpr std::size_t redirect_chunk = 64 * 1024;
// With "X-Pad: " and the line end, a trailer line is 1009 bytes.
constexpr std::size_t trailer_value_size = 1000;

reply held(std::string content_type, std::string body) {
  reply r;
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  return r;
}

// Leaves `body` unset and carries only the pieces to repeat, together with the encoding they are
// to be sent in.
reply generated(std::string content_type, std::string encoding, std::vector<repeated_text> pieces) {
  reply r;
  r.content_type = std::move(content_type);
  r.content_encoding = std::move(encoding);
  r.generated = std::move(pieces);
  return r;
}

// A small real picture: an 8 x 8 gradient.
std::string small_png() {
  rgb_image image{8, 8, {}};
  // The 64 rounds must match 8 x 8, or encode_png throws. The largest i * 4 is 252, so both ramps
  // stay within a byte.
  for (int i = 0; i < 64; ++i) {
    image.pixels.push_back(static_cast<std::uint8_t>(i * 4));
    image.pixels.push_back(static_cast<std::uint8_t>(255 - i * 4));
    image.pixels.push_back(128);
  }
  return encode_png(image);
}

// 302 to `location` with a chunked body of `size` bytes (whole chunks, rounded up), or an
// endless one.
raw_reply redirect_with_body(const std::string& location, std::uint64_t size, bool endless) {
  // Rounding up makes a size of 1 a whole chunk. The endless case is a repeat count so large that
  // the closing zero chunk is never reached in practice.
  const std::uint64_t chunks = endless ? std::numeric_limits<std::uint64_t>::max()
                                       : (size + redirect_chunk - 1) / redirect_chunk;
  raw_reply r;
  r.pieces = {{http_head(302, {{"Location", location},
                               {"Content-Type", "text/html"},
                               {"Transfer-Encoding", "chunked"}})},
              {chunk(std::string(redirect_chunk, 'r')), chunks},
              {"0\r\n\r\n"}};
  return r;
}

// `picture` as one chunk, then `size` bytes of trailer lines (whole lines, rounded up).
raw_reply picture_with_trailers(const std::string& picture, std::uint64_t size) {
  const std::string line = "X-Pad: " + std::string(trailer_value_size, 'p') + "\r\n";
  raw_reply r;
  // The zero-size chunk ends the picture's data but not the message: a client must get through
  // every trailer line to reach the closing blank line. The default 240 MiB comes to 249414 lines
  // of 1009 bytes.
  r.pieces = {{http_head(200, {{"Content-Type", "image/png"},
                               {"Transfer-Encoding", "chunked"},
                               {"Trailer", "X-Pad"}})},
              {chunk(picture) + "0\r\n"},
              {line, (size + line.size() - 1) / line.size()},
              {"\r\n"}};
  return r;
}

}  // namespace

const std::vector<std::string>& bomb_kinds() {
  // These names are matched again by the branches of add_bomb_album, so a new kind needs an entry
  // here and a branch there.
  static const std::vector<std::string> kinds{
      "picture-gzip",     "picture-deflate",       "picture-br",
      "picture-zstd",     "listing-gzip",          "listing-deflate",
      "listing-br",       "listing-zstd",          "listing-ff-gzip",
      "listing-brackets", "picture-redirect-body", "picture-redirect-endless",
      "picture-trailers"};
  return kinds;
}

bool is_raw_bomb(std::string_view kind) {
  return kind == "picture-redirect-body" || kind == "picture-redirect-endless" ||
         kind == "picture-trailers";
}

void add_bomb_album(server& srv, raw_server& raw, std::string_view kind, std::uint64_t size) {
  const std::string name(kind);
  // Only the first dash splits: "listing-ff-gzip" gives "listing" and "ff-gzip", which keeps it
  // out of the plain gzip branch. A name without a dash leaves `how` empty and ends in the throw.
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
  } else if (is_raw_bomb(name)) {
    // The listing is served by `srv` but names a picture on `raw`, so both must be running for
    // their ports to be known.
    page = held(json_type, listing_with_raw_description("p", {raw.base_url() + "/pics/bomb.png"}));
    if (name == "picture-trailers") {
      raw.route("/pics/bomb.png",
                picture_with_trailers(small_png(), size != 0 ? size : trailers_size));
    } else {
      // The redirect's target is a real picture on the same server, so a client that gets past the
      // 302's body can still finish the post.
      raw.route("/pics/small.png", framed_reply(200, small_png(), "image/png"));
      raw.route("/pics/bomb.png", redirect_with_body(raw.base_url() + "/pics/small.png",
                                                     size != 0 ? size : redirect_body_size,
                                                     name == "picture-redirect-endless"));
    }
  } else {
    // Nothing has been registered yet at this point, so an unknown kind leaves both servers as
    // they were.
    throw std::invalid_argument("unknown bomb " + name);
  }

  srv.route(profile_target(bomb_uid),
            held("text/html; charset=utf-8", "<html><head><meta name=\"keywords\" content=\"" +
                                                 std::string(bomb_owner_name) +
                                                 ",bombs\"/></head></html>\n"));
  srv.route(listing_target(bomb_uid, 0), std::move(page));
  // Raw bombs have their picture route on `raw` already and listing bombs have no picture, so in
  // those cases `picture` is still empty and must not be routed.
  if (what == "picture" && !is_raw_bomb(name)) srv.route("/pics/bomb.jpg", std::move(picture));
  srv.route(listing_target(bomb_uid, 1), held(json_type, std::string(listing_end_body)));
}

}  // namespace standin
