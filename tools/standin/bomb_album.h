// Albums whose one listing page or one picture is a decompression bomb or a body that
// no parser should hold: what the memory check (bench/bombs.sh) runs album-dl against.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "raw_server.h"
#include "standin.h"

namespace standin {

inline constexpr std::string_view bomb_uid = "20260402";
inline constexpr std::string_view bomb_owner_name = "bomb-owner";

/// The bombs by name, in the order the memory check runs them:
///   picture-gzip, picture-deflate, picture-br, picture-zstd: a picture of 4 GiB of zeros;
///   listing-gzip, listing-deflate, listing-br, listing-zstd: a listing page of 1 GiB of
///     zeros;
///   listing-ff-gzip: a listing page whose one description is 1 GiB of 0xFF bytes;
///   listing-brackets: a listing page just under 16 MiB, its items nearly 8 Mi arrays
///     deep, uncompressed;
///   picture-redirect-body: the picture answers 302 to a small real picture, with a
///     chunked body of 1.25 GiB;
///   picture-redirect-endless: the same with a chunked body that never ends;
///   picture-trailers: a small chunked picture followed by 240 MiB of trailer lines.
[[nodiscard]] const std::vector<std::string>& bomb_kinds();

/// Whether the bomb `kind` is served by a raw_server, with bytes that standin::server
/// cannot send.
[[nodiscard]] bool is_raw_bomb(std::string_view kind);

/// Registers on the running `srv` the profile page of bomb_uid (owner bomb_owner_name),
/// listing page 0 and the end text on page 1. For a picture bomb, page 0 is one post "p"
/// with the picture "/pics/bomb.jpg", served by `srv` or, for a raw bomb, by the running
/// `raw` (then "/pics/bomb.png"); for a listing bomb, page 0 is the bomb. `size`, when not
/// 0, replaces the decoded size (bytes: of the redirect's body or of the trailers; for
/// listing-brackets, the depth). Throws std::invalid_argument for a kind not in
/// bomb_kinds().
void add_bomb_album(server& srv, raw_server& raw, std::string_view kind, std::uint64_t size = 0);

}  // namespace standin
