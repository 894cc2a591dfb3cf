// What the store asks of the disk, kept alike on every system: disk_posix.cpp and
// disk_windows.cpp hold each system's calls, disk.cpp what they share. Paths are UTF-8
// text relative to the working folder, joined with "/".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "byte_pieces.h"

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

/// Whether `path` names a folder (a link to one counts).
[[nodiscard]] bool is_folder(const std::string& path);

/// Why this system cannot keep `name` as the name of one entry, where it refuses more than
/// the store's own rules do, or nullptr.
[[nodiscard]] const char* system_name_problem(std::string_view name);

/// Writes `bytes` to a file that appears at `path`, in `folder`, only once every byte is
/// written and has reached the disk (so that after a power cut the name holds the whole
/// file or is not there), and never over an entry that is there already. False when it was not
/// written; nothing is then at `path`, except where the unnamed file's close fails after its link,
/// which leaves the file in place as any failed write may. The file is written unnamed,
/// or marked to go when its writer goes, and linked into place; where the file system, or
/// this process, cannot link a file into place, it takes publish_file_by_rename()'s way.
[[nodiscard]] bool publish_file(const std::string& folder, const std::string& path,
                                const byte_views& bytes);

/// As publish_file(), by way of a temporary file ".album-dl-PID-N.part" in `folder` that
/// is moved to `path` only when nothing is there. The temporary file is removed on every
/// failure, and when the process is told to end while it writes; only a process killed
/// outright, or a machine that stops, can leave it behind, for sweep_leftovers().
[[nodiscard]] bool publish_file_by_rename(const std::string& folder, const std::string& path,
                                          const byte_views& bytes);

/// False when `folder` lies on a file system where publish_file() never leaves a
/// temporary file behind, so that sweep_leftovers() has nothing to find there.
[[nodiscard]] bool may_hold_temporaries(const std::string& folder);

/// Removes from `folder` the temporary files that writers stopped outright left there:
/// those that no live process holds. Anything else, and a folder that cannot be read, is
/// left as it is.
void sweep_leftovers(const std::string& folder);

/// Whether `name` has the form of the temporary files of publish_file_by_rename().
[[nodiscard]] bool is_temporary_name(std::string_view name);

/// A pattern of the system's folder search that finds every temporary file in `folder`
/// (and names of other forms too, which is_temporary_name() then tells apart).
[[nodiscard]] std::string temporary_pattern(const std::string& folder);

/// What became of one attempt to create a file under a given name.
enum class creation { made, name_taken, failed };

/// Creates a temporary file of process `process` in `folder`: `create` is handed names of
/// the form "folder/.album-dl-PID-N.part", N drawn at random, and makes the file at one
/// without replacing anything. Names are tried until `create` makes one or fails for
/// another reason than a name taken, at most temporary_name_attempts. The name of the
/// file made, or nullopt.
[[nodiscard]] std::optional<std::string> create_under_temporary_name(
    const std::string& folder, unsigned long process,
    const std::function<creation(const std::string& name)>& create);

}  // namespace store
