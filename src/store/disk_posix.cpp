#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include "disk.h"
#include "termination.h"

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
  /// Closes the descriptor; false when the close failed.
  [[nodiscard]] bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool write_all(int fd, const byte_views& pieces) {
  for (std::string_view bytes : pieces.pieces) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd, bytes.data(), std::min(bytes.size(), write_piece));
      if (written < 0 && errno == EINTR) continue;
      // A write that takes nothing would be asked again for ever: it fails as no space.
      if (written <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  return true;
}

// Makes the file's data durable. Without it a machine that stops soon after the file is
// linked into place can leave its name pointing at nothing or at part of its bytes: ext4
// commits the link before it allocates the blocks it delays. A file system that cannot
// sync a file (EINVAL) has nothing better to give.
bool sync_data(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno == EINVAL) return true;
    if (errno != EINTR) return false;
  }
  return true;
}

// The temporary file this process is writing, so that an ending signal removes it. The
// name is copied in before the flag is set, and the flag cleared before the name changes.
char pending_temporary[PATH_MAX];
volatile std::sig_atomic_t temporary_pending = 0;

void remove_pending_temporary() {
  if (temporary_pending) ::unlink(pending_temporary);
}

// Announces `path` as the temporary file in hand; false when the name is too long to
// keep, which open() would refuse as well.
bool announce_temporary(const std::string& path) {
  termination::on_termination(remove_pending_temporary);
  if (path.size() >= sizeof pending_temporary) return false;
  temporary_pending = 0;
  std::memcpy(pending_temporary, path.c_str(), path.size() + 1);
  temporary_pending = 1;
  return true;
}

// An unnamed file is linked into place through its /proc/self/fd entry, which a chroot or
// a container without /proc lacks; pictures then take temporary names.
bool links_unnamed_files() {
  static const bool linkable = ::access("/proc/self/fd", X_OK) == 0;
  return linkable;
}

}  // namespace

// Asked once per post folder, so that a resumed run reads no folder on the file systems
// that always have unnamed files; bench/README.md gives what reading every one cost. Where
// this process cannot make or link an unnamed file there (no /proc/self/fd, as in a chroot
// or a container without /proc; O_TMPFILE refused), its pictures, and a killed run's, took
// temporary names, so the folder is swept.
bool may_hold_temporaries(const std::string& folder) {
  if (!links_unnamed_files()) return true;
  struct statfs status {};
  if (::statfs(folder.c_str(), &status) != 0) return true;
  switch (static_cast<unsigned long>(status.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
      break;
    default:
      return true;
  }
  const file_descriptor probe(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  return probe.get() < 0;
}

// A process killed outright (SIGKILL, a power cut) leaves its temporary file behind. The
// file's lock tells a leftover from one that a live run is still writing: the writer holds
// it from creation to publication, and the kernel lets it go when the writer dies.
void sweep_leftovers(const std::string& folder) {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!is_temporary_name(entry->d_name)) continue;
    const file_descriptor file(::openat(::dirfd(listing.get()), entry->d_name,
                                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0 || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat status {};
    if (::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode)) {
      ::unlinkat(::dirfd(listing.get()), entry->d_name, 0);
    }
  }
}

// Only the temporary name can ever hold a short file: a process killed meanwhile leaves it
// there, never at the picture's path.
bool publish_file_by_rename(const std::string& folder, const std::string& path,
                            const byte_views& bytes) {
  int opened = -1;
  const std::optional<std::string> made = create_under_temporary_name(
      folder, static_cast<unsigned long>(::getpid()), [&opened](const std::string& name) {
        if (!announce_temporary(name)) return creation::failed;
        opened = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (opened >= 0) return creation::made;
        return errno == EEXIST ? creation::name_taken : creation::failed;
      });
  struct forget_temporary {
    ~forget_temporary() { temporary_pending = 0; }
  } forget;
  if (!made) return false;
  const std::string& temporary = *made;
  file_descriptor file(opened);
  // Held on a descriptor of its own until the file is published or removed, beyond the
  // writer's close: sweep_leftovers() leaves a locked file alone. Where the
  // file system has no locks, a concurrent run's sweep could take the file, and this
  // write would then fail, never tear.
  const file_descriptor lock(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC));
  if (lock.get() >= 0) (void)::flock(lock.get(), LOCK_EX | LOCK_NB);
  const bool written = write_all(file.get(), bytes) && sync_data(file.get()) && file.close();
  if (written) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    // A file system without RENAME_NOREPLACE: a hard link refuses to replace as well.
    if ((errno == EINVAL || errno == ENOSYS) && ::link(temporary.c_str(), path.c_str()) == 0) {
      ::unlink(temporary.c_str());
      return true;
    }
  }
  ::unlink(temporary.c_str());
  return false;
}

bool publish_file(const std::string& folder, const std::string& path, const byte_views& bytes) {
  if (!links_unnamed_files()) return publish_file_by_rename(folder, path, bytes);
  const int opened = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (opened < 0) {
    // These say the file system (or the kernel) has no unnamed files.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      return publish_file_by_rename(folder, path, bytes);
    }
    return false;
  }
  file_descriptor file(opened);
  if (!write_all(file.get(), bytes) || !sync_data(file.get())) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(file.get());
  // linkat never replaces: an entry that appeared at `path` meanwhile gives EEXIST. An
  // unnamed file is gone once closed, so the close is checked after the link; a failed
  // one leaves the file in place, as any failed write may.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return file.close();
  }
  return false;
}

folder_attempt make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return {folder_attempt::outcome::made, {}};
  const int error = errno;
  if (error == EEXIST) return {folder_attempt::outcome::exists, std::strerror(error)};
  return {folder_attempt::outcome::failed, std::strerror(error)};
}

bool entry_exists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

bool is_folder(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

const char* system_name_problem(std::string_view) { return nullptr; }

}  // namespace store
