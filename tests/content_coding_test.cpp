// The content decoder: a body is whole only when each stream in it reached its own end.
// gzip and deflate streams are made here with zlib; the brotli and zstd streams are small
// fixtures made once with the brotli and zstd tools.
#include "service/http/content_coding.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using service::content_decoder;

const std::string plain = [] {
  std::string text;
  for (int i = 0; i < 3; ++i) text += "A picture, whole and right, or not at all. ";
  return text;
}();

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out += static_cast<char>(v);
  return out;
}

// brotli -c of `plain`.
const std::string plain_br = bytes(
    {0xa1, 0x00, 0x04, 0xc0, 0xef, 0x48, 0xb0, 0x71, 0xa2, 0x6f, 0xe3, 0x52, 0x0c, 0xd5, 0x41, 0x61,
     0x6e, 0x6f, 0x1a, 0x84, 0xc5, 0x85, 0x6d, 0xd2, 0xc9, 0xb1, 0xe5, 0x20, 0x8d, 0x20, 0xd8, 0x2d,
     0xe8, 0x80, 0x50, 0x4f, 0x62, 0x82, 0x90, 0x44, 0x3c, 0xcc, 0x6b, 0xc4, 0x3e, 0x02});
// zstd -c of `plain`: one frame with its checksum.
const std::string plain_zst =
    bytes({0x28, 0xb5, 0x2f, 0xfd, 0x24, 0x81, 0x9d, 0x01, 0x00, 0xb4, 0x02, 0x41, 0x20,
           0x70, 0x69, 0x63, 0x74, 0x75, 0x72, 0x65, 0x2c, 0x20, 0x77, 0x68, 0x6f, 0x6c,
           0x65, 0x20, 0x61, 0x6e, 0x64, 0x20, 0x72, 0x69, 0x67, 0x68, 0x74, 0x2c, 0x20,
           0x6f, 0x72, 0x20, 0x6e, 0x6f, 0x74, 0x20, 0x61, 0x74, 0x20, 0x61, 0x6c, 0x6c,
           0x2e, 0x20, 0x01, 0x00, 0x1b, 0x37, 0xa9, 0x32, 0x30, 0x70, 0x08, 0xa1});

// `data` compressed by zlib with `window_bits`: 16 + 15 for gzip, 15 for the zlib format,
// -15 for a bare deflate stream.
std::string deflated(std::string_view data, int window_bits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
std::string gzip(std::string_view data) { return deflated(data, 16 + MAX_WBITS); }

// `text` with the byte at `at` (from the end when negative) changed.
std::string flipped(std::string text, long at) {
  text[at < 0 ? text.size() + at : static_cast<std::size_t>(at)] ^= 0x55;
  return text;
}
std::string first_half(const std::string& text) { return text.substr(0, text.size() / 2); }

// A zstd skippable frame (RFC 8878, 3.1.2) holding `data`.
std::string skippable_frame(std::string_view data) {
  std::string frame = bytes({0x50, 0x2a, 0x4d, 0x18});
  for (int shift = 0; shift < 32; shift += 8)
    frame += static_cast<char>((data.size() >> shift) & 0xff);
  return frame + std::string(data);
}

struct outcome {
  std::string decoded;
  std::string fault;  ///< "" when whole
};

// Decodes `coded` fed in pieces of `piece` bytes, then ends the body.
outcome decode(const std::vector<std::string>& codings, std::string_view coded, std::size_t piece) {
  outcome out;
  content_decoder decoder(codings, [&](std::string_view b) {
    out.decoded += b;
    return true;
  });
  for (std::size_t at = 0; at < coded.size(); at += piece) {
    if (decoder.write(coded.substr(at, piece)) != content_decoder::status::go_on) break;
  }
  if (decoder.finish() != content_decoder::status::go_on) out.fault = decoder.fault();
  return out;
}

TEST(content_decoder, gives_the_decoded_bytes_only_of_streams_that_reached_their_end) {
  const std::string other = "and a second member";
  const std::string zlib_format = deflated(plain, MAX_WBITS);
  const std::string bare = deflated(plain, -MAX_WBITS);
  struct case_ {
    std::string_view name;
    std::vector<std::string> codings;  ///< as the server applied them
    std::string coded;
    std::string fault;  ///< "" when `plain` (or the row's own text) comes out whole
    std::string want = plain;
    bool whole_fault = true;  ///< false: the fault only begins so (libzstd words it itself)
  };
  const std::string cut = " stream ends before its own end";
  const case_ cases[] = {
      {"gzip", {"gzip"}, gzip(plain), ""},
      {"x_gzip", {"x-gzip"}, gzip(plain), ""},
      {"two_gzip_members_are_one_body", {"gzip"}, gzip(plain) + gzip(other), "", plain + other},
      {"an_empty_gzip_member_among_them", {"gzip"}, gzip("") + gzip(plain) + gzip(""), ""},
      {"gzip_cut_half_way", {"gzip"}, first_half(gzip(plain)), "its gzip" + cut},
      {"gzip_with_a_wrong_crc",
       {"gzip"},
       flipped(gzip(plain), -8),
       "its gzip stream is corrupt (incorrect data check)"},
      {"gzip_with_a_wrong_length",
       {"gzip"},
       flipped(gzip(plain), -4),
       "its gzip stream is corrupt (incorrect length check)"},
      {"gzip_with_garbage_after_its_end",
       {"gzip"},
       gzip(plain) + "garbage",
       "its gzip stream is followed by bytes that are not another gzip member"},
      {"gzip_padded_with_zeros",
       {"gzip"},
       gzip(plain) + std::string(4, '\0'),
       "its gzip stream is followed by bytes that are not another gzip member"},
      {"gzip_with_half_a_second_member",
       {"gzip"},
       gzip(plain) + first_half(gzip(other)),
       "its gzip" + cut},
      {"an_empty_gzip_body", {"gzip"}, "", "its gzip" + cut},
      {"deflate_in_the_zlib_format", {"deflate"}, zlib_format, ""},
      {"deflate_bare", {"deflate"}, bare, ""},
      {"deflate_cut", {"deflate"}, first_half(zlib_format), "its deflate" + cut},
      {"bare_deflate_cut", {"deflate"}, first_half(bare), "its deflate" + cut},
      {"deflate_with_a_wrong_checksum",
       {"deflate"},
       flipped(zlib_format, -1),
       "its deflate stream is corrupt (incorrect data check)"},
      {"deflate_with_bytes_after_its_end",
       {"deflate"},
       zlib_format + "x",
       "its deflate stream is followed by bytes after its end"},
      {"one_byte_of_deflate", {"deflate"}, zlib_format.substr(0, 1), "its deflate" + cut},
      {"br", {"br"}, plain_br, ""},
      {"br_cut", {"br"}, first_half(plain_br), "its br" + cut},
      {"br_with_bytes_after_its_end",
       {"br"},
       plain_br + "x",
       "its br stream is followed by bytes after its end"},
      {"an_empty_br_body", {"br"}, "", "its br" + cut},
      {"zstd", {"zstd"}, plain_zst, ""},
      {"two_zstd_frames_and_skippable_ones",
       {"zstd"},
       skippable_frame("skip") + plain_zst + skippable_frame("") + plain_zst,
       "",
       plain + plain},
      {"zstd_cut", {"zstd"}, first_half(plain_zst), "its zstd" + cut},
      {"zstd_with_a_wrong_checksum",
       {"zstd"},
       flipped(plain_zst, -1),
       "its zstd stream is corrupt (Restored data doesn't match checksum)"},
      {"zstd_with_garbage_after_its_end",
       {"zstd"},
       plain_zst + "garbage",
       "its zstd stream is followed by bytes that are not another zstd frame"},
      {"an_empty_zstd_body", {"zstd"}, "", "its zstd" + cut},
      // A frame whose header gives 35,329 bytes and whose one block, the last, is empty.
      // libzstd's streaming reader finds it only when the block header is not the last
      // byte it was handed.
      {"a_zstd_frame_shorter_than_its_header_says",
       {"zstd"},
       bytes({0x28, 0xb5, 0x2f, 0xfd, 0x40, 0x00, 0x81, 0x89, 0x01, 0x00, 0x00}),
       "its zstd stream is corrupt (",
       "",
       false},
      // A frame of no content whose header asks for a 144 MiB window: over the limit whether
      // the frame comes in one piece (no window needed) or byte by byte.
      {"a_zstd_frame_asking_for_too_large_a_window",
       {"zstd"},
       bytes({0x28, 0xb5, 0x2f, 0xfd, 0x81, 0x89, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}),
       "its zstd stream is corrupt (Frame requires too much memory for decoding)"},
      // An empty frame in zstd's format from before RFC 8878, which libzstd reads only when
      // its magic number comes in one piece: no zstd stream, whole or byte by byte.
      {"a_frame_in_an_old_zstd_format",
       {"zstd"},
       bytes({0x27, 0xb5, 0x2f, 0xfd, 0x00, 0x00, 0x00, 0x00, 0x00}),
       "its zstd stream is corrupt (Unknown frame descriptor)"},
      // The first byte of a frame, then an old-format magic number.
      {"an_old_zstd_magic_number_one_byte_in",
       {"zstd"},
       bytes({0x28, 0x26, 0xb5, 0x2f, 0xfd, 0x02, 0x00, 0x00, 0x00}),
       "its zstd stream is corrupt (Unknown frame descriptor)"},
      {"zstd_with_one_stray_byte_after_its_end",
       {"zstd"},
       plain_zst + "x",
       "its zstd stream is followed by bytes that are not another zstd frame"},
      {"a_frame_in_an_old_zstd_format_after_a_whole_one",
       {"zstd"},
       plain_zst + bytes({0x27, 0xb5, 0x2f, 0xfd, 0x00, 0x00, 0x00, 0x00, 0x00}),
       "its zstd stream is followed by bytes that are not another zstd frame"},
      // A frame of no content whose one compressed block is empty, then empty raw blocks:
      // taken as the empty frame it says it is, whole or byte by byte.
      {"a_zstd_frame_with_an_empty_compressed_block",
       {"zstd"},
       bytes({0x28, 0xb5, 0x2f, 0xfd, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
              0x00, 0x00, 0x01, 0x00, 0x00}),
       "",
       ""},
      // Stacked: the last coding applied is undone first.
      {"br_then_gzip", {"br", "gzip"}, gzip(plain_br), ""},
      {"deflate_then_gzip", {"deflate", "gzip"}, gzip(zlib_format), ""},
      {"a_whole_gzip_around_a_cut_br", {"br", "gzip"}, gzip(first_half(plain_br)), "its br" + cut},
      {"a_cut_gzip_around_a_whole_zstd",
       {"zstd", "gzip"},
       first_half(gzip(plain_zst)),
       "its gzip" + cut},
  };
  for (const case_& c : cases) {
    for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + (piece == 1 ? ", byte by byte" : ", whole"));
      const outcome out = decode(c.codings, c.coded, piece);
      if (c.whole_fault) {
        EXPECT_EQ(out.fault, c.fault);
      } else {
        EXPECT_TRUE(out.fault.starts_with(c.fault)) << out.fault;
      }
      if (c.fault.empty()) {
        EXPECT_EQ(out.decoded, c.want);
      }
    }
  }
}

// The taker of the decoded bytes can stop the decoding, as a bound does; nothing more is
// read after that.
TEST(content_decoder, stops_when_the_taker_of_its_bytes_says_so) {
  const std::string big(1 << 20, 'p');
  std::size_t taken = 0;
  content_decoder decoder({"gzip"}, [&](std::string_view b) {
    taken += b.size();
    return taken < 100000;
  });
  EXPECT_EQ(decoder.write(gzip(big)), content_decoder::status::stopped);
  EXPECT_LT(taken, big.size());
  EXPECT_EQ(decoder.fault(), "");
}

TEST(content_decoder, asks_for_what_it_undoes_and_knows_them_by_name) {
  EXPECT_EQ(service::accepted_codings(), "deflate, gzip, br, zstd");
  for (const std::string_view name : {"gzip", "GZIP", "x-gzip", "deflate", "br", "zstd"}) {
    EXPECT_TRUE(service::is_known_coding(name)) << name;
  }
  for (const std::string_view name : {"compress", "identity", "utf-8", "chunked", ""}) {
    EXPECT_FALSE(service::is_known_coding(name)) << name;
  }
  EXPECT_TRUE(service::is_identity_coding("Identity"));
}

}  // namespace
