// Kills album-dl the moment a temporary file of a picture appears in the album, seen
// through inotify: on Windows the file is marked for deletion in the call that creates it,
// so no kill leaves it behind; on POSIX a file system without unnamed files (NTFS through
// ntfs-3g) may keep the one being written, and the next run removes it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "run_in_pty.h"
#include "service_fixture.h"

namespace fs = std::filesystem;
using namespace album_test;

namespace {

/// Watches a folder and every folder made below it for new entries.
class creation_watch {
 public:
  explicit creation_watch(const fs::path& root) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("inotify_init1 failed");
    watch(root);
  }
  ~creation_watch() { ::close(fd_); }
  creation_watch(const creation_watch&) = delete;
  creation_watch& operator=(const creation_watch&) = delete;

  /// Reads the events so far; true when a temporary file of the program was made.
  bool temporary_file_made() {
    alignas(inotify_event) char buffer[64 * 1024];
    bool made = false;
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return made;
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        const std::string name = event->len > 0 ? event->name : "";
        if ((event->mask & IN_ISDIR) != 0) {
          watch(folders_.at(event->wd) / name);
        } else if (name.starts_with(".album-dl-")) {
          made = true;
        }
        at += sizeof(inotify_event) + event->len;
      }
    }
  }

 private:
  void watch(const fs::path& folder) {
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    if (wd >= 0) folders_[wd] = folder;
    // Folders made before the watch was in place are watched too.
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ignored)) {
      if (entry.is_directory(ignored) && !watched(entry.path())) watch(entry.path());
    }
  }
  bool watched(const fs::path& folder) const {
    for (const auto& [wd, path] : folders_) {
      if (path == folder) return true;
    }
    return false;
  }

  int fd_;
  std::map<int, fs::path> folders_;
};

/// The temporary files of the program below `root`.
std::vector<std::string> temporary_files(const fs::path& root) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root, ignored)) {
    if (entry.path().filename().string().starts_with(".album-dl-")) {
      found.push_back(entry.path().lexically_relative(root).string());
    }
  }
  return found;
}

class killed_while_publishing : public service_test {};

TEST_F(killed_while_publishing, a_kill_as_a_temporary_file_appears_leaves_no_short_picture) {
  std::mt19937_64 random(3);
  serve_owner("Ann");
  tree expected{{"Ann", "/"}};
  std::vector<post> posts;
  for (int p = 0; p < 6; ++p) {
    post item{"post " + std::to_string(p), {}};
    expected["Ann/" + item.description] = "/";
    for (int n = 0; n < 4; ++n) {
      const std::string name = std::to_string(p) + "-" + std::to_string(n) + ".jpg";
      std::string bytes = picture_bytes(512 * 1024, random);
      item.img_srcs.push_back(serve_picture("/" + name, bytes));
      expected["Ann/" + item.description + "/" + name] = std::move(bytes);
    }
    posts.push_back(std::move(item));
  }
  serve_listing(0, listing_json(posts));
  serve_end(1);
  const fs::path work = make_folder("work");

  int kills = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    creation_watch watch(work);
    child_process child(launch(work), {});
    bool killed = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (child.run_for(std::chrono::milliseconds(2)) &&
           std::chrono::steady_clock::now() < give_up) {
      if (watch.temporary_file_made()) {
        child.send(SIGKILL);
        killed = true;
        break;
      }
    }
    const program_result result = child.finish();
    SCOPED_TRACE("run " + std::to_string(attempt + 1) + ": " + describe(result));
    if (!killed) {
      // On a file system with unnamed files no temporary file ever shows: the run ends.
      EXPECT_EQ(result.status, 0);
      break;
    }
    ++kills;
    EXPECT_EQ(result.status, 128 + SIGKILL);
    if (windows_program) {
      // The system deletes the marked file once the killed process's handles are gone,
      // which Wine's server does a moment after the process ends.
      const auto wait_until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!temporary_files(work).empty() && std::chrono::steady_clock::now() < wait_until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_EQ(temporary_files(work), std::vector<std::string>{});
    }
    // Whatever stands at a picture's path is the whole picture.
    for (const auto& [path, bytes] : tree_of(work)) {
      if (fs::path(path).filename().string().starts_with(".album-dl-")) continue;
      ASSERT_EQ(expected.count(path), 1u) << path;
      EXPECT_TRUE(bytes == expected.at(path)) << path;
    }
  }

  const program_result last = run_with_console(launch(work), {});
  SCOPED_TRACE("the final run: " + describe(last));
  EXPECT_EQ(last.status, 0);
  EXPECT_EQ(tree_difference(expected, tree_of(work)), "");
  std::printf("[ figures  ] %d kills as a temporary file appeared\n", kills);
}

}  // namespace
