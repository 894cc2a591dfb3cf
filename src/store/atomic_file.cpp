#include "store/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

namespace store {
namespace {

// Large writes go in pieces: one write of many megabytes costs the kernel more than the
// same bytes in pieces that fit its caches.
constexpr std::size_t write_piece = 256 * 1024;

bool write_all(int fd, std::string_view bytes, int& error) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), std::min(bytes.size(), write_piece));
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

// Only the temporary name can ever hold a short file: a process killed meanwhile leaves it
// there, never at the picture's path.
bool publish_file_by_rename(const std::string& folder, const std::string& path,
                            std::string_view bytes, int& error) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = folder + "/.album-dl-" + std::to_string(::getpid()) + "-" +
                std::to_string(random() % 1000000000) + ".part";
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = errno;
    return false;
  }
  bool written = write_all(fd, bytes, error);
  if (::close(fd) != 0 && written) {
    error = errno;
    written = false;
  }
  if (written) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    error = errno;
    // A file system without RENAME_NOREPLACE: a hard link refuses to replace as well.
    if (error == EINVAL || error == ENOSYS) {
      if (::link(temporary.c_str(), path.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return true;
      }
      error = errno;
    }
  }
  ::unlink(temporary.c_str());
  return false;
}

bool publish_file(const std::string& folder, const std::string& path, std::string_view bytes,
                  int& error) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = errno;
    // These say the file system (or the kernel) has no unnamed files.
    if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL) {
      return publish_file_by_rename(folder, path, bytes, error);
    }
    return false;
  }
  if (!write_all(fd, bytes, error)) {
    ::close(fd);
    return false;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // linkat never replaces: an entry that appeared at `path` meanwhile gives EEXIST.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    ::close(fd);
    return true;
  }
  error = errno;
  const bool no_proc = error == ENOENT && ::access("/proc/self/fd", X_OK) != 0;
  ::close(fd);
  if (no_proc) return publish_file_by_rename(folder, path, bytes, error);
  return false;
}

}  // namespace store
