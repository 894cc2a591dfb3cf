/*
 * Backs the store's folder calls with the wide-character functions of Windows. A UTF-8 path goes
 * through long_path() before a system call sees it, and a failing call's error code comes back as
 * UTF-8 through system_message(). The rules for names are left to windows_name_problem().
 */
#include <windows.h>

#include "file_system.h"
#include "wide_text.h"
#include "windows_names.h"
#include "windows_path.h"

namespace store {
namespace {

std::wstring wide(const std::string& text) {
  const std::u16string units = wide_text::from_utf8(text);
  return std::wstring(units.begin(), units.end());
}

}  // namespace

std::wstring long_path(const std::string& path) {
  const std::wstring relative = wide(path);
  if (relative.starts_with(L"\\\\?\\")) return relative;
  // Without a buffer the call returns the size needed, terminating null included; with a large
  // enough one, the length without it. For "C:\w\a" that is 7, then 6.
  const DWORD needed = ::GetFullPathNameW(relative.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return relative;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(relative.c_str(), needed, full.data(), nullptr);
  // A result of `needed` or more means the path outgrew the buffer between the calls, as when the
  // working folder changes, so `full` holds no usable path.
  if (length == 0 || length >= needed) return relative;
  full.resize(length);
  // "\\server\share\..." is a UNC path, which takes the prefix "\\?\UNC\".
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string system_message(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "error " + std::to_string(code);
  // Copied first, since the buffer FormatMessageW allocated is released next.
  std::u16string units(text, text + length);
  ::LocalFree(text);
  while (!units.empty() && (units.back() == u'\n' || units.back() == u'\r' ||
                            units.back() == u' ' || units.back() == u'.')) {
    units.pop_back();
  }
  return wide_text::to_utf8(units);
}

folder_attempt make_folder(const std::string& path) {
  if (::CreateDirectoryW(long_path(path).c_str(), nullptr)) {
    return {folder_attempt::outcome::made, {}};
  }
  // Read before system_message(), whose own calls can replace the last error.
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    return {folder_attempt::outcome::exists, system_message(error)};
  }
  return {folder_attempt::outcome::failed, system_message(error)};
}

bool entry_exists(const std::string& path) {
  return ::GetFileAttributesW(long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

const char* system_name_problem(std::string_view name) { return windows_name_problem(name); }

}  // namespace store
