// The rules behind the charset seam (charset.h) that need no system call: UTF-16 and
// UTF-32, which Windows' code pages do not cover, and the code page of each charset label.
// Pure functions, so that they are tested on every system; only the seam's files include
// this.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace service {

/// `body` decoded from UTF-16 or UTF-32 when `charset` (lower-cased) names one of them
/// ("utf-16", "utf-16le", "utf-32be", ...), else nullopt. "utf-16" and "utf-32" read a
/// byte order mark and drop it, and are little-endian without one. A lone surrogate, a
/// value beyond U+10FFFF and a cut unit at the end each become one U+FFFD. Windows code
/// pages do not cover these charsets.
[[nodiscard]] std::optional<std::string> decode_utf16_or_32(std::string_view body,
                                                            std::string_view charset);

/// The Windows code page of a charset label (lower-cased), such as 936 for "gbk", or 0
/// when the table does not hold it.
[[nodiscard]] unsigned windows_code_page(std::string_view charset);

}  // namespace service
