// The calls the store makes to the file system, one file per system behind them:
// file_system_posix.cpp and file_system_windows.cpp. Paths are UTF-8 text relative to the
// working folder, joined with "/".
#pragma once

#include <string>
#include <string_view>

namespace store {

/// What became of one attempt to make a folder.
struct folder_attempt {
  enum class outcome { made, exists, failed };
  outcome result = outcome::failed;
  /// The system's description, when the folder was not made.
  std::string reason;
};

/// Makes one folder at `path` (no parents). `exists` when an entry of any kind is there.
[[nodiscard]] folder_attempt make_folder(const std::string& path);

/// Whether an entry of any kind (a dangling link too) is at `path`.
[[nodiscard]] bool entry_exists(const std::string& path);

/// Why this system cannot keep `name` as the name of one entry, where it refuses more
/// than the store's own rules do, or nullptr. Always nullptr on POSIX; on Windows,
/// windows_name_problem().
[[nodiscard]] const char* system_name_problem(std::string_view name);

}  // namespace store
