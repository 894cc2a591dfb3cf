// UTF-8 and UTF-16 for the wide-character calls of Windows. Invalid input becomes U+FFFD,
// so text from the service can always be shown and compared.
#pragma once

#include <string>
#include <string_view>

namespace wide_text {

/// `text` (UTF-8) as UTF-16; every maximal invalid subpart becomes U+FFFD.
[[nodiscard]] std::u16string from_utf8(std::string_view text);

/// `text` (UTF-16) as UTF-8; every lone surrogate becomes U+FFFD.
[[nodiscard]] std::string to_utf8(std::u16string_view text);

/// Appends the UTF-8 form of the code point `code` to `out`; a surrogate or a value above
/// U+10FFFF is appended as U+FFFD.
void append_utf8(std::string& out, char32_t code);

}  // namespace wide_text
