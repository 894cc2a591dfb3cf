// A minimal PNG encoder for the stand-in's sample pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

/// An 8-bit RGB image: rows top to bottom, three bytes a pixel.
struct rgb_image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  ///< width * height * 3 bytes
};

/// Encodes `image` as a complete PNG file (8-bit RGB, no interlace, no filter).
/// Throws std::invalid_argument when the pixel count does not match the size.
[[nodiscard]] std::string encode_png(const rgb_image& image);

}  // namespace standin
