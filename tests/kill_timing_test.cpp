// Kills album-dl at the moments that matter for a picture's file, and checks that whatever
// stands at a picture's path afterwards is the whole picture, and that a final run
// completes the album:
// - as a temporary file of a picture appears, seen through inotify, where pictures are
//   written under a temporary name (the Windows exe, NTFS through ntfs-3g);
// - on the write of a picture's bytes and on the sync that makes them durable, through
//   strace's fault injection, wherever pictures are written unnamed (ext4, tmpfs) and so
//   no temporary name ever shows.
// strace also shows the order of each picture's sync and the call that gives it its name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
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

  /// Reads the events so far; how many temporary files of the program were made.
  int temporary_files_made() {
    alignas(inotify_event) char buffer[64 * 1024];
    int made = 0;
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return made;
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        const std::string name = event->len > 0 ? event->name : "";
        if ((event->mask & IN_ISDIR) != 0) {
          watch(folders_.at(event->wd) / name);
        } else if (name.starts_with(".album-dl-")) {
          ++made;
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

// Six posts of four pictures of 512 KiB: each picture goes to disk in more than one write.
class album_of_24 : public service_test {
 protected:
  album_of_24() {
    std::mt19937_64 random(3);
    serve_owner("Ann");
    expected_ = {{"Ann", "/"}};
    std::vector<post> posts;
    for (int p = 0; p < 6; ++p) {
      post item{"post " + std::to_string(p), {}};
      expected_["Ann/" + item.description] = "/";
      for (int n = 0; n < 4; ++n) {
        const std::string name = std::to_string(p) + "-" + std::to_string(n) + ".jpg";
        std::string bytes = picture_bytes(512 * 1024, random);
        item.img_srcs.push_back(serve_picture("/" + name, bytes));
        const std::string path = "Ann/" + item.description + "/" + name;
        pictures_.push_back(path);
        expected_[path] = std::move(bytes);
      }
      posts.push_back(std::move(item));
    }
    serve_listing(0, listing_json(posts));
    serve_end(1);
  }

  /// Whatever stands at a picture's path in `work` is the whole picture, and nothing else
  /// is there but the folders and, where `temporaries_allowed`, temporary files. Returns
  /// how many pictures are there.
  std::size_t check_whole(const fs::path& work, bool temporaries_allowed) {
    std::size_t pictures = 0;
    for (const auto& [path, bytes] : tree_of(work)) {
      if (fs::path(path).filename().string().starts_with(".album-dl-")) {
        EXPECT_TRUE(temporaries_allowed) << path;
        continue;
      }
      EXPECT_EQ(expected_.count(path), 1u) << path;
      if (expected_.count(path) == 0) continue;
      EXPECT_TRUE(bytes == expected_.at(path)) << path << " is not the whole picture";
      if (bytes != "/") ++pictures;
    }
    return pictures;
  }

  /// A last run completes the album.
  void check_final_run(const fs::path& work) {
    const program_result last = run_with_console(launch(work), {});
    SCOPED_TRACE("the final run: " + describe(last));
    EXPECT_EQ(last.status, 0);
    EXPECT_EQ(tree_difference(expected_, tree_of(work)), "");
  }

  tree expected_;
  std::vector<std::string> pictures_;  ///< in the order they are fetched
};

/// True when `folder` takes unnamed files (O_TMPFILE), which album-dl then writes its
/// pictures as, so that no temporary name ever appears there.
bool takes_unnamed_files(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

class killed_while_publishing : public album_of_24 {};

// Where pictures go through temporary names, run after run is killed as its k-th temporary
// file appears (k from 1 to 4, so that the kills land at different pictures), and every run
// must be killed so. Where they are written unnamed, no temporary file may appear at all.
TEST_F(killed_while_publishing, a_kill_as_a_temporary_file_appears_leaves_no_short_picture) {
  const fs::path work = make_folder("work");
  const bool named = windows_program || !takes_unnamed_files(work);
  std::printf("[ figures  ] pictures are written %s here\n",
              named ? "under temporary names" : "unnamed");

  int kills = 0;
  for (int attempt = 0; attempt < (named ? 8 : 1); ++attempt) {
    creation_watch watch(work);
    child_process child(launch(work), {});
    const int kill_at = attempt % 4 + 1;
    int seen = 0;
    const bool killed = child.run_until(
        [&] {
          seen += watch.temporary_files_made();
          return named && seen >= kill_at;
        },
        std::chrono::milliseconds(2));
    if (killed) child.send(SIGKILL);
    seen += watch.temporary_files_made();
    const program_result result = child.finish();
    SCOPED_TRACE("run " + std::to_string(attempt + 1) + ": " + describe(result));
    if (!named) {
      EXPECT_EQ(seen, 0) << "a temporary file appeared where pictures are written unnamed";
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(check_whole(work, false), pictures_.size());
      break;
    }
    ASSERT_TRUE(killed) << "no kill: " << seen << " temporary files appeared in 60 s";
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
    check_whole(work, true);
  }
  check_final_run(work);
  std::printf("[ figures  ] %d kills as a temporary file appeared\n", kills);
}

// ---------------------------------------------------------------------------------------
// strace stops album-dl inside the calls themselves. These run where album-dl is a Linux
// process: under Wine the link that names a file is made by Wine's server, another
// process, and the exe's writes are mixed with Wine's own.

constexpr const char* strace_program = "/usr/bin/strace";

/// One call of the program's, as `strace -y` logged it.
struct traced_call {
  std::string pid;         ///< the thread that made it
  std::string name;        ///< fdatasync, write, linkat, renameat2, link
  std::string line;        ///< the whole line, for failure messages
  int fd = -1;             ///< the file written or synced, or the one linkat names
  std::string file;        ///< the path strace gives for that descriptor
  std::string target;      ///< where linkat, renameat2 or link puts a name
  std::string source;      ///< what renameat2 or link names anew
  bool succeeded = false;  ///< it returned 0
  bool killed = false;     ///< the call that a SIGKILL ended
};

/// The calls in a log of `strace -f -y -o LOG`, in order.
std::vector<traced_call> read_trace(const fs::path& log) {
  static const std::regex call(R"(^\d+ +(\w+)\((\d+)<([^>]*)>)");
  static const std::regex link_call(
      R"re(^\d+ +(linkat|renameat2|link)\((?:[^,]*, )?"([^"]*)", (?:[^,]*, )?"([^"]*)")re");
  std::vector<traced_call> calls;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    traced_call c;
    c.line = line;
    c.pid = line.substr(0, line.find(' '));
    c.succeeded = line.ends_with(" = 0");
    if (std::regex_search(line, m, link_call)) {
      c.name = m[1];
      c.source = m[2];
      c.target = m[3];
      if (c.source.starts_with("/proc/self/fd/")) c.fd = std::stoi(c.source.substr(14));
    } else if (std::regex_search(line, m, call)) {
      c.name = m[1];
      c.fd = std::stoi(m[2]);
      c.file = m[3];
    } else {
      if (line.find("+++ killed by SIGKILL") != std::string::npos && !calls.empty()) {
        calls.back().killed = true;
      }
      continue;
    }
    // Failed calls and ones the kill ended still count: the kill lands in the call.
    calls.push_back(std::move(c));
  }
  return calls;
}

/// Runs album-dl in `work` under strace with `options`, logging to `log`.
program_result run_traced(const program_run& album_dl, const fs::path& log,
                          std::vector<std::string> options) {
  program_run traced = album_dl;
  traced.program = strace_program;
  traced.arguments = {"-f", "-qq", "-y", "-o", log.string()};
  traced.arguments.insert(traced.arguments.end(), options.begin(), options.end());
  traced.arguments.push_back(album_dl.program.string());
  // LeakSanitizer cannot run under ptrace and would end a sanitized build's run at once.
  traced.environment["ASAN_OPTIONS"] = "detect_leaks=0";
  return run_program(traced);
}

/// True when the call wrote or synced a picture's file: an unnamed one (strace gives it as
/// "FOLDER/#INODE" and "(deleted)") or a temporary one.
bool is_picture_file(const traced_call& c) {
  const std::string name = fs::path(c.file).filename().string();
  return (name.starts_with("#") && c.line.find(">(deleted)") != std::string::npos) ||
         name.starts_with(".album-dl-");
}

class publish_order : public album_of_24 {};

// Each picture's data is synced on the descriptor it was written through, and only then
// does its name appear: the call that names it follows that sync directly.
TEST_F(publish_order, each_picture_is_synced_before_its_name_appears) {
  ASSERT_TRUE(fs::exists(strace_program)) << "strace is missing (tools/install-deps.sh build)";
  const fs::path work = make_folder("work");
  const fs::path log = root() / "order.log";
  const program_result result =
      run_traced(launch(work), log, {"-e", "trace=fdatasync,linkat,renameat2,link"});
  SCOPED_TRACE(describe(result));
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(tree_difference(expected_, tree_of(work)), "");

  const std::vector<traced_call> calls = read_trace(log);
  std::vector<std::string> named;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const traced_call& c = calls[i];
    // A renameat2 that the file system refuses (EINVAL) is followed by a link.
    if (c.name == "fdatasync" || !c.succeeded) continue;
    SCOPED_TRACE(c.line);
    named.push_back(fs::path(c.target).lexically_normal().string());
    std::size_t before = i;
    while (before > 0 && calls[before - 1].name != "fdatasync" && !calls[before - 1].succeeded) {
      --before;
    }
    ASSERT_GT(before, 0u) << "named before any sync";
    const traced_call& sync = calls[before - 1];
    EXPECT_EQ(sync.name, "fdatasync") << "the call before it: " << sync.line;
    if (c.name == "linkat") {
      EXPECT_EQ(sync.fd, c.fd) << "synced another descriptor: " << sync.line;
    } else {
      EXPECT_TRUE(sync.file.ends_with(fs::path(c.source).filename().string()))
          << "synced another file: " << sync.line;
    }
  }
  EXPECT_EQ(named, pictures_);
  std::printf("[ figures  ] the calls of the first picture: %s | %s\n",
              calls.size() > 1 ? calls[0].line.c_str() : "",
              calls.size() > 1 ? calls[1].line.c_str() : "");
}

class killed_in_a_call : public album_of_24 {};

// A run killed as it enters the sync of its n-th picture, or one of that picture's writes,
// leaves the pictures before it whole and nothing at that picture's path; the kill must
// land, and a final run completes the album.
TEST_F(killed_in_a_call, a_kill_in_a_pictures_write_or_sync_leaves_no_short_picture) {
  ASSERT_TRUE(fs::exists(strace_program)) << "strace is missing (tools/install-deps.sh build)";
  // A run that is not killed shows which writes carry picture bytes.
  const fs::path dry = make_folder("dry");
  const fs::path dry_log = root() / "dry.log";
  ASSERT_EQ(run_traced(launch(dry), dry_log, {"-e", "trace=write,fdatasync"}).status, 0);
  // strace counts the calls of each thread apart: only those of the thread that writes
  // the pictures count here.
  const std::vector<traced_call> dry_calls = read_trace(dry_log);
  std::string writer;
  for (const traced_call& c : dry_calls) {
    if (c.name == "fdatasync") {
      writer = c.pid;
      break;
    }
  }
  std::vector<std::pair<int, std::size_t>> write_of_picture;  ///< (write number, picture)
  std::size_t writes = 0;
  std::size_t syncs = 0;
  for (const traced_call& c : dry_calls) {
    if (c.pid != writer) continue;
    if (c.name == "fdatasync") ++syncs;
    if (c.name != "write") continue;
    ++writes;
    if (is_picture_file(c)) write_of_picture.emplace_back(static_cast<int>(writes), syncs);
  }
  ASSERT_EQ(syncs, pictures_.size());
  ASSERT_GE(write_of_picture.size(), 2 * pictures_.size()) << "each picture takes two writes";

  struct kill_case {
    std::string call;
    int when;             ///< strace's count of that call
    std::size_t picture;  ///< the picture in hand, from 0
  };
  std::vector<kill_case> kills;
  for (const std::size_t picture : {0u, 9u, 23u}) {
    kills.push_back({"fdatasync", static_cast<int>(picture) + 1, picture});
  }
  // The first write of the first picture, a later one of a middle picture, the last.
  for (const std::size_t index :
       {std::size_t{0}, write_of_picture.size() / 2 + 1, write_of_picture.size() - 1}) {
    kills.push_back({"write", write_of_picture[index].first, write_of_picture[index].second});
  }

  for (const kill_case& k : kills) {
    const std::string label = k.call + " " + std::to_string(k.when);
    SCOPED_TRACE("killed on " + label);
    const fs::path work = make_folder("work-" + k.call + "-" + std::to_string(k.when));
    const fs::path log = root() / ("kill-" + k.call + "-" + std::to_string(k.when) + ".log");
    const program_result result =
        run_traced(launch(work), log,
                   {"-e", "trace=" + k.call, "-e",
                    "inject=" + k.call + ":signal=KILL:when=" + std::to_string(k.when)});
    SCOPED_TRACE(describe(result));
    EXPECT_EQ(result.status, 128 + SIGKILL);
    const std::vector<traced_call> calls = read_trace(log);
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(calls.back().killed);
    EXPECT_TRUE(is_picture_file(calls.back())) << "the kill landed in " << calls.back().line;
    EXPECT_EQ(check_whole(work, !takes_unnamed_files(work)), k.picture);
    EXPECT_FALSE(fs::exists(work / pictures_[k.picture]));
    check_final_run(work);
  }
}

}  // namespace
