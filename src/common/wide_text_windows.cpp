#include <windows.h>

#include <climits>

#include "wide_text.h"

namespace wide_text {

// Without MB_ERR_INVALID_CHARS and WC_ERR_INVALID_CHARS the system puts U+FFFD where the
// input is not valid; tests/windows/windows_text_test.cpp holds what it gives.
std::u16string from_utf8(std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (needed <= 0) return {};
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, reinterpret_cast<wchar_t*>(out.data()),
                        needed);
  return out;
}

std::string to_utf8(std::u16string_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const auto* units = reinterpret_cast<const wchar_t*>(text.data());
  const int size = static_cast<int>(text.size());
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, units, size, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, units, size, out.data(), needed, nullptr, nullptr);
  return out;
}

}  // namespace wide_text
