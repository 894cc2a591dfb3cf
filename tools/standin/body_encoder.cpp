#include "body_encoder.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace standin {
namespace {

constexpr std::size_t out_chunk = 64 * 1024;

// gzip and deflate through zlib. The run-length strategy finds the long runs that bombs
// are made of faster than the default strategy, and as far (bench/README.md).
class zlib_stream {
 public:
  explicit zlib_stream(int window_bits) {
    if (deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_RLE) != Z_OK) {
      throw std::runtime_error("deflateInit2 failed");
    }
  }
  ~zlib_stream() { deflateEnd(&zs_); }
  zlib_stream(const zlib_stream&) = delete;
  zlib_stream& operator=(const zlib_stream&) = delete;

  void encode(std::string_view input, bool last, std::string& out) {
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    zs_.avail_in = static_cast<uInt>(input.size());
    const int flush = last ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    do {
      const std::size_t before = out.size();
      out.resize(before + out_chunk);
      zs_.next_out = reinterpret_cast<Bytef*>(out.data() + before);
      zs_.avail_out = static_cast<uInt>(out_chunk);
      rc = deflate(&zs_, flush);
      out.resize(before + out_chunk - zs_.avail_out);
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
    } while (zs_.avail_out == 0 || (last && rc != Z_STREAM_END));
  }

 private:
  z_stream zs_{};
};

class brotli_stream {
 public:
  brotli_stream() : state_(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr)) {
    if (state_ == nullptr) throw std::runtime_error("BrotliEncoderCreateInstance failed");
    // A middle quality: the highest takes minutes over a GiB, and a run of one byte
    // shrinks to next to nothing at any quality.
    BrotliEncoderSetParameter(state_, BROTLI_PARAM_QUALITY, 5);
    BrotliEncoderSetParameter(state_, BROTLI_PARAM_LGWIN, 24);
  }
  ~brotli_stream() { BrotliEncoderDestroyInstance(state_); }
  brotli_stream(const brotli_stream&) = delete;
  brotli_stream& operator=(const brotli_stream&) = delete;

  void encode(std::string_view input, bool last, std::string& out) {
    std::size_t available_in = input.size();
    const std::uint8_t* next_in = reinterpret_cast<const std::uint8_t*>(input.data());
    const BrotliEncoderOperation op = last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
    while (true) {
      const std::size_t before = out.size();
      out.resize(before + out_chunk);
      std::size_t available_out = out_chunk;
      std::uint8_t* next_out = reinterpret_cast<std::uint8_t*>(out.data() + before);
      if (!BrotliEncoderCompressStream(state_, op, &available_in, &next_in, &available_out,
                                       &next_out, nullptr)) {
        throw std::runtime_error("brotli encoding failed");
      }
      out.resize(before + out_chunk - available_out);
      const bool done = last ? BrotliEncoderIsFinished(state_) != 0 : available_in == 0;
      if (done && !BrotliEncoderHasMoreOutput(state_)) return;
    }
  }

 private:
  BrotliEncoderState* state_;
};

// A zstd frame of raw and RLE blocks only: a run of one byte becomes 4 bytes per block of
// 4 KiB, which is what a zstd bomb is made of, and nothing else needs compressing here.
// Written out by hand, it needs no zstd library. Blocks could be 128 KiB, but then a
// 1 GiB bomb is 32 KiB on the wire, and a client decoding it slowly (a sanitizer build
// on a busy machine) would see fewer than 1,024 bytes a second arrive and call it a
// stall; at 4 KiB it is 1 MiB, as with gzip.
class zstd_stream {
 public:
  void encode(std::string_view input, bool last, std::string& out) {
    if (!started_) {
      // Magic number; frame header: no content size, no checksum, no dictionary; a
      // window of 128 KiB (2^(10 + 7)), as large as a block.
      out.append("\x28\xB5\x2F\xFD\x00\x38", 6);
      started_ = true;
    }
    pending_.append(input);
    std::string_view rest(pending_);
    while (rest.size() >= max_block || (last && !rest.empty())) {
      const std::string_view block = rest.substr(0, std::min(rest.size(), max_block));
      rest.remove_prefix(block.size());
      append_block(block, false, out);
    }
    pending_.erase(0, pending_.size() - rest.size());
    if (last) append_header(0, raw, true, out);  // an empty last block ends the frame
  }

 private:
  static constexpr std::size_t max_block = 4 * 1024;
  static constexpr unsigned raw = 0;
  static constexpr unsigned rle = 1;

  static void append_header(std::size_t size, unsigned type, bool last, std::string& out) {
    const std::uint32_t header =
        (static_cast<std::uint32_t>(size) << 3) | (type << 1) | (last ? 1u : 0u);
    out.push_back(static_cast<char>(header & 0xFF));
    out.push_back(static_cast<char>((header >> 8) & 0xFF));
    out.push_back(static_cast<char>((header >> 16) & 0xFF));
  }

  static void append_block(std::string_view block, bool last, std::string& out) {
    const bool one_byte =
        std::all_of(block.begin(), block.end(), [&](char c) { return c == block.front(); });
    if (one_byte) {
      append_header(block.size(), rle, last, out);
      out.push_back(block.front());
    } else {
      append_header(block.size(), raw, last, out);
      out.append(block);
    }
  }

  bool started_ = false;
  std::string pending_;
};

}  // namespace

struct body_encoder::impl {
  std::unique_ptr<zlib_stream> zlib;
  std::unique_ptr<brotli_stream> brotli;
  std::unique_ptr<zstd_stream> zstd;
};

body_encoder::body_encoder(std::string_view content_encoding) : impl_(std::make_unique<impl>()) {
  if (content_encoding == "gzip") {
    impl_->zlib = std::make_unique<zlib_stream>(15 + 16);
  } else if (content_encoding == "deflate") {
    impl_->zlib = std::make_unique<zlib_stream>(15);
  } else if (content_encoding == "br") {
    impl_->brotli = std::make_unique<brotli_stream>();
  } else if (content_encoding == "zstd") {
    impl_->zstd = std::make_unique<zstd_stream>();
  } else if (!content_encoding.empty()) {
    throw std::invalid_argument("unsupported content encoding: " + std::string(content_encoding));
  }
}

body_encoder::~body_encoder() = default;

void body_encoder::encode(std::string_view input, bool last, std::string& out) {
  if (impl_->zlib) {
    impl_->zlib->encode(input, last, out);
  } else if (impl_->brotli) {
    impl_->brotli->encode(input, last, out);
  } else if (impl_->zstd) {
    impl_->zstd->encode(input, last, out);
  } else {
    out.append(input);
  }
}

std::string encode_whole(std::string_view content_encoding, std::string_view body) {
  body_encoder encoder(content_encoding);
  std::string out;
  encoder.encode(body, true, out);
  return out;
}

}  // namespace standin
