/*
 * Runs the store against a real file system: making owner and post folders, judging picture names,
 * writing pictures and clearing temporary files. The fixture's working folder is a temporary
 * folder, so the relative paths in the tests land there. Many tests compare the whole tree with an
 * expected map, which catches stray entries as well as absent ones. The last tests fork a writer,
 * end it in the middle of a write and look at what it left behind.
 */
#include "store/album_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "failure_of.h"
#include "store/disk.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

using store::picture_state_kind;

// Gives a test its own folder as working folder. The order of the members matters: cwd_ is built
// from folder_'s path, and being declared second it is destroyed first, while folder_ still
// exists.
class album_store_test : public ::testing::Test {
 protected:
  temp_folder folder_;
  working_folder cwd_{folder_.path()};

  // Maps each path below the folder to what is there: "/" for a folder, the bytes for a file, "->
  // target" for a symbolic link.
  std::map<std::string, std::string> tree() const { return tree_of(folder_.path()); }
};

using tree_t = std::map<std::string, std::string>;

// One name of 300 bytes, over the 255 that common Linux file systems allow, so the system itself
// refuses it with "File name too long".
const std::string too_long(300, 'x');

// Opening an owner folder accepts whatever entry has the name. A plain file passes here too and
// keeps its bytes; the trouble is told only when a post folder is to be made in it.
TEST_F(album_store_test, owner_folder_is_made_once_and_reused_as_it_is) {
  store::open_owner_folder("Marta K");
  write_file("Marta K/kept.jpg", "old");
  store::open_owner_folder("Marta K");
  write_file("plain file", "data");
  store::open_owner_folder("plain file");
  EXPECT_EQ((tree_t{{"Marta K", "/"}, {"Marta K/kept.jpg", "old"}, {"plain file", "data"}}),
            tree());
}

TEST_F(album_store_test, owner_names_that_cannot_name_a_folder_here_fail_and_make_nothing) {
  // The name with a NUL needs its explicit length of 3. Built from the literal alone, the view
  // would end at the NUL and be "a", a name that is accepted.
  for (const std::string_view name :
       {std::string_view(""), std::string_view("."), std::string_view(".."),
        std::string_view("a/b"), std::string_view("a\\b"), std::string_view("/"),
        std::string_view("a\0b", 3), std::string_view(too_long)}) {
    EXPECT_THROW(store::open_owner_folder(name), album_error) << name;
  }
  EXPECT_TRUE(tree().empty());
}

TEST_F(album_store_test, an_owner_name_beginning_with_a_full_stop_is_refused_and_nothing_is_made) {
  // Settings a program already keeps here must stay as they are.
  fs::create_directory(".ssh");
  write_file(".ssh/known_hosts", "keep");
  // Taken after the setup, so it holds two entries, ".ssh" and ".ssh/known_hosts", and the
  // refusals below must leave exactly these.
  const tree_t before = tree();

  struct case_ {
    std::string_view name;
    std::string want;
  };
  const std::string prefix = "cannot use the owner name '";
  const std::string dot =
      "' as a folder in the working folder: a name beginning with \".\" "
      "is where programs keep settings";
  // The empty name, "." and ".." have reasons of their own, which win over the rule about a
  // leading full stop; "..." names no special folder and falls under that rule.
  const case_ cases[] = {
      {".ssh", prefix + ".ssh" + dot},
      {".config", prefix + ".config" + dot},
      {".hidden owner", prefix + ".hidden owner" + dot},
      {"...", prefix + "..." + dot},
      {".", prefix + "." +
                "' as a folder in the working folder: it names the working folder or the one "
                "above it"},
      {"..", prefix + ".." +
                 "' as a folder in the working folder: it names the working folder or the one "
                 "above it"},
      {"", prefix + "' as a folder in the working folder: the name is empty"},
      {"a/b", prefix + "a/b' as a folder in the working folder: the name holds \"/\", \"\\\" "
                       "or NUL"},
  };
  for (const case_& c : cases) {
    // The whole message is compared, so a change of wording in the store has to be made here as
    // well.
    EXPECT_EQ(c.want, failure_of([&] { store::open_owner_folder(c.name); })) << c.name;
  }
  EXPECT_EQ(before, tree());

  // A full stop anywhere else is an ordinary character.
  for (const std::string_view name : {"a.b", "Marta.", " .ssh", "a..b"}) {
    // failure_of() gives an empty string when the call does not throw.
    EXPECT_EQ("", failure_of([&] { store::open_owner_folder(name); })) << name;
  }
  // Each of the four accepted names adds one folder: 2 entries before, 6 after.
  EXPECT_EQ(before.size() + 4, tree().size());
}

TEST(clean_name, removes_the_nine_banned_characters_and_nothing_else) {
  struct case_ {
    std::string_view in, want;
  };
  // Only the ASCII forms are banned: the full-width colon and question mark stay while the "|"
  // between them goes. Quotes, tabs and carriage returns stay too. A cleaned name can still come
  // out as "" or "..", so the code that opens post folders has to cope with both.
  const case_ cases[] = {
      {"Sunset: sea/sky?", "Sunset seasky"},      {"<>/\\?*:|\n", ""}, {"", ""},
      {" \"quoted\"\t\r. ", " \"quoted\"\t\r. "}, {"..", ".."},        {"a\n\nb", "ab"},
      {"张三：你好|？", "张三：你好？"},
  };
  for (const case_& c : cases) {
    EXPECT_EQ(c.want, store::clean_name(c.in)) << c.in;
  }
}

// A post folder's name is taken as it is when an entry has it already, even a file or a dangling
// link. The names "" and ".." both come back as "", which stands for the owner folder itself, so a
// post cannot climb out of it; "." is kept.
TEST_F(album_store_test, post_folders_are_made_or_reused_without_refusal) {
  store::open_owner_folder("o");
  write_file("o/file", "a file where a folder would go");
  fs::create_symlink("nowhere", "o/dangling");
  int rename = 0;
  struct case_ {
    std::string_view dir_name, want;
  };
  const case_ cases[] = {
      {"trip", "trip"}, {"trip", "trip"},        {"", ""}, {"..", ""}, {".", "."},
      {"file", "file"}, {"dangling", "dangling"}};
  for (const case_& c : cases) {
    const store::post_folder post = store::open_post_folder("o", c.dir_name, rename);
    EXPECT_EQ(c.want, post.dir_name) << c.dir_name;
    EXPECT_FALSE(post.refusal) << c.dir_name;
  }
  // The counter moves only when a fallback name is used, and no case here needed one.
  EXPECT_EQ(0, rename);
  // Of the seven cases only "trip" made anything, and nothing was made at the link's target.
  EXPECT_EQ((tree_t{{"o", "/"},
                    {"o/dangling", "-> nowhere"},
                    {"o/file", "a file where a folder would go"},
                    {"o/trip", "/"}}),
            tree());
  // Pictures in an entry that is not a folder are missing, and their writes fail.
  EXPECT_EQ(picture_state_kind::missing, store::picture_state("o", "file", "a.jpg"));
  EXPECT_FALSE(store::write_picture("o", "file", "a.jpg", "A"));
}

TEST_F(album_store_test, refused_names_take_fallback_folders_counted_per_page) {
  store::open_owner_folder("o");
  // The explicit length keeps the NUL inside the name. As a C string the path would end there and
  // "o/a" would be made instead, so the store reports this name in words of its own.
  const std::string nul_name("a\0b", 3);

  int rename = 0;  // first page
  // `rename` is read and advanced by the call: 0 gives "rename0" and leaves 1, then the second
  // refusal gives "rename1" and leaves 2.
  const store::post_folder first = store::open_post_folder("o", too_long, rename);
  EXPECT_EQ("rename0", first.dir_name);
  EXPECT_EQ("cannot create directory 'o/" + too_long + "': File name too long", first.refusal);
  const store::post_folder second = store::open_post_folder("o", nul_name, rename);
  EXPECT_EQ("rename1", second.dir_name);
  EXPECT_EQ("cannot create directory 'o/" + nul_name + "': the name holds a NUL character",
            second.refusal);
  EXPECT_EQ(2, rename);
  write_file("o/rename0/a.jpg", "A");

  rename = 0;  // next page: the count starts again and rename0 is reused as it is
  const store::post_folder again = store::open_post_folder("o", too_long, rename);
  EXPECT_EQ("rename0", again.dir_name);
  // The refusal is reported although the fallback folder was already there, so a caller cannot
  // take its absence for "nothing new was made".
  EXPECT_TRUE(again.refusal);
  EXPECT_EQ(1, rename);
  // The picture written for the first page is untouched, and "rename1" is still there although the
  // second page did not reach it.
  EXPECT_EQ((tree_t{{"o", "/"}, {"o/rename0", "/"}, {"o/rename0/a.jpg", "A"}, {"o/rename1", "/"}}),
            tree());
}

TEST_F(album_store_test, a_fallback_folder_that_cannot_be_made_fails_the_store) {
  // The owner folder is a file or a dangling link: neither the post's folder nor the
  // fallback can be made. An empty name's path ends in "/", which names no entry there.
  write_file("file", "the owner folder is a file");
  fs::create_symlink("nowhere", "link");
  struct case_ {
    std::string_view owner, dir_name, want;
  };
  // The reasons differ by path. "file/trip" would lie inside a file, so it is "Not a directory";
  // "link/trip" would lie inside a target that does not exist. For "" and ".." the path is the
  // owner's name with a slash, for which mkdir answers "File exists" instead.
  const case_ cases[] = {
      {"file", "trip",
       "cannot create directory 'file/trip': Not a directory, and then "
       "cannot create directory 'file/rename0': Not a directory"},
      {"file", "",
       "cannot create directory 'file/': File exists, and then "
       "cannot create directory 'file/rename0': Not a directory"},
      {"file", "..",
       "cannot create directory 'file/': File exists, and then "
       "cannot create directory 'file/rename0': Not a directory"},
      {"link", "trip",
       "cannot create directory 'link/trip': No such file or directory, and then "
       "cannot create directory 'link/rename0': No such file or directory"},
      {"link", "",
       "cannot create directory 'link/': File exists, and then "
       "cannot create directory 'link/rename0': No such file or directory"},
  };
  for (const case_& c : cases) {
    // Starts at 0 for each case, so the fallback in the message is always "rename0".
    int rename = 0;
    // Both refusals are told, the post's own name and the fallback's, after the cause.
    EXPECT_EQ("the entry '" + std::string(c.owner) +
                  "' in the working folder, named for the owner, is not a folder, so no post "
                  "folder can be made in it: " +
                  std::string(c.want),
              failure_of([&] { (void)store::open_post_folder(c.owner, c.dir_name, rename); }))
        << c.owner << " / " << c.dir_name;
  }
  // Neither entry was replaced, and no folder "nowhere" was made through the link.
  EXPECT_EQ((tree_t{{"file", "the owner folder is a file"}, {"link", "-> nowhere"}}), tree());
}

TEST(picture_names, come_from_the_last_segment_and_join_with_slashes) {
  struct case_ {
    std::string_view img_url, file_name;
  };
  // The name is the text after the last "/", taken literally: query and fragment stay, percent
  // escapes are not decoded, and a backslash does not separate. A URL ending in "/" gives an empty
  // name.
  const case_ cases[] = {
      {"https://h/p/a.jpg", "a.jpg"},
      {"https://h/p/a.jpg?w=1#top", "a.jpg?w=1#top"},
      {"https://h/p/%E5%BC%A0.jpg", "%E5%BC%A0.jpg"},
      {"https://h/p/", ""},
      {"no-slash.jpg", "no-slash.jpg"},
      {"https://h/p/a\\b.jpg", "a\\b.jpg"},
  };
  for (const case_& c : cases) {
    EXPECT_EQ(c.file_name, store::picture_file_name(c.img_url)) << c.img_url;
  }
  EXPECT_EQ("o/trip/a.jpg", store::picture_path("o", "trip", "a.jpg"));
  // Parts are joined without tidying, so an empty folder name leaves a double slash, which POSIX
  // reads as one.
  EXPECT_EQ("o//a.jpg", store::picture_path("o", "", "a.jpg"));
  EXPECT_EQ("o/./a.jpg", store::picture_path("o", ".", "a.jpg"));
}

TEST_F(album_store_test, picture_state_sees_any_entry_as_present) {
  store::open_owner_folder("o");
  fs::create_directory("o/p");
  write_file("o/p/short.jpg", "");
  write_file("o/p/back\\slash.jpg", "x");
  fs::create_directory("o/p/folder.jpg");
  fs::create_symlink("nowhere", "o/p/dangling.jpg");
  struct case_ {
    std::string_view dir_name, file_name;
    picture_state_kind want;
  };
  // What is on disk counts before the rule on backslashes: "back\slash.jpg" exists and is present,
  // while "new\one.jpg" does not and is unusable. An empty file name gives the path of the folder
  // itself, hence present. A name that is too long is merely missing; it fails later, when it is
  // written.
  const case_ cases[] = {
      {"p", "short.jpg", picture_state_kind::present},
      {"p", "folder.jpg", picture_state_kind::present},
      {"p", "dangling.jpg", picture_state_kind::present},
      {"p", "back\\slash.jpg", picture_state_kind::present},
      {"p", "", picture_state_kind::present},
      {"p", ".", picture_state_kind::present},
      {"p", "..", picture_state_kind::present},
      {"", "p", picture_state_kind::present},
      {"p", "new.jpg", picture_state_kind::missing},
      {"p", "new\\one.jpg", picture_state_kind::unusable},
      {"p", std::string_view("a\0.jpg", 6), picture_state_kind::unusable},
      {"p", too_long, picture_state_kind::missing},
      // The form of the store's temporary files, which a sweep removes: even one there
      // is no picture.
      {"p", ".album-dl-12-34.part", picture_state_kind::unusable},
      {"p", ".album-dl-12-34.part.jpg", picture_state_kind::missing},
  };
  write_file("o/p/.album-dl-56-78.part", "a leftover");
  for (const case_& c : cases) {
    EXPECT_EQ(c.want, store::picture_state("o", c.dir_name, c.file_name)) << c.file_name;
  }
  // For the temporary form the order is the other way round: the name is unusable even though an
  // entry has it. Were it present, a half-written leftover would pass for a finished picture.
  EXPECT_EQ(picture_state_kind::unusable, store::picture_state("o", "p", ".album-dl-56-78.part"));
  EXPECT_FALSE(store::write_picture("o", "p", ".album-dl-12-34.part", "bytes"));
}

TEST_F(album_store_test, write_picture_stores_the_bytes_whole) {
  store::open_owner_folder("o");
  fs::create_directory("o/p");
  std::string bytes(3 << 20, '\0');
  // 3 MiB in which i * 7 alone would repeat every 256 bytes; the slowly growing i / 977 shifts the
  // pattern, so a block that is lost, doubled or out of place shows up in the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 977);
  EXPECT_TRUE(store::write_picture("o", "p", "big.jpg", bytes));
  // An empty folder name puts the picture straight into the owner folder.
  EXPECT_TRUE(store::write_picture("o", "", "top.jpg", "T"));
  EXPECT_TRUE(store::write_picture("o", "p", "empty.jpg", ""));
  // Comparing the whole tree also shows that a successful write leaves no temporary file beside
  // the picture.
  EXPECT_EQ((tree_t{{"o", "/"},
                    {"o/p", "/"},
                    {"o/p/big.jpg", bytes},
                    {"o/p/empty.jpg", ""},
                    {"o/top.jpg", "T"}}),
            tree());
}

TEST_F(album_store_test, a_failed_write_leaves_nothing_and_never_replaces) {
  store::open_owner_folder("o");
  fs::create_directory("o/p");
  write_file("o/p/there.jpg", "original");
  write_file("o/file", "not a folder");
  // Five ways to fail: the name is taken, the name is too long, the folder is a file, the folder
  // is missing, and the name holds a NUL. Writing never makes the missing folder, and the tree
  // below must match the setup exactly.
  EXPECT_FALSE(store::write_picture("o", "p", "there.jpg", "replacement"));
  EXPECT_FALSE(store::write_picture("o", "p", too_long, "bytes"));
  EXPECT_FALSE(store::write_picture("o", "file", "a.jpg", "bytes"));
  EXPECT_FALSE(store::write_picture("o", "missing folder", "a.jpg", "bytes"));
  EXPECT_FALSE(store::write_picture("o", "p", std::string_view("a\0b", 3), "bytes"));
  EXPECT_EQ(
      (tree_t{{"o", "/"}, {"o/file", "not a folder"}, {"o/p", "/"}, {"o/p/there.jpg", "original"}}),
      tree());
}

// Calls the rename way directly, whichever way write_picture() would take here. A plain POSIX
// rename silently replaces an existing file, so the refusal for "there.jpg" is the case to keep
// when this code changes.
TEST_F(album_store_test, publishing_by_rename_is_as_safe_as_by_link) {
  fs::create_directory("p");
  write_file("p/there.jpg", "original");
  EXPECT_TRUE(store::publish_file_by_rename("p", "p/new.jpg", "new bytes"));
  EXPECT_FALSE(store::publish_file_by_rename("p", "p/there.jpg", "replacement"));
  EXPECT_FALSE(store::publish_file_by_rename("p", "p/" + too_long, "bytes"));
  EXPECT_EQ((tree_t{{"p", "/"}, {"p/new.jpg", "new bytes"}, {"p/there.jpg", "original"}}), tree());
}

}  // namespace

namespace {

// A killed run's temporary files go; a live run's (locked), look-alikes and every entry of
// the tree stay.
TEST_F(album_store_test, leftovers_of_killed_runs_are_removed_and_nothing_else) {
  store::open_owner_folder("o");
  fs::create_directory("o/p");
  // Only the first two have the full form, a dot, "album-dl-", two numbers and ".part". The others
  // miss it by one detail each, or are ordinary names, and must survive.
  for (const char* name :
       {"o/p/.album-dl-123-456.part", "o/p/.album-dl-9-0.part", "o/p/.album-dl-x-1.part",
        "o/p/.album-dl-12-34.partial", "o/p/album-dl-1-2.part", "o/p/.hidden", "o/p/a.jpg"}) {
    write_file(name, "bytes");
  }
  // These two have the right form but are a folder and a link, so the form of the name alone is
  // not enough for removal.
  fs::create_directory("o/p/.album-dl-5-5.part");
  fs::create_symlink("a.jpg", "o/p/.album-dl-6-6.part");
  write_file("o/p/.album-dl-7-7.part", "being written");
  const int live = ::open("o/p/.album-dl-7-7.part", O_RDONLY);
  ASSERT_GE(live, 0);
  // Stands in for a live writer. A flock belongs to the open file description, so it also holds
  // against another open of the same file within this process.
  ASSERT_EQ(0, ::flock(live, LOCK_EX));
  write_file("o/.album-dl-8-8.part", "in the owner folder");

  // Sweeps only the folder it is given, not the one above: the leftover in "o" must still be there
  // afterwards.
  store::sweep_leftovers("o/p");
  ::close(live);

  const tree_t after = tree();
  EXPECT_EQ(0u, after.count("o/p/.album-dl-123-456.part"));
  EXPECT_EQ(0u, after.count("o/p/.album-dl-9-0.part"));
  for (const char* kept :
       {"o/p/.album-dl-x-1.part", "o/p/.album-dl-12-34.partial", "o/p/album-dl-1-2.part",
        "o/p/.hidden", "o/p/a.jpg", "o/p/.album-dl-5-5.part", "o/p/.album-dl-6-6.part",
        "o/p/.album-dl-7-7.part", "o/.album-dl-8-8.part"}) {
    EXPECT_EQ(1u, after.count(kept)) << kept;
  }
  // Now the owner folder itself is swept, and its leftover goes.
  store::sweep_leftovers("o");
  EXPECT_EQ(0u, tree().count("o/.album-dl-8-8.part"));
  // A folder that does not exist is passed over without an exception.
  store::sweep_leftovers("o/no such folder");
  // Opening a post folder sweeps it, passing over folders where no temporary file can
  // have been made.
  write_file("o/p/.album-dl-10-10.part", "left");
  int rename = 0;
  EXPECT_EQ("p", store::open_post_folder("o", "p", rename).dir_name);
  // The expected count follows may_hold_temporaries(), because the answer depends on the system
  // the test runs on: 0 where opening sweeps, 1 where it does not.
  EXPECT_EQ(store::may_hold_temporaries("o/p") ? 0u : 1u, tree().count("o/p/.album-dl-10-10.part"));
}

/// How many entries of `folder` have the temporary files' form.
int temporaries_in(const std::string& folder) {
  int count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    count += store::is_temporary_name(entry.path().filename().string()) ? 1 : 0;
  }
  return count;
}

/// Forks a child that publishes a 256 MiB picture at `folder`/`name` by temporary name,
/// and returns its id as soon as its temporary file is seen in `folder`, while it is still
/// being written; -1 when none appeared (the child is then ended).
pid_t writer_caught_writing(const std::string& folder, const std::string& name) {
  // Built before the fork, so the child can begin writing at once.
  const std::string big(256 << 20, 'x');
  const pid_t child = ::fork();
  // The child ends with _exit, which skips destructors and exit handlers, so it does not run the
  // clean-up that belongs to the parent's fixture.
  if (child == 0) {
    (void)store::publish_file_by_rename(folder, folder + "/" + name, big);
    ::_exit(0);
  }
  if (child < 0) return -1;
  // Looks up to 20000 times with 100 microseconds between looks, at least 2 seconds in all.
  // `folder` must hold no temporary file beforehand, or the first look would mistake it for the
  // child's. On success the caller has to end the child and wait for it.
  for (int wait = 0; wait < 20000; ++wait) {
    if (temporaries_in(folder) > 0) return child;
    ::usleep(100);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return -1;
}

// SIGINT, SIGTERM and SIGHUP during a write by temporary name take the temporary file with
// them.
TEST_F(album_store_test, an_ending_signal_during_a_write_removes_the_temporary_file) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    // Each signal gets an empty folder, so a file left in one round cannot be seen as the next
    // writer's.
    fs::remove_all("p");
    fs::create_directory("p");
    const pid_t child = writer_caught_writing("p", "big.jpg");
    ASSERT_GE(child, 0) << "the temporary file never appeared";
    ::kill(child, signal_number);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    // A normal exit means that the whole picture was written before the signal arrived. That shows
    // nothing about the clean-up, so the test fails with a hint instead of passing by luck.
    if (WIFEXITED(status)) {
      GTEST_FAIL() << "the write ended before the signal came; the test needs a larger picture";
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    // The child must die of the signal itself, so that its parent sees the true cause and not an
    // ordinary exit code.
    EXPECT_EQ(signal_number, WTERMSIG(status));
    // Neither the temporary file nor a picture may remain. The text after << is evaluated only on
    // failure, when the folder has an entry for the iterator to point at.
    EXPECT_TRUE(fs::is_empty("p")) << "left: " << fs::directory_iterator("p")->path();
  }
}

// Where pictures take temporary names, a run killed outright while it writes one leaves
// its temporary file behind. Opening the post folder again takes it wherever such files
// can be (tests/ext4_store_test.sh runs this where /proc is hidden, so that they can be on
// ext4 too), and sweeping takes it anywhere; every picture stays, however much its name
// looks like a temporary one.
TEST_F(album_store_test, a_killed_writers_temporary_file_is_swept_and_every_picture_stays) {
  store::open_owner_folder("o");
  int rename = 0;
  ASSERT_EQ("p", store::open_post_folder("o", "p", rename).dir_name);
  // The expected tree grows along with the pictures, so the final comparison covers each one
  // stored.
  tree_t pictures = {{"o", "/"}, {"o/p", "/"}};
  // Apart from "a.jpg", these resemble the temporary form without having it: something follows
  // ".part", a number is missing or is not one, there is a third number, the dot is missing, or a
  // letter is a capital.
  for (const char* name :
       {"a.jpg", ".album-dl-12-34.part.jpg", ".album-dl-12-34.partial", "album-dl-12-34.part",
        ".album-dl-x-1.part", ".album-dl-12-.part", ".album-dl-1-2-3.part", ".Album-dl-1-2.part"}) {
    ASSERT_EQ(picture_state_kind::missing, store::picture_state("o", "p", name)) << name;
    // The content is the picture's own name, so pictures swapped with each other would show.
    ASSERT_TRUE(store::publish_file_by_rename("o/p", "o/p/" + std::string(name), name)) << name;
    pictures["o/p/" + std::string(name)] = name;
  }
  ASSERT_TRUE(store::write_picture("o", "p", "b.jpg", "by the store's own way"));
  pictures["o/p/b.jpg"] = "by the store's own way";

  const pid_t child = writer_caught_writing("o/p", "big.jpg");
  ASSERT_GE(child, 0) << "the temporary file never appeared";
  ::kill(child, SIGKILL);
  // Waits until the child is gone; until then it could still hold its file open, and a sweep
  // leaves a live writer's file alone.
  ASSERT_EQ(child, ::waitpid(child, nullptr, 0));
  // Exactly one, which also shows that the look-alikes stored above are not counted as temporary.
  ASSERT_EQ(1, temporaries_in("o/p")) << "the killed writer left no temporary file";

  const bool swept_on_opening = store::may_hold_temporaries("o/p");
  EXPECT_EQ("p", store::open_post_folder("o", "p", rename).dir_name);
  // Where opening does not sweep this folder, the leftover must still be there, and the direct
  // sweep below removes it. Both paths end in the same tree.
  EXPECT_EQ(swept_on_opening ? 0 : 1, temporaries_in("o/p"));
  store::sweep_leftovers("o/p");
  EXPECT_EQ(pictures, tree());
  // The picture the killed writer had in hand is stored whole by the next run.
  EXPECT_EQ(picture_state_kind::missing, store::picture_state("o", "p", "big.jpg"));
  EXPECT_TRUE(store::write_picture("o", "p", "big.jpg", "whole"));
  // Tells in the log which of the two paths this system took.
  std::printf("[ figures  ] the temporary file was swept %s\n",
              swept_on_opening ? "when the post folder was opened" : "by sweep_leftovers()");
}

}  // namespace
