// The content decoder: whatever the bytes, it ends each stream in one of its outcomes, and
// how the body is cut into pieces changes neither what it decodes nor whether it is whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/http/content_coding.h"

namespace {

struct outcome {
  std::string decoded;
  std::string fault;
};

// Decodes `coded` in pieces of `piece` bytes; at most 64 MiB is taken.
outcome decode(std::string_view coding, std::string_view coded, std::size_t piece) {
  outcome out;
  service::content_decoder decoder({std::string(coding)}, [&](std::string_view bytes) {
    out.decoded += bytes;
    return out.decoded.size() < (std::size_t{64} << 20);
  });
  bool stopped = false;
  for (std::size_t at = 0; at < coded.size() && !stopped; at += piece) {
    stopped = decoder.write(coded.substr(at, piece)) != service::content_decoder::status::go_on;
  }
  if (!stopped && decoder.finish() != service::content_decoder::status::go_on) {
    out.fault = decoder.fault();
  }
  if (stopped) out.fault = decoder.fault().empty() ? "stopped" : decoder.fault();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view codings[] = {"deflate", "gzip", "br", "zstd"};
  if (size == 0) return 0;
  const std::string_view coding = codings[data[0] % 4];
  const std::size_t piece = 1 + data[0] / 4 % 7;
  const std::string_view coded(reinterpret_cast<const char*>(data + 1), size - 1);
  const outcome whole = decode(coding, coded, coded.size() + 1);
  const outcome pieces = decode(coding, coded, piece);
  if (whole.fault.empty() != pieces.fault.empty()) std::abort();
  if (whole.fault.empty() && whole.decoded != pieces.decoded) std::abort();
  return 0;
}
