// The content encodings the stand-in sends bodies in, as streams: the body goes in piece
// by piece and its encoded bytes come out as they are made, so a body far larger than
// memory can be sent.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace standin {

class body_encoder {
 public:
  /// `content_encoding` is "" (the bytes as they are), "gzip", "deflate" (the zlib
  /// format), "br" or "zstd". Throws std::invalid_argument for any other.
  explicit body_encoder(std::string_view content_encoding);
  ~body_encoder();
  body_encoder(const body_encoder&) = delete;
  body_encoder& operator=(const body_encoder&) = delete;

  /// Encodes `input`, the next bytes of the body, and appends what the encoder gives out
  /// to `out`. With `last`, `input` ends the body and the encoded stream is closed.
  void encode(std::string_view input, bool last, std::string& out);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

/// `body` encoded whole.
[[nodiscard]] std::string encode_whole(std::string_view content_encoding, std::string_view body);

}  // namespace standin
