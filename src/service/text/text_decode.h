// Turning a response body into UTF-8 text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace service {

/// U+FFFD, the replacement character, in UTF-8: what stands for text that cannot be read.
inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

/// The charset parameter of a Content-Type value, lower-cased and unquoted, or "" when
/// there is none: "text/html; Charset=\"GBK\"" gives "gbk".
[[nodiscard]] std::string charset_of(std::string_view content_type);

/// Decodes `body` from `charset` to UTF-8. An empty or unknown charset means UTF-8.
/// Byte sequences that are not valid in the charset become U+FFFD, so the result is
/// always valid UTF-8.
[[nodiscard]] std::string decode_text(std::string_view body, std::string_view charset);

/// As decode_text(), or nullopt when the text would hold more than `limit` bytes; the
/// decoding stops soon after it passes them.
[[nodiscard]] std::optional<std::string> decode_text(std::string_view body,
                                                     std::string_view charset, std::size_t limit);

/// `text` with every invalid UTF-8 sequence replaced by U+FFFD (one per maximal invalid
/// subpart, as web browsers do).
[[nodiscard]] std::string repair_utf8(std::string_view text);

/// Appends the UTF-8 form of the code point `code` to `out`; a surrogate or a value above
/// U+10FFFF is appended as U+FFFD.
void append_utf8(std::string& out, char32_t code);

}  // namespace service
