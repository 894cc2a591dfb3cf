/*
 * Writes an image as a PNG file in memory: the signature, then a header chunk, one chunk with all
 * the compressed rows, and an empty end chunk. encode_png checks the size, lays out the rows and
 * compresses them with zlib, while put_chunk adds the length and checksum around each part.
 */
#include "png_image.h"

#include <zlib.h>

#include <stdexcept>

namespace standin {
namespace {

// PNG numbers have their high byte first, so 160 goes out as 00 00 00 A0 on any machine.
void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// The length counts the data alone, but the checksum covers the type and the data, which is why
// the two are joined first.
void put_chunk(std::string& out, const char (&type)[5], const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string typed(type, 4);
  typed += data;
  out += typed;
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::string encode_png(const rgb_image& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    throw std::invalid_argument("encode_png: pixel data does not match the size");
  }
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 3;

  // Each scanline starts with its filter type; 0 means the bytes stand as they are.
  std::string raw;
  // One extra byte per row for the filter type: a 160 x 120 image takes 481 * 120 = 57720 bytes.
  raw.reserve((row_bytes + 1) * image.height);
  for (int y = 0; y < image.height; ++y) {
    raw.push_back('\0');
    const std::uint8_t* row = image.pixels.data() + y * row_bytes;
    raw.append(reinterpret_cast<const char*>(row), row_bytes);
  }

  // Starts as the worst-case size, which compress() needs as room, and is overwritten with the
  // size really used. The buffer must then be cut to it, or stray zeros would end up in the chunk.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
               reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size())) != Z_OK) {
    throw std::runtime_error("encode_png: compress failed");
  }
  packed.resize(packed_size);

  std::string header;
  put_u32(header, static_cast<std::uint32_t>(image.width));
  put_u32(header, static_cast<std::uint32_t>(image.height));
  // The length is given because the literal holds zero bytes, at which a plain C string would end.
  // With the two sizes the header makes the required 13 bytes.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // depth 8, RGB, deflate, no filter, no interlace

  std::string png("\x89PNG\r\n\x1a\n", 8);
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return png;
}

}  // namespace standin
