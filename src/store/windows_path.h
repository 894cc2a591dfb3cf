// Paths for the wide-character calls of Windows; used only by the Windows files.
#pragma once

#include <string>

namespace store {

/// `path` (UTF-8, relative to the working folder or absolute, "/" or "\" between names)
/// as an absolute path with the "\\?\" prefix, so that it may be longer than MAX_PATH.
/// "." and ".." are resolved first, since the prefix passes names on literally.
[[nodiscard]] std::wstring long_path(const std::string& path);

/// The system's description of the error `code` (GetLastError), in UTF-8, without the
/// line end.
[[nodiscard]] std::string system_message(unsigned long code);

}  // namespace store
