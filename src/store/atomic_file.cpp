#include "atomic_file.h"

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

// An open file descriptor, closed when it goes unless close() was called.
class file_descriptor {
 public:
  explicit file_descriptor(int fd) : fd_(fd) {}
  ~file_descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  file_descriptor(const file_descriptor&) = delete;
  file_descriptor& operator=(const file_descriptor&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  /// Closes the descriptor; false, with `error` set, when the close failed.
  [[nodiscard]] bool close(int& error) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) == 0) return true;
    error = errno;
    return false;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes, int& error) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), std::min(bytes.size(), write_piece));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that takes nothing would be asked again for ever; count it as no space.
      error = written < 0 ? errno : ENOSPC;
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
  int opened = -1;
  for (int attempt = 0; attempt < 16 && opened < 0; ++attempt) {
    temporary = folder + "/.album-dl-" + std::to_string(::getpid()) + "-" +
                std::to_string(random() % 1000000000) + ".part";
    opened = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (opened < 0 && errno != EEXIST) break;
  }
  if (opened < 0) {
    error = errno;
    return false;
  }
  file_descriptor file(opened);
  bool written = write_all(file.get(), bytes, error);
  int close_error = 0;
  if (!file.close(close_error) && written) {
    error = close_error;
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
  const int opened = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (opened < 0) {
    error = errno;
    // These say the file system (or the kernel) has no unnamed files.
    if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL) {
      return publish_file_by_rename(folder, path, bytes, error);
    }
    return false;
  }
  file_descriptor file(opened);
  if (!write_all(file.get(), bytes, error)) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(file.get());
  // linkat never replaces: an entry that appeared at `path` meanwhile gives EEXIST. An
  // unnamed file is gone once closed, so the close is checked after the link; a failed
  // one leaves the file in place, as any failed write may.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return file.close(error);
  }
  error = errno;
  if (error == ENOENT && ::access("/proc/self/fd", X_OK) != 0) {
    return publish_file_by_rename(folder, path, bytes, error);
  }
  return false;
}

}  // namespace store
