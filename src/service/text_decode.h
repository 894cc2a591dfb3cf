// Turning a response body into UTF-8 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace service {

/// The charset parameter of a Content-Type value, lower-cased and unquoted, or "" when
/// there is none: "text/html; Charset=\"GBK\"" gives "gbk".
[[nodiscard]] std::string charset_of(std::string_view content_type);

/// Decodes `body` from `charset` to UTF-8. An empty or unknown charset means UTF-8.
/// Byte sequences that are not valid in the charset become U+FFFD, so the result is
/// always valid UTF-8.
[[nodiscard]] std::string decode_text(std::string_view body, std::string_view charset);

/// `body` decoded from UTF-16 or UTF-32 when `charset` (lower-cased) names one of them
/// ("utf-16", "utf-16le", "utf-32be", ...), else nullopt. "utf-16" and "utf-32" read a
/// byte order mark and drop it, and are little-endian without one. A lone surrogate, a value
/// beyond U+10FFFF and a cut unit at the end each become one U+FFFD. Used where the system
/// has no decoder for them (Windows code pages do not cover them).
[[nodiscard]] std::optional<std::string> decode_utf16_or_32(std::string_view body,
                                                            std::string_view charset);

/// The Windows code page of a charset label (lower-cased), such as 936 for "gbk", or 0
/// when the table does not hold it.
[[nodiscard]] unsigned windows_code_page(std::string_view charset);

/// `text` with every invalid UTF-8 sequence replaced by U+FFFD (one per maximal invalid
/// subpart, as web browsers do).
[[nodiscard]] std::string repair_utf8(std::string_view text);

/// `json_text` with every `\uXXXX` escape of a UTF-16 surrogate (D800 to DFFF, hex in
/// either case) that stands inside a JSON string and is not half of a high-then-low pair
/// replaced by `\uFFFD`, the replacement character; every other byte stays as it is. A
/// high surrogate followed by an escape that is no low surrogate is replaced alone, and
/// that next escape is judged on its own. The result has the same length; JSON that was
/// invalid for any other reason stays invalid. Some services cut text at a UTF-16 code
/// unit, and one such string must not make a whole listing unreadable.
[[nodiscard]] std::string repair_lone_surrogates(std::string_view json_text);

}  // namespace service
