// The charset rules that need no system call: UTF-16 and UTF-32, decoded by this code on
// every system, and the code page of each charset label for Windows' decoders
// (charset_windows.cpp). Pure functions, so that they are tested on every system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace service {

/// `body` decoded from UTF-16 or UTF-32 when `charset` (lower-cased) names one of them
/// ("utf-16", "utf-16le", "ucs-2be", "utf-32be", "ucs-4", ...), else nullopt. "utf-16",
/// "unicode" and "utf-32" read a byte order mark and drop it, and are little-endian without
/// one, as "ucs-2" is. A lone surrogate (in UCS-2 every surrogate), a value beyond U+10FFFF
/// and a cut unit at the end each become one U+FFFD. The text is at most half as long again
/// as the body, and one U+FFFD, so a bounded body needs no bound of its own here.
[[nodiscard]] std::optional<std::string> decode_utf16_or_32(std::string_view body,
                                                            std::string_view charset);

/// The Windows code page of a charset label (lower-cased), such as 936 for "gbk", or 0
/// when the table does not hold it.
[[nodiscard]] unsigned windows_code_page(std::string_view charset);

}  // namespace service
