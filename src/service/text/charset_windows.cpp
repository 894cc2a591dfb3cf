#include <windows.h>

#include "charset.h"
#include "charset_rules.h"
#include "text_decode.h"
#include "wide_text.h"

namespace service {
namespace {

// The UTF-16 of `bytes` in `code_page`, or nullopt when one of them is invalid there.
std::optional<std::u16string> decode_strictly(unsigned code_page, std::string_view bytes) {
  if (bytes.empty()) return std::u16string();
  const int size = static_cast<int>(bytes.size());
  const int needed =
      ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size,
                        reinterpret_cast<wchar_t*>(out.data()), needed);
  return out;
}

// The longest character of the code pages in the table (GB18030) takes four bytes.
constexpr std::size_t longest_character = 4;

// One bad byte makes a strict call refuse the whole buffer, and a lenient one writes "?"
// and swallows the byte after it. So a buffer that fails is taken character by character:
// the shortest run of bytes at each place that decodes is one character, and where none
// does, the first byte is one U+FFFD, as iconv gives on Linux.
std::string decode_unit_by_unit(unsigned code_page, std::string_view body) {
  std::string out;
  out.reserve(body.size() * 2);
  std::size_t i = 0;
  while (i < body.size()) {
    const auto byte = static_cast<unsigned char>(body[i]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    bool decoded = false;
    for (std::size_t length = 1; length <= longest_character && i + length <= body.size();
         ++length) {
      if (const auto units = decode_strictly(code_page, body.substr(i, length))) {
        out.append(wide_text::to_utf8(*units));
        i += length;
        decoded = true;
        break;
      }
    }
    if (!decoded) {
      out.append(replacement_character);
      ++i;
    }
  }
  return out;
}

}  // namespace

// Windows' code pages grow a byte at most threefold (U+FFFD for a bad one), so the text is
// made whole and the limit left to the caller.
std::optional<std::string> decode_with_system(std::string_view body, std::string_view charset,
                                              std::size_t) {
  const unsigned code_page = windows_code_page(charset);
  // A code page the system lacks (Wine has no GB18030) is read as an unknown charset.
  if (code_page == 0 || !::IsValidCodePage(code_page)) return std::nullopt;
  if (const auto units = decode_strictly(code_page, body)) return wide_text::to_utf8(*units);
  return decode_unit_by_unit(code_page, body);
}

}  // namespace service
