// UTF-8 and UTF-16 for the wide-character calls of Windows, converted by the system
// (wide_text_windows.cpp; nothing else needs UTF-16). Invalid input becomes U+FFFD, so
// text from the service can always be shown and compared.
#pragma once

#include <string>
#include <string_view>

namespace wide_text {

/// `text` (UTF-8) as UTF-16; invalid sequences become U+FFFD.
[[nodiscard]] std::u16string from_utf8(std::string_view text);

/// `text` (UTF-16) as UTF-8; every lone surrogate becomes U+FFFD.
[[nodiscard]] std::string to_utf8(std::u16string_view text);

}  // namespace wide_text
