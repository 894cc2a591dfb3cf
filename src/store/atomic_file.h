// Publishing a file whole: it appears under its name complete, or not at all.
#pragma once

#include <string>
#include <string_view>

namespace store {

/// Writes `bytes` to a file that appears at `path` only once every byte is written and
/// closed, and never over an entry that is already there. The file is written unnamed
/// (O_TMPFILE) in `folder` and linked into place; where the file system cannot do that, it
/// is written under a temporary name in `folder` and moved into place without replacing.
/// On a failure false comes back and `error` holds the errno value of the failing step;
/// nothing is left at `path`, except when the unnamed file's close fails after its link.
[[nodiscard]] bool publish_file(const std::string& folder, const std::string& path,
                                std::string_view bytes, int& error);

/// The way publish_file() takes where unnamed files are not available: the file is
/// written under a temporary name in `folder`, closed, and moved to `path` only when
/// nothing is there. The temporary file is removed on every failure, and by SIGINT,
/// SIGTERM and SIGHUP (see termination.h) while it is written.
[[nodiscard]] bool publish_file_by_rename(const std::string& folder, const std::string& path,
                                          std::string_view bytes, int& error);

/// False when `folder` lies on a file system known to have unnamed files (ext4, xfs,
/// btrfs, tmpfs, f2fs), where publish_file() never writes under a temporary name.
[[nodiscard]] bool may_hold_temporaries(const std::string& folder);

/// Removes the temporary files that publish_file_by_rename() left in `folder` when its
/// process was killed outright: the files named ".album-dl-PID-N.part" that no live process
/// holds locked. Anything else in the folder, and a folder that cannot be read, is left
/// as it is.
void remove_leftover_temporaries(const std::string& folder);

}  // namespace store
