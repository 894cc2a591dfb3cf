// Runs the built album-dl against the stand-in service and breaks things around it: the
// process killed at random moments, transfers cut or stalled, a full disk, entries in the
// way of its folders. Whatever happens, every picture on disk must be whole and
// byte-identical to its source, nothing stray may be left, and a later run must fetch
// exactly what is missing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "body_encoder.h"
#include "child_process.h"
#include "connect_proxy.h"
#include "raw_server.h"
#include "service_fixture.h"

namespace fs = std::filesystem;
using namespace album_test;
using namespace std::string_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

constexpr std::size_t kib = 1024;
constexpr std::size_t mib = 1024 * kib;

/// The requests of `log` whose connection also carried its last request. A run that was
/// killed may have sent a request that the server logs only after the log was cleared for
/// the next run; it came over the killed run's own connection.
std::vector<std::string> requests_of_last_connection(
    const std::vector<standin::request_record>& log) {
  std::vector<std::string> lines;
  if (log.empty()) return lines;
  for (const standin::request_record& r : log) {
    if (r.remote_port == log.back().remote_port) lines.push_back(r.method + " " + r.target);
  }
  return lines;
}

// ---------------------------------------------------------------------------------------
// Killed again and again, then run to the end.

struct album_picture {
  std::string target;  ///< request target
  std::string path;    ///< relative to the working folder
  int page = 0;
};

class killed_runs : public service_test {
 protected:
  static constexpr int post_count = 120;
  static constexpr int posts_per_page = 50;
  static constexpr int page_count = (post_count + posts_per_page - 1) / posts_per_page;
  // One picture in this many is big, and paced so that its transfer takes a good part of
  // the time a run gets before it is killed: 3 to 6 MiB take 0.19 to 0.375 s.
  static constexpr int big_every = 25;
  static constexpr std::size_t big_pace = 16 * mib;

  /// 120 posts over three listing pages, 300 pictures: mostly 1 to 64 KiB, every 25th one
  /// 3 to 6 MiB and paced; contents pseudo-random from a fixed seed.
  void serve_album() {
    std::mt19937_64 random(20260401);
    serve_owner("Ann");
    expected_["Ann"] = "/";
    std::vector<std::vector<post>> pages(page_count);
    int number = 0;
    for (int p = 0; p < post_count; ++p) {
      const int page = p / posts_per_page;
      post item{"post " + std::to_string(p) + " 相册", {}};
      descriptions_.push_back(item.description);
      expected_["Ann/" + item.description] = "/";
      const int pictures = p % 2 == 0 ? 3 : 2;
      for (int i = 0; i < pictures; ++i, ++number) {
        const bool big = number % big_every == big_every / 2;
        const std::size_t size = big ? 3 * mib + random() % (3 * mib) : kib + random() % (63 * kib);
        const std::string name = "p" + std::to_string(p) + "_" + std::to_string(i) + ".jpg";
        const std::string target = "/pics/" + name;
        const std::string path = "Ann/" + item.description + "/" + name;
        std::string bytes = picture_bytes(size, random);
        item.img_srcs.push_back(serve_picture(target, bytes, big ? big_pace : 0));
        expected_[path] = std::move(bytes);
        album_.push_back({target, path, page});
      }
      pages[page].push_back(std::move(item));
    }
    for (int page = 0; page < page_count; ++page) serve_listing(page, listing_json(pages[page]));
    serve_end(page_count);
  }

  /// What is on disk must be part of the album, byte for byte. A run killed outright on a
  /// file system without unnamed files may leave the temporary file of the picture it was
  /// writing, never anything at a picture's path; the next complete run removes it.
  void expect_part_of_album(const fs::path& work, const std::string& when) {
    tree actual = tree_of(work);
    std::erase_if(actual, [this](const auto& entry) {
      const bool temporary = fs::path(entry.first).filename().string().starts_with(".album-dl-");
      leftovers_seen_ += temporary ? 1 : 0;
      return temporary;
    });
    tree expected_part;
    for (const auto& [path, value] : actual) {
      const auto found = expected_.find(path);
      if (found != expected_.end()) expected_part[path] = found->second;
    }
    const std::string difference = tree_difference(expected_part, actual);
    EXPECT_EQ(difference, "") << when;
  }

  [[nodiscard]] std::vector<const album_picture*> missing_pictures(const fs::path& work) const {
    std::vector<const album_picture*> missing;
    for (const album_picture& picture : album_) {
      std::error_code ignored;
      if (!fs::exists(fs::symlink_status(work / picture.path, ignored)))
        missing.push_back(&picture);
    }
    return missing;
  }

  tree expected_;
  std::vector<std::string> descriptions_;
  std::vector<album_picture> album_;
  int leftovers_seen_ = 0;  ///< temporary files found after kills, summed over the runs
};

/// The seed of the kill moments: ALBUM_DL_KILL_SEED when set, so that a failure can be
/// replayed, and a new one each run otherwise.
unsigned kill_seed() {
  if (const char* given = std::getenv("ALBUM_DL_KILL_SEED")) {
    return static_cast<unsigned>(std::strtoul(given, nullptr, 10));
  }
  return std::random_device()();
}

/// The signal that ends run `attempt`: mostly SIGKILL, which no handler sees; now and then
/// SIGTERM or SIGHUP, whose handler removes the temporary file being written.
int ending_signal(int attempt) {
  if (attempt % 7 == 3) return SIGTERM;
  if (attempt % 11 == 5) return SIGHUP;
  return SIGKILL;
}

/// How a run that `signal_number` ended is seen to end. Under Wine, SIGINT is Ctrl-C to
/// the exe, which ends with STATUS_CONTROL_C_EXIT; a POSIX parent sees its low byte.
int status_after(int signal_number) {
  if (windows_program && signal_number == SIGINT) return 0xC000013A & 0xFF;
  return 128 + signal_number;
}

// The folder the album is written to comes from TMPDIR: pointed at another file system
// (tests/ntfs_kill_test.sh mounts NTFS through ntfs-3g, which has no unnamed files), the
// same kills must leave nothing behind there either.
TEST_F(killed_runs, every_picture_arrives_whole_after_thirty_kills_and_a_final_run) {
  serve_album();
  const fs::path work = make_folder("work");
  const unsigned seed = kill_seed();
  SCOPED_TRACE("ALBUM_DL_KILL_SEED=" + std::to_string(seed) + " replays these kill moments");
  std::mt19937 random(seed);
  // Long enough for a big picture to arrive now and then, so that runs do not all die at
  // the same picture; too short for the album to be done before the final run.
  std::uniform_int_distribution<int> delay_ms(20, 500);
  constexpr int attempts = 30;
  // One of the runs is interrupted instead, once its progress line is on a terminal, so
  // that the handler that erases the line runs too.
  constexpr int interrupted_attempt = 9;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(4);

  int kills = 0;
  int interrupts = 0;
  int ended_alone = 0;
  int wine_clients_lost = 0;
  for (int attempt = 0; attempt < attempts && std::chrono::steady_clock::now() < give_up;
       ++attempt) {
    const int signal_number = attempt == interrupted_attempt ? SIGINT : ending_signal(attempt);
    console_setup setup;
    if (signal_number == SIGINT) {
      // Standard output in a file, so that the terminal on standard error gets the progress
      // line.
      setup.out = stream_end::file;
      setup.err = stream_end::terminal;
    }
    server_.clear_requests();
    child_process child(signal_number == SIGINT ? launch_on_xterm(work) : launch(work), setup);
    if (signal_number == SIGINT) {
      child.run_until([&] { return child.collected().err.find("page ") != std::string::npos; },
                      std::chrono::milliseconds(20), std::chrono::seconds(5));
    }
    const bool running = child.run_for(std::chrono::milliseconds(delay_ms(random)));
    if (running) child.send(signal_number);
    const program_result result = child.finish();
    const std::string when = "after run " + std::to_string(attempt + 1) + " (" +
                             (running ? strsignal(signal_number) : "not signalled") +
                             "): " + describe(result);
    if (result.status == status_after(signal_number)) {
      ++kills;
      if (signal_number == SIGINT) {
        ++interrupts;
        // Interrupted, album-dl erases its progress line before it goes, and says how to
        // go on.
        EXPECT_THAT(result.err, HasSubstr("page ")) << when;
        EXPECT_EQ(screen_of(result.err).lines,
                  std::vector<std::string>{"album-dl: interrupted; run again with the UID \"" +
                                           std::string(uid) + "\" to fetch the rest"})
            << when;
      }
    } else if (windows_program && result.status == 1 &&
               result.err.find("wine client error") != std::string::npos) {
      // Wine's own server now and then drops a client while other Wine processes are
      // killed around it ("wine client error:0: recvmsg: Connection reset by peer"), about
      // one run in 150 here: that run of the exe ended in Wine, not in the program. What it
      // left on disk is checked all the same.
      ++wine_clients_lost;
    } else {
      // The signal came after the run had ended by itself.
      EXPECT_EQ(result.status, 0) << when;
      ++ended_alone;
    }
    expect_part_of_album(work, when);
    if (HasFailure()) return;
  }

  const std::vector<const album_picture*> missing = missing_pictures(work);
  std::vector<std::string> expected_requests = {get("/" + std::string(uid))};
  for (int page = 0; page <= page_count; ++page) {
    expected_requests.push_back(get(listing_target(page)));
    for (const album_picture* picture : missing) {
      if (picture->page == page) expected_requests.push_back(get(picture->target));
    }
  }
  std::vector<std::string> lines = descriptions_;
  lines.push_back("下载完毕");

  server_.clear_requests();
  const program_result last = run_with_console(launch(work), {});

  SCOPED_TRACE("the final run: " + describe(last));
  EXPECT_EQ(last.status, 0);
  EXPECT_EQ(last.out, console_lines(lines));
  EXPECT_EQ(last.err, "");
  EXPECT_EQ(requests_of_last_connection(server_.requests()), expected_requests);
  const tree actual = tree_of(work);
  EXPECT_EQ(tree_difference(expected_, actual), "");
  // Where the kills landed depends on the machine's speed, so it is reported below, not
  // checked; a_run_killed_during_a_transfer_leaves_nothing_of_that_picture kills at a
  // known moment.

  std::size_t pictures = 0;
  std::size_t bytes = 0;
  for (const album_picture& picture : album_) {
    const auto found = actual.find(picture.path);
    if (found != actual.end() && found->second == expected_.at(picture.path)) {
      ++pictures;
      bytes += found->second.size();
    }
  }
  RecordProperty("kills", kills);
  RecordProperty("pictures_verified", static_cast<int>(pictures));
  std::printf(
      "[ figures  ] %d kills survived (%d of them by SIGINT); %d runs ended before "
      "their signal; the final run fetched %zu of %zu pictures; %zu pictures and %zu "
      "bytes verified; temporary files seen after kills: %d, after the final run: none; "
      "runs that Wine's server dropped: %d\n",
      kills, interrupts, ended_alone, missing.size(), album_.size(), pictures, bytes,
      leftovers_seen_, wine_clients_lost);
}

// ---------------------------------------------------------------------------------------
// Faults of the service and of the disk, checked on the console, the status and the disk.

/// A small album: page 0 holds post "p" with a.jpg, b.jpg and c.jpg, page 1 post "q" with
/// d.jpg, page 2 is the end text.
class small_album : public service_test {
 protected:
  void SetUp() override {
    work_ = make_folder("work");
    std::mt19937_64 random(42);
    for (const char* name : {"a", "b", "c", "d"}) {
      pictures_["/pics/" + std::string(name) + ".jpg"] = picture_bytes(200 * kib, random);
    }
    serve_owner("Ann");
    serve_listing(0, listing_json({{"p",
                                    {serve_picture("/pics/a.jpg", pictures_["/pics/a.jpg"]),
                                     serve_picture("/pics/b.jpg", pictures_["/pics/b.jpg"]),
                                     serve_picture("/pics/c.jpg", pictures_["/pics/c.jpg"])}}}));
    serve_listing(1,
                  listing_json({{"q", {serve_picture("/pics/d.jpg", pictures_["/pics/d.jpg"])}}}));
    serve_end(2);
  }

  /// The tree holding `entries`: paths ending in ".jpg" are the pictures of the same name
  /// in the post folder, others folders.
  [[nodiscard]] tree album_tree(const std::vector<std::string>& entries) const {
    tree expected;
    for (const std::string& entry : entries) {
      const std::size_t slash = entry.rfind('/');
      const bool picture = entry.size() > 4 && entry.compare(entry.size() - 4, 4, ".jpg") == 0;
      expected[entry] = picture ? pictures_.at("/pics" + entry.substr(slash)) : "/";
    }
    return expected;
  }

  program_result run() {
    server_.clear_requests();
    program_run how = launch(work_);
    how.limit = std::chrono::seconds(100);
    return run_program(how);
  }

  fs::path work_;
  std::map<std::string, std::string> pictures_;
};

struct cut_case {
  std::string name;
  std::string target;  ///< the request whose body the server cuts off halfway
  std::vector<std::string> lines;
  std::vector<std::string> entries;
  std::vector<std::string> requests;
  /// The requests of the next run, once the body comes whole: what is missing only.
  std::vector<std::string> resumed_requests;
};

void PrintTo(const cut_case& c, std::ostream* os) { *os << c.name; }

class cut_transfer : public small_album, public ::testing::WithParamInterface<cut_case> {};

TEST_P(cut_transfer, ends_the_run_leaving_no_partial_entry_and_the_next_run_fetches_the_rest) {
  const cut_case& c = GetParam();
  // The reply as the album serves it, and the same cut off halfway.
  standin::reply whole;
  if (c.target.rfind("/pics/", 0) == 0) {
    whole.content_type = "image/jpeg";
    whole.body = pictures_.at(c.target);
  } else if (c.target == "/" + std::string(uid)) {
    whole.content_type = "text/html; charset=utf-8";
    whole.body = "<html><head><meta name=\"keywords\" content=\"Ann,Ann的相册\"/></head></html>\n";
  } else {
    whole.content_type = "application/json; charset=utf-8";
    whole.body = listing_json({{"q", {base() + "/pics/d.jpg"}}});
  }
  standin::reply cut = whole;
  cut.drop_after = cut.body.size() / 2;
  serve(c.target, cut);

  const program_result result = run();

  {
    SCOPED_TRACE(describe(result));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, console_lines(c.lines));
    EXPECT_THAT(result.err, StartsWith("album-dl: "));
    EXPECT_THAT(result.err, HasSubstr(base() + c.target));
    // Nothing at a cut picture's path, and no temporary file beside it either.
    EXPECT_EQ(tree_difference(album_tree(c.entries), tree_of(work_)), "");
    std::vector<std::string> expected_requests;
    for (const std::string& target : c.requests) expected_requests.push_back(get(target));
    EXPECT_EQ(requests(), expected_requests);
  }

  serve(c.target, whole);
  const program_result again = run();

  SCOPED_TRACE("again: " + describe(again));
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, console_lines({"p", "q", "下载完毕"}));
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(tree_difference(album_tree({"Ann", "Ann/p", "Ann/p/a.jpg", "Ann/p/b.jpg", "Ann/p/c.jpg",
                                        "Ann/q", "Ann/q/d.jpg"}),
                            tree_of(work_)),
            "");
  std::vector<std::string> resumed_requests;
  for (const std::string& target : c.resumed_requests) resumed_requests.push_back(get(target));
  EXPECT_EQ(requests(), resumed_requests);
}

INSTANTIATE_TEST_SUITE_P(
    cases, cut_transfer,
    ::testing::Values(cut_case{"profile_page",
                               "/20260401",
                               {},
                               {},
                               {"/20260401"},
                               {"/20260401", listing_target(0), "/pics/a.jpg", "/pics/b.jpg",
                                "/pics/c.jpg", listing_target(1), "/pics/d.jpg",
                                listing_target(2)}},
                      cut_case{"picture",
                               "/pics/b.jpg",
                               {"p"},
                               {"Ann", "Ann/p", "Ann/p/a.jpg"},
                               {"/20260401", listing_target(0), "/pics/a.jpg", "/pics/b.jpg"},
                               {"/20260401", listing_target(0), "/pics/b.jpg", "/pics/c.jpg",
                                listing_target(1), "/pics/d.jpg", listing_target(2)}},
                      cut_case{"second_listing_page",
                               listing_target(1),
                               {"p"},
                               {"Ann", "Ann/p", "Ann/p/a.jpg", "Ann/p/b.jpg", "Ann/p/c.jpg"},
                               {"/20260401", listing_target(0), "/pics/a.jpg", "/pics/b.jpg",
                                "/pics/c.jpg", listing_target(1)},
                               {"/20260401", listing_target(0), listing_target(1), "/pics/d.jpg",
                                listing_target(2)}}),
    [](const ::testing::TestParamInfo<cut_case>& info) { return info.param.name; });

// Killed while a picture's body comes in: the picture is not on disk under any name, and
// the next run fetches just that picture. Its body is paced so that the kill, sent once
// the service has seen the request, lands during the transfer.
TEST_F(small_album, a_run_killed_during_a_transfer_leaves_nothing_of_that_picture) {
  standin::reply slow;
  slow.content_type = "image/jpeg";
  slow.body = pictures_.at("/pics/b.jpg");
  slow.bytes_per_second = 20 * kib;  // 200 KiB: ten seconds
  serve("/pics/b.jpg", slow);
  server_.clear_requests();

  child_process child(launch(work_));
  const auto seen = [&] {
    for (const standin::request_record& r : server_.requests()) {
      if (r.target == "/pics/b.jpg") return true;
    }
    return false;
  };
  ASSERT_TRUE(child.run_until(seen, std::chrono::milliseconds(10))) << describe(child.collected());
  child.send(SIGKILL);
  const program_result killed = child.finish();

  SCOPED_TRACE("killed: " + describe(killed));
  EXPECT_EQ(killed.status, 128 + SIGKILL);
  EXPECT_EQ(tree_difference(album_tree({"Ann", "Ann/p", "Ann/p/a.jpg"}), tree_of(work_)), "");

  serve_picture("/pics/b.jpg", pictures_.at("/pics/b.jpg"));
  const program_result again = run();
  SCOPED_TRACE("again: " + describe(again));
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, console_lines({"p", "q", "下载完毕"}));
  EXPECT_EQ(requests(),
            (std::vector<std::string>{get("/20260401"), get(listing_target(0)), get("/pics/b.jpg"),
                                      get("/pics/c.jpg"), get(listing_target(1)),
                                      get("/pics/d.jpg"), get(listing_target(2))}));
  EXPECT_EQ(tree_difference(album_tree({"Ann", "Ann/p", "Ann/p/a.jpg", "Ann/p/b.jpg", "Ann/p/c.jpg",
                                        "Ann/q", "Ann/q/d.jpg"}),
                            tree_of(work_)),
            "");
}

// Standard output that cannot be written: the run cannot report what it does, so it ends
// with status 1 and says why on standard error.
TEST_F(small_album, output_that_cannot_be_written_ends_the_run_with_status_1) {
  struct case_ {
    std::string name, script;
  };
  const case_ cases[] = {
      {"a full disk", R"(exec "$0" >/dev/full)"},
      // The reader is gone before the first lines are flushed; pipefail gives album-dl's
      // status.
      {"a closed pipe", R"(set -o pipefail; "$0" | true)"},
  };
  for (const case_& c : cases) {
    program_run how = launch(work_);
    how.arguments = {"-c", c.script, how.program.string()};
    how.program = "/bin/bash";
    const program_result result = run_program(how);
    EXPECT_EQ(result.status, 1) << c.name << ": " << describe(result);
    EXPECT_THAT(result.err, StartsWith("album-dl: cannot write to standard output: ")) << c.name;
  }
}

struct occupant_case {
  std::string name;
  std::function<void(const fs::path&)> occupy;  ///< puts an entry that is no folder at a path
  std::string kept;                             ///< that entry as tree_of() shows it
};

void PrintTo(const occupant_case& c, std::ostream* os) { *os << c.name; }

const std::vector<occupant_case> occupants = {
    {"regular_file", [](const fs::path& at) { write_file(at, "not a folder\n"); },
     "not a folder\n"},
    {"dangling_link", [](const fs::path& at) { fs::create_symlink("nowhere", at); }, "-> nowhere"},
};

class occupied_post_folder : public small_album,
                             public ::testing::WithParamInterface<occupant_case> {};

// The entry at the post folder's path is used as it is; pictures cannot be written into
// it, and each of them fails alone.
TEST_P(occupied_post_folder, fails_each_picture_of_the_post_and_goes_on) {
  const occupant_case& c = GetParam();
  fs::create_directory(work_ / "Ann");
  c.occupy(work_ / "Ann/p");

  const program_result result = run();

  SCOPED_TRACE(describe(result));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, console_lines({"p", "Ann/p/a.jpg下载失败", "Ann/p/b.jpg下载失败",
                                       "Ann/p/c.jpg下载失败", "q", "下载完毕"}));
  EXPECT_EQ(result.err, "");
  tree expected = album_tree({"Ann", "Ann/q", "Ann/q/d.jpg"});
  expected["Ann/p"] = c.kept;
  EXPECT_EQ(tree_difference(expected, tree_of(work_)), "");
  EXPECT_EQ(requests(), (std::vector<std::string>{get("/20260401"), get(listing_target(0)),
                                                  get("/pics/a.jpg"), get("/pics/b.jpg"),
                                                  get("/pics/c.jpg"), get(listing_target(1)),
                                                  get("/pics/d.jpg"), get(listing_target(2))}));
}

INSTANTIATE_TEST_SUITE_P(cases, occupied_post_folder, ::testing::ValuesIn(occupants),
                         [](const ::testing::TestParamInfo<occupant_case>& info) {
                           return info.param.name;
                         });

// The owner folder's entry is reused as it is. No post folder can be made inside a file:
// the post's name is refused and so is its fallback, which ends the run. The refusal of the
// post's own name never reaches the console, since the store fails as a whole.
TEST_F(small_album, an_owner_folder_that_is_a_file_ends_the_run_at_the_first_post) {
  write_file(work_ / "Ann", "not a folder\n");

  const program_result result = run();

  SCOPED_TRACE(describe(result));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, console_lines({"p"}));
  EXPECT_THAT(result.err, StartsWith("album-dl: the entry 'Ann' in the working folder, named for "
                                     "the owner, is not a folder, so no post folder can be made "
                                     "in it: "));
  EXPECT_THAT(result.err, HasSubstr("'Ann/rename0': Not a directory"));
  EXPECT_EQ(tree_difference(tree{{"Ann", "not a folder\n"}}, tree_of(work_)), "");
  EXPECT_EQ(requests(), (std::vector<std::string>{get("/20260401"), get(listing_target(0))}));
}

// ---------------------------------------------------------------------------------------
// A disk that fills up.

/// A tmpfs of a given size on a folder, in a mount namespace of this process's own so that
/// nothing outside sees it. Unmounted when the object goes.
class scoped_tmpfs {
 public:
  scoped_tmpfs() = default;
  ~scoped_tmpfs() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  scoped_tmpfs(const scoped_tmpfs&) = delete;
  scoped_tmpfs& operator=(const scoped_tmpfs&) = delete;

  /// "" when mounted; otherwise why it could not be.
  std::string mount(const fs::path& folder, const std::string& size) {
    if (::geteuid() != 0) return "mounting a small file system needs root";
    if (::unshare(CLONE_NEWNS) != 0)
      return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("making / private: ") + std::strerror(errno);
    }
    const std::string options = "size=" + size;
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return "mounting a tmpfs: " + std::string(std::strerror(errno));
    }
    folder_ = folder;
    mounted_ = true;
    return "";
  }

  /// Gives the mounted tmpfs a new size; "" when done.
  std::string resize(const std::string& size) {
    const std::string options = "size=" + size;
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) != 0) {
      return "remounting the tmpfs: " + std::string(std::strerror(errno));
    }
    return "";
  }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

class full_disk : public service_test {
 protected:
  // Destroyed before the base class removes the temporary root.
  scoped_tmpfs disk_;
};

TEST_F(full_disk, a_picture_that_does_not_fit_fails_alone_and_a_later_run_completes_it) {
  const fs::path work = make_folder("work");
  const std::string why = disk_.mount(work, "1m");
  if (!why.empty()) GTEST_SKIP() << why;

  // Five pictures of 96 KiB fit in 1 MiB; the one of 2 MiB in their middle does not.
  std::mt19937_64 random(11);
  std::map<std::string, std::string> bytes;
  for (const char* name : {"s1", "s2", "s3", "s4", "s5"})
    bytes[name] = picture_bytes(96 * kib, random);
  bytes["big"] = picture_bytes(2 * mib, random);
  const auto picture = [&](const std::string& name) {
    return serve_picture("/pics/" + name + ".jpg", bytes.at(name));
  };
  serve_owner("Ann");
  serve_listing(0,
                listing_json({{"p", {picture("s1"), picture("s2"), picture("big"), picture("s3")}},
                              {"q", {picture("s4"), picture("s5")}}}));
  serve_end(1);
  tree expected = {{"Ann", "/"}, {"Ann/p", "/"}, {"Ann/q", "/"}};
  for (const char* name : {"s1", "s2", "s3"})
    expected["Ann/p/" + std::string(name) + ".jpg"] = bytes[name];
  for (const char* name : {"s4", "s5"})
    expected["Ann/q/" + std::string(name) + ".jpg"] = bytes[name];

  server_.clear_requests();
  const program_result first = run_program(launch(work));

  {
    SCOPED_TRACE("the run on the full disk: " + describe(first));
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, console_lines({"p", "Ann/p/big.jpg下载失败", "q", "下载完毕"}));
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(tree_difference(expected, tree_of(work)), "");
    EXPECT_EQ(requests(), (std::vector<std::string>{
                              get("/20260401"), get(listing_target(0)), get("/pics/s1.jpg"),
                              get("/pics/s2.jpg"), get("/pics/big.jpg"), get("/pics/s3.jpg"),
                              get("/pics/s4.jpg"), get("/pics/s5.jpg"), get(listing_target(1))}));
  }

  ASSERT_EQ(disk_.resize("16m"), "");
  server_.clear_requests();
  const program_result second = run_program(launch(work));

  SCOPED_TRACE("the run after the disk grew: " + describe(second));
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, console_lines({"p", "q", "下载完毕"}));
  EXPECT_EQ(second.err, "");
  expected["Ann/p/big.jpg"] = bytes["big"];
  EXPECT_EQ(tree_difference(expected, tree_of(work)), "");
  EXPECT_EQ(requests(), (std::vector<std::string>{get("/20260401"), get(listing_target(0)),
                                                  get("/pics/big.jpg"), get(listing_target(1))}));
}

// ---------------------------------------------------------------------------------------
// Answers a hostile service or network path could give for one picture: whatever comes,
// a picture is stored whole and right or not at all, and a later run asks for it again.

/// One post "p" whose pictures are good.jpg, the picture under test (its lines below) and
/// last.jpg.
struct hostile_row {
  std::string name;
  std::vector<std::string> img_srcs;  ///< the pictures between good.jpg and last.jpg
  std::vector<std::string> lines;     ///< standard output after "p" and before the end
  bool run_ends = false;              ///< the run ends on the picture, status 1
  std::string message;                ///< with run_ends: a part of the line on stderr
  tree stored;                        ///< the post's files beside good.jpg (and last.jpg)
};

class hostile_answers : public service_test {
 protected:
  hostile_answers() {
    raw_.start();
    std::ofstream(ca_file(), std::ios::app) << raw_.ca_pem();
    serve_owner("Ann");
    serve_end(1);
    good_ = serve_picture("/good.jpg", picture_bytes(3000, random_));
    last_ = serve_picture("/last.jpg", picture_bytes(4000, random_));
  }

  /// Serves `r` at `target` of the raw server and returns its address.
  std::string raw(const std::string& target, standin::raw_reply r) {
    raw_.route(target, std::move(r));
    return raw_.base_url() + target;
  }

  /// Runs album-dl on a listing of the row's post in a fresh folder and checks it all.
  void check(const hostile_row& row) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> img_srcs{good_};
    img_srcs.insert(img_srcs.end(), row.img_srcs.begin(), row.img_srcs.end());
    img_srcs.push_back(last_);
    serve_listing(0, listing_json({{"p", img_srcs}}));
    const fs::path work = make_folder(row.name);
    program_run how = launch(work);
    how.limit = std::chrono::seconds(200);
    const program_result result = run_program(how);
    SCOPED_TRACE(describe(result));

    std::vector<std::string> lines{"p"};
    lines.insert(lines.end(), row.lines.begin(), row.lines.end());
    if (!row.run_ends) lines.push_back("下载完毕");
    EXPECT_EQ(result.out, console_lines(lines));
    EXPECT_EQ(result.status, row.run_ends ? 1 : 0);
    if (row.run_ends) {
      EXPECT_THAT(result.err, StartsWith("album-dl: "));
      EXPECT_THAT(result.err, HasSubstr(row.message));
    } else {
      EXPECT_EQ(result.err, "");
    }
    tree expected{{"Ann", "/"}, {"Ann/p", "/"}, {"Ann/p/good.jpg", server_bytes("/good.jpg")}};
    if (!row.run_ends) expected["Ann/p/last.jpg"] = server_bytes("/last.jpg");
    for (const auto& [path, bytes] : row.stored) expected["Ann/p/" + path] = bytes;
    EXPECT_EQ(tree_difference(expected, tree_of(work)), "");
    // The manual page promises 1.25 GiB whatever the service sends. Under Wine the child is the
    // Wine loader, whose own figure says nothing of the program's.
    if (!windows_program) {
      EXPECT_LT(result.peak_memory_kib, 1280 * 1024);
    }
  }

  std::string server_bytes(const std::string& target) { return bytes_.at(target); }
  std::string serve_picture(const std::string& target, std::string bytes) {
    bytes_[target] = bytes;
    return service_test::serve_picture(target, std::move(bytes));
  }

  standin::raw_server raw_;
  std::mt19937_64 random_{16};
  std::map<std::string, std::string> bytes_;
  std::string good_;
  std::string last_;
};

TEST_F(hostile_answers, store_a_picture_whole_and_right_or_not_at_all) {
  const std::string picture = picture_bytes(100000, random_);
  const std::string second = picture_bytes(5000, random_);
  const std::string third = picture_bytes(6000, random_);
  const std::string head_without_length = standin::http_head(200, {{"Content-Type", "image/jpeg"}});
  const std::string cut = "the connection ended before the body was whole";
  std::vector<hostile_row> rows;

  // A body that runs until its connection ends.
  rows.push_back(
      {"ended_by_close_notify",
       {raw("/notify.jpg",
            {{{head_without_length}, {picture}}, standin::raw_ending::close_notify, "", ""})},
       {},
       false,
       "",
       {{"notify.jpg", picture}}});
  rows.push_back(
      {"cut_by_a_bare_end_of_the_connection",
       {raw("/cut.jpg",
            {{{head_without_length}, {picture}}, standin::raw_ending::bare_close, "", ""})},
       {},
       true,
       cut,
       {}});

  // Bytes that wait on a kept-alive connection after a whole answer: the connection is
  // not used again.
  for (const bool record : {true, false}) {
    const std::string prefix = record ? "/extra-" : "/junk-";
    const std::string name = prefix.substr(1);
    standin::raw_reply first = standin::framed_reply(200, picture, "image/jpeg");
    if (record) {
      first.stray_record = standin::http_head(200, {{"Content-Length", "5"}}) + "extra";
    } else {
      first.stray_bytes = "\x17\x03\x03\x00\x05junk!";
    }
    hostile_row row{record ? "an_extra_response_after_a_whole_answer" : "junk_after_a_whole_answer",
                    {raw(prefix + "1.jpg", first),
                     raw(prefix + "2.jpg", standin::framed_reply(200, second, "image/jpeg")),
                     raw(prefix + "3.jpg", standin::framed_reply(200, third, "image/jpeg"))},
                    {},
                    false,
                    "",
                    {{name + "1.jpg", picture}, {name + "2.jpg", second}, {name + "3.jpg", third}}};
    rows.push_back(row);
  }

  // Over a bound: the failure line, and the run goes on.
  rows.push_back(
      {"a_redirect_whose_body_passes_the_bound_of_a_picture",
       {raw("/redirect.jpg",
            {{{standin::http_head(302, {{"Location", good_}, {"Transfer-Encoding", "chunked"}})},
              {standin::chunk(std::string(1 << 20, 'r')), 1100}},
             standin::raw_ending::keep_alive,
             "",
             ""})},
       {"Ann/p/redirect.jpg下载失败"},
       false,
       "",
       {}});
  rows.push_back(
      {"trailers_past_the_bound_of_header_lines",
       {raw("/trailers.jpg", {{{standin::http_head(200, {{"Transfer-Encoding", "chunked"}})},
                               {standin::chunk(picture)},
                               {"0\r\n"},
                               {"X-Pad: " + std::string(1000, 't') + "\r\n", 240 * 1024},
                               {"\r\n"}},
                              standin::raw_ending::keep_alive,
                              "",
                              ""})},
       {"Ann/p/trailers.jpg下载失败"},
       false,
       "",
       {}});

  // A head that leaves the body's length unknown: the failure line, and the next picture,
  // asked for on a new connection, is stored with its own bytes.
  rows.push_back(
      {"a_head_that_leaves_the_length_unknown",
       {raw("/two-lengths.jpg",
            {{{standin::http_head(200, {{"Content-Length", std::to_string(second.size())},
                                        {"Content-Length", "5"}}) +
               second}},
             standin::raw_ending::keep_alive,
             "",
             ""}),
        raw("/after.jpg", standin::framed_reply(200, third, "image/jpeg"))},
       {"Ann/p/two-lengths.jpg下载失败"},
       false,
       "",
       {{"after.jpg", third}}});

  // A coded stream that did not reach its own end inside a whole framing, and a transfer
  // coding that cannot be read: the failure line, and the run goes on.
  {
    const std::string gzip = standin::encode_whole("gzip", picture);
    const std::string zstd = standin::encode_whole("zstd", picture);
    const auto coded = [](const std::string& coding, const std::string& body) {
      return standin::raw_reply{
          {{standin::http_head(200, {{"Content-Type", "image/jpeg"},
                                     {"Content-Encoding", coding},
                                     {"Content-Length", std::to_string(body.size())}}) +
            body}},
          standin::raw_ending::keep_alive,
          "",
          ""};
    };
    rows.push_back({"coded_streams_that_do_not_reach_their_end",
                    {raw("/gzip-cut.jpg", coded("gzip", gzip.substr(0, gzip.size() / 2))),
                     raw("/gzip-padded.jpg", coded("gzip", gzip + "garbage")),
                     raw("/zstd-cut.jpg", coded("zstd", zstd.substr(0, zstd.size() / 2))),
                     raw("/chunked-twice.jpg",
                         {{{standin::http_head(200, {{"Transfer-Encoding", "chunked, chunked"}})},
                           {standin::chunk(standin::chunk(second) + "0\r\n\r\n") + "0\r\n\r\n"}},
                          standin::raw_ending::keep_alive,
                          "",
                          ""}),
                     raw("/two-members.jpg",
                         coded("gzip", standin::encode_whole("gzip", second.substr(0, 100)) +
                                           standin::encode_whole("gzip", second.substr(100))))},
                    {"Ann/p/gzip-cut.jpg下载失败", "Ann/p/gzip-padded.jpg下载失败",
                     "Ann/p/zstd-cut.jpg下载失败", "Ann/p/chunked-twice.jpg下载失败"},
                    false,
                    "",
                    {{"two-members.jpg", second}}});
  }

  // Codings: what this program cannot undo gets the failure line.
  hostile_row codings{"content_codings", {}, {}, false, "", {}};
  struct coding_case {
    std::string name;
    std::string coding;
    std::string sent_as;  ///< the stand-in's own encoder, or "" for the bytes as they are
    bool known;
  };
  for (const coding_case& c :
       {coding_case{"utf8.jpg", "utf-8", "", false}, coding_case{"binary.jpg", "binary", "", false},
        coding_case{"compress.jpg", "compress", "", false},
        coding_case{"stacked.jpg", "gzip, foo", "gzip", false},
        coding_case{"xgzip.jpg", "x-gzip", "gzip", true},
        coding_case{"upper.jpg", "GZIP", "gzip", true},
        coding_case{"identity.jpg", "identity", "", true}, coding_case{"br.jpg", "br", "br", true},
        coding_case{"zstd.jpg", "zstd", "zstd", true}}) {
    standin::reply r;
    r.content_type = "image/jpeg";
    r.body = c.sent_as.empty() ? picture : standin::encode_whole(c.sent_as, picture);
    r.headers = {{"Content-Encoding", c.coding}};
    serve("/" + c.name, r);
    codings.img_srcs.push_back(base() + "/" + c.name);
    if (c.known) {
      codings.stored[c.name] = picture;
    } else {
      codings.lines.push_back("Ann/p/" + c.name + "下载失败");
    }
  }
  rows.push_back(codings);

  // Addresses that can never be asked for: the failure line, without a request.
  const std::string port = std::to_string(server_.port());
  hostile_row addresses{"addresses_that_can_never_be_requested", {}, {}, false, "", {}};
  std::string long_path;
  while (long_path.size() < (1 << 20)) long_path += "/aaaaaaaa";
  for (const std::string& img_src :
       {"ftp://127.0.0.1:" + port + "/ftp.jpg", "file:///etc/file.jpg"s,
        "data:image/jpeg;base64,AAAA/data.jpg"s, "no-scheme.jpg"s,
        "//127.0.0.1:" + port + "/slashes.jpg", "https://bad host/space.jpg"s,
        "https://h\0st/nul.jpg"s, "https://127.0.0.1:" + port + long_path + "/long.jpg"}) {
    addresses.img_srcs.push_back(img_src);
    addresses.lines.push_back("Ann/p/" + img_src.substr(img_src.rfind('/') + 1) + "下载失败");
  }
  rows.push_back(addresses);

  // No credentials from a listing: asked for without them; a redirect to them fails.
  const std::string with_user = "https://user:secret@127.0.0.1:" + port;
  serve_picture("/user.jpg", picture);
  rows.push_back({"credentials_in_a_picture_address",
                  {with_user + "/user.jpg"},
                  {},
                  false,
                  "",
                  {{"user.jpg", picture}}});
  standin::reply to_credentials;
  to_credentials.status = 302;
  to_credentials.headers = {{"Location", with_user + "/user.jpg"}};
  serve("/to-user.jpg", to_credentials);
  rows.push_back({"a_redirect_to_an_address_with_credentials",
                  {base() + "/to-user.jpg"},
                  {},
                  true,
                  "/to-user.jpg redirects to https://user:***@127.0.0.1:" + port +
                      "/user.jpg, an address with credentials in it",
                  {}});

  for (const hostile_row& row : rows) check(row);

  for (const standin::request_record& r : server_.requests()) {
    EXPECT_FALSE(r.has_header("Authorization")) << r.target;
    EXPECT_THAT(r.target, ::testing::Not(HasSubstr("slashes.jpg")));
  }
}

// A text page whose body cannot be given on, for a fault of the answer's, is a failed
// request that names the fault: a head that leaves its length unknown, a coding that cannot
// be undone, a coded stream cut short.
TEST_F(hostile_answers, a_listing_that_cannot_be_read_ends_the_run_naming_why) {
  const std::string json = listing_json({{"p", {good_}}});
  const std::string gzip = standin::encode_whole("gzip", json);
  struct case_ {
    std::string_view name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string why;
  };
  const case_ cases[] = {
      {"a_length_that_is_no_number",
       {{"Content-Length", "1 0"}},
       std::string(end_text),
       "its Content-Length \"1 0\" is not a length"},
      {"a_coding_that_cannot_be_undone",
       {{"Content-Encoding", "compress"}, {"Content-Length", std::to_string(json.size())}},
       json,
       "it came in the content coding \"compress\", which this program cannot undo"},
      {"a_gzip_stream_cut_short",
       {{"Content-Encoding", "gzip"}, {"Content-Length", std::to_string(gzip.size() / 2)}},
       gzip.substr(0, gzip.size() / 2),
       "its gzip stream ends before its own end"},
  };
  serve_redirect(listing_target(0), raw_.base_url() + "/listing");
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", "application/json"}};
    headers.insert(headers.end(), c.headers.begin(), c.headers.end());
    raw_.route(
        "/listing",
        {{{standin::http_head(200, headers) + c.body}}, standin::raw_ending::close_notify, "", ""});
    const fs::path work = make_folder("work-" + std::string(c.name));
    const program_result result = run_program(launch(work));
    SCOPED_TRACE(describe(result));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, console_lines({}));
    EXPECT_EQ(result.err,
              "album-dl: cannot fetch " + base() + listing_target(0) + ": " + c.why + "\n");
    EXPECT_EQ(tree_difference(tree{{"Ann", "/"}}, tree_of(work)), "");
  }
}

// A server that answers TLS in plain HTTP is named so, in the program's words.
TEST_F(hostile_answers, a_picture_server_that_answers_in_plain_http_ends_the_run_naming_it) {
  standin::raw_server plain(standin::transport::plain);
  plain.start();
  const std::string address = "127.0.0.1:" + std::to_string(plain.port());
  check({"a_server_that_answers_in_plain_http",
         {"https://" + address + "/plain.jpg"},
         {},
         true,
         "https://" + address + "/plain.jpg: the server at " + address + " does not speak HTTPS",
         {}});
}

// Through an HTTPS proxy, trusted by the same file as the service, every request goes
// through its tunnel and the album arrives.
TEST_F(hostile_answers, the_album_comes_through_an_https_proxy_trusted_as_the_service_is) {
  standin::connect_proxy proxy(standin::transport::tls);
  proxy.start();
  std::ofstream(ca_file(), std::ios::app) << proxy.ca_pem();
  serve_listing(0, listing_json({{"p", {good_, last_}}}));
  const fs::path work = make_folder("work");
  program_run how = launch(work);
  how.environment["https_proxy"] = proxy.url();
  const program_result result = run_program(how);
  SCOPED_TRACE(describe(result));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(tree_difference(tree{{"Ann", "/"},
                                 {"Ann/p", "/"},
                                 {"Ann/p/good.jpg", server_bytes("/good.jpg")},
                                 {"Ann/p/last.jpg", server_bytes("/last.jpg")}},
                            tree_of(work)),
            "");
  const std::vector<std::string> tunnels = proxy.requests();
  EXPECT_THAT(tunnels, ::testing::Not(IsEmpty()));
  for (const std::string& tunnel : tunnels) {
    EXPECT_EQ(tunnel, "CONNECT 127.0.0.1:" + std::to_string(server_.port()));
  }
}

// ---------------------------------------------------------------------------------------
// Listing pages within the 16 MiB bound of a text page, in every shape that would make a
// reader that builds the whole JSON tree hold many times the page: the run holds only what
// it reads, stays under 512 MiB, and ends as the page asks.

struct listing_shape {
  std::string name;
  std::string charset;
  std::vector<standin::repeated_text> body;
  int status;
  std::string err;            ///< part of standard error, "" with status 0
  std::size_t least_out = 0;  ///< at least this many bytes of standard output
};

// Listing pages a little under the 16 MiB bound of a text page, in the shapes that would
// make a reader that builds the whole JSON tree hold many times the page.
std::vector<listing_shape> listing_shapes() {
  // A little under 16 MiB, with room for the JSON around the run of bytes.
  const std::uint64_t run = (std::uint64_t{16} << 20) - 4096;
  const std::string items_open = R"({"data":{"items":[)";
  // 63 bytes a post: 260,000 posts in 15.6 MiB.
  const std::string whole_post =
      R"({"description":"","pictures":[],"pad":"012345678901234567890"},)";
  const std::uint64_t posts = 260000;
  return {
      {"unclosed_brackets", "utf-8", {{items_open, 1}, {"[", run}, {"}", 1}}, 1, "Invalid Input"},
      {"deep_nesting_in_a_member_not_read",
       "utf-8",
       {{items_open + R"({"description":"d","pictures":[],"x":)", 1},
        {"[", run / 2},
        {"]", run / 2},
        {"}]}}", 1}},
       0,
       "",
       0},
      {"260000_posts",
       "utf-8",
       {{items_open, 1},
        {whole_post, posts - 1},
        {whole_post.substr(0, whole_post.size() - 1), 1},
        {"]}}", 1}},
       0,
       "",
       posts},
      {"many_small_values_not_read",
       "utf-8",
       {{R"({"x":[)", 1}, {"0,", run / 2}, {R"(0],"data":{"items":[]}})", 1}},
       0,
       "",
       0},
      {"many_items_that_are_not_posts",
       "utf-8",
       {{items_open, 1}, {"0,", run / 2}, {"0]}}", 1}},
       1,
       "page 0, post 1: the post is number, not an object",
       0},
      {"one_long_description",
       "utf-8",
       {{items_open + R"({"description":")", 1}, {"a", run}, {R"(","pictures":[]}]}})", 1}},
       0,
       "",
       run},
      // Every byte that is no UTF-8 reads as U+FFFD, three bytes: the longest text a page
      // may have, one description of 48 MiB, which its folder cannot be named after.
      {"a_text_that_grows_threefold",
       "utf-8",
       {{items_open + R"({"description":")", 1}, {"\xff", run}, {R"(","pictures":[]}]}})", 1}},
       0,
       "",
       3 * run},
      // Each 0x82 byte of TSCII is four Tamil letters, 12 bytes of UTF-8: past that bound.
      {"a_charset_that_grows_twelvefold",
       "TSCII",
       {{items_open + R"({"description":")", 1}, {"\x82", run}, {R"(","pictures":[]}]}})", 1}},
       1,
       ": its text is larger than 48 MiB once decoded from its charset \"tscii\"\n",
       0},
  };
}

class bounded_memory : public service_test {
 protected:
  /// Why the child's peak memory says nothing of the program's here, or nullptr.
  static const char* peak_unmeasurable() {
#if defined(__SANITIZE_ADDRESS__)
    return "AddressSanitizer's shadow memory and quarantine change what the program holds; "
           "the bound is measured in the plain build";
#else
    return windows_program ? "under Wine the child is the Wine loader, whose peak memory says "
                             "nothing of the program's"
                           : nullptr;
#endif
  }

  /// Runs album-dl on `shape` as listing page 0 (page 1 is the end), its command wrapped as
  /// `wrap` gives it.
  program_result run_on(const listing_shape& shape, const std::string& folder,
                        const std::function<void(program_run&)>& wrap = nullptr) {
    serve_owner("Ann");
    standin::reply page;
    page.content_type = "application/json; charset=" + shape.charset;
    page.generated = shape.body;
    serve(listing_target(0), page);
    serve_end(1);
    program_run how = launch(make_folder(folder));
    how.limit = std::chrono::seconds(300);
    if (wrap) wrap(how);
    return run_program(how);
  }
};

TEST_F(bounded_memory, a_page_within_its_bound_is_read_in_little_memory_whatever_its_shape) {
  if (const char* why = peak_unmeasurable()) GTEST_SKIP() << why;
  for (const listing_shape& shape : listing_shapes()) {
    SCOPED_TRACE(shape.name);
    const program_result result = run_on(shape, shape.name);
    EXPECT_EQ(result.status, shape.status) << result.err.substr(0, 300);
    if (shape.status == 0) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_THAT(result.err, HasSubstr(shape.err));
    }
    EXPECT_GE(result.out.size(), shape.least_out);
    EXPECT_LT(result.peak_memory_kib, 512 * 1024);
    std::printf("[   MEMORY ] %s: peak %ld MiB\n", shape.name.c_str(),
                result.peak_memory_kib / 1024);
  }
}

// When memory runs short, whatever the page, the run ends with a description of its own and
// status 1, or does its work; never with an abort. The address space is capped at 160 MiB
// (the program takes some 22 MiB at its prompt) and, tighter, at 96 MiB.
TEST_F(bounded_memory, memory_that_runs_short_ends_the_run_with_a_description_never_an_abort) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space, so no cap on it "
                  "can be set";
#endif
  if (windows_program) {
    GTEST_SKIP() << "Wine maps its own loader and libraries into the address space, so a cap "
                    "says nothing of the exe; Windows commits memory without overcommit anyway";
  }
  const std::set<std::string> capped = {"260000_posts", "one_long_description",
                                        "a_text_that_grows_threefold", "unclosed_brackets"};
  for (const listing_shape& shape : listing_shapes()) {
    if (!capped.contains(shape.name)) continue;
    for (const int cap_mib : {160, 96}) {
      SCOPED_TRACE(shape.name + " under " + std::to_string(cap_mib) + " MiB");
      const program_result result =
          run_on(shape, shape.name + "-" + std::to_string(cap_mib), [cap_mib](program_run& how) {
            how.arguments = {"-c",
                             "ulimit -v " + std::to_string(cap_mib * 1024) + " && exec \"$0\"",
                             how.program.string()};
            how.program = "/bin/sh";
          });
      SCOPED_TRACE("status " + std::to_string(result.status) + ", stderr " +
                   result.err.substr(0, 300));
      EXPECT_TRUE(result.status == 0 || result.status == 1);
      if (result.status != 0) {
        EXPECT_THAT(result.err, StartsWith("album-dl: "));
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
      }
      std::printf("[  CAPPED  ] %s under %d MiB: status %d, %s", shape.name.c_str(), cap_mib,
                  result.status, result.err.empty() ? "\n" : result.err.substr(0, 160).c_str());
    }
  }
}

// A picture is held once, in pieces that are written in order: one that decodes to the
// whole 1 GiB bound is stored, one that decodes past it gets its failure line, and
// neither takes more than 1.25 GiB.
TEST_F(bounded_memory, a_picture_is_held_once_up_to_its_bound) {
  if (const char* why = peak_unmeasurable()) GTEST_SKIP() << why;
  struct case_ {
    std::string name;
    std::uint64_t size;
    bool stored;
  };
  for (const case_& c : {case_{"at_the_bound.jpg", std::uint64_t{1} << 30, true},
                         case_{"past_the_bound.jpg", (std::uint64_t{1} << 30) + 1, false}}) {
    SCOPED_TRACE(c.name);
    serve_owner("Ann");
    standin::reply bomb;
    bomb.content_type = "image/jpeg";
    bomb.content_encoding = "gzip";
    bomb.generated = {{std::string(1 << 20, 'z'), c.size >> 20}, {"z", c.size % (1 << 20)}};
    serve("/" + c.name, bomb);
    serve_listing(0, listing_json({{"p", {base() + "/" + c.name}}}));
    serve_end(1);
    const fs::path work = make_folder(c.name);
    program_run how = launch(work);
    how.limit = std::chrono::seconds(600);
    const program_result result = run_program(how);
    SCOPED_TRACE(describe(result));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              console_lines(c.stored ? std::vector<std::string>{"p", "下载完毕"}
                                     : std::vector<std::string>{"p", "Ann/p/" + c.name + "下载失败",
                                                                "下载完毕"}));
    const fs::path picture = work / "Ann" / "p" / c.name;
    EXPECT_EQ(fs::exists(picture), c.stored);
    if (c.stored) {
      EXPECT_EQ(fs::file_size(picture), c.size);
    }
    EXPECT_LT(result.peak_memory_kib, 1280 * 1024);
    std::printf("[   MEMORY ] %s: peak %ld MiB\n", c.name.c_str(), result.peak_memory_kib / 1024);
    fs::remove_all(work);
  }
}

}  // namespace
