// The system's charset decoders, one file per system: charset_posix.cpp and
// charset_windows.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace service {

/// `body` decoded from `charset` (lower-cased, neither empty nor a UTF-8, UTF-16 or UTF-32
/// label: decode_utf16_or_32() reads those on every system) to UTF-8,
/// with U+FFFD for each invalid unit, or nullopt when the system does not know `charset`.
/// Once the text holds more than `limit` bytes the decoding may stop: the text then holds
/// more than `limit` bytes and is not whole.
[[nodiscard]] std::optional<std::string> decode_with_system(std::string_view body,
                                                            std::string_view charset,
                                                            std::size_t limit);

}  // namespace service
