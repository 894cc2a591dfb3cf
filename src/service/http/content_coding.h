// The content codings the program undoes itself, with zlib, brotli's decoder and zstd.
// libcurl hands every body over as it came: libcurl 7.88 does not check that a stream
// reached its own end, and a cut, padded or corrupt stream would pass for a whole body.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace service {

/// The most codings one response may stack, as libcurl 7.88 allows.
inline constexpr std::size_t max_stacked_codings = 5;

/// The Accept-Encoding value: every coding that content_decoder undoes, in the order
/// libcurl 7.88 names them ("deflate, gzip, br, zstd").
[[nodiscard]] const std::string& accepted_codings();

/// True when `name` names no coding at all ("identity"), in any case.
[[nodiscard]] bool is_identity_coding(std::string_view name);

/// True when content_decoder undoes `name` (in any case; "x-gzip" is gzip).
[[nodiscard]] bool is_known_coding(std::string_view name);

/// Undoes a stack of content codings on a body that comes piece by piece. The body is
/// whole only when every stream in it reached its own end: a gzip body may hold several
/// members and a zstd body several frames, skippable ones included; any other byte after
/// a stream's end is a fault.
class content_decoder {
 public:
  /// Takes the next decoded bytes; false stops the decoding (a bound passed, say).
  using output = std::function<bool(std::string_view)>;
  enum class status { go_on, stopped, fault };

  /// `codings` in the order the server applied them, each known and not identity, at most
  /// max_stacked_codings. Throws std::bad_alloc when a decoder cannot be made, and
  /// std::invalid_argument for a coding it does not know.
  content_decoder(const std::vector<std::string>& codings, output out);
  ~content_decoder();
  content_decoder(const content_decoder&) = delete;
  content_decoder& operator=(const content_decoder&) = delete;

  /// Decodes the next coded bytes. After stopped or fault, nothing more is read.
  [[nodiscard]] status write(std::string_view coded);
  /// The body has ended: fault unless every stream reached its end.
  [[nodiscard]] status finish();
  /// With fault: what was wrong, such as "its gzip stream ends before its own end".
  [[nodiscard]] const std::string& fault() const { return fault_; }

  struct stage;

 private:
  std::vector<std::unique_ptr<stage>> stages_;  ///< the outermost coding first
  std::vector<output> next_;                    ///< where each stage hands its bytes
  output out_;
  std::string fault_;
};

}  // namespace service
