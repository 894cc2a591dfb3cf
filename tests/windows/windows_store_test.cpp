// The store's Windows seam on a real folder of the Wine prefix: wide names, long paths,
// Windows' name rules and the publishing of a picture.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "store/album_store.h"
#include "store/disk.h"

namespace {

namespace fs = std::filesystem;

fs::path utf8_path(const std::string& text) {
  return fs::path(reinterpret_cast<const char8_t*>(text.c_str()));
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh working folder for each test, removed afterwards.
class windows_store : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("album-dl-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    previous_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Every entry below the working folder, by its path relative to it.
  std::vector<std::string> entries() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      const std::u8string name = entry.path().lexically_relative(root_).generic_u8string();
      found.emplace_back(name.begin(), name.end());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path root_;
  fs::path previous_;
};

TEST_F(windows_store, makes_chinese_names_and_publishes_whole_files) {
  store::open_owner_folder("张三");
  int rename = 0;
  const store::post_folder post = store::open_post_folder("张三", "春天的花", rename);
  EXPECT_EQ("春天的花", post.dir_name);
  EXPECT_FALSE(post.refusal.has_value());
  EXPECT_EQ(store::picture_state_kind::missing, store::picture_state("张三", "春天的花", "一.jpg"));
  ASSERT_TRUE(store::write_picture("张三", "春天的花", "一.jpg", "first"));
  EXPECT_EQ(store::picture_state_kind::present, store::picture_state("张三", "春天的花", "一.jpg"));
  // A second write never replaces what is there.
  EXPECT_FALSE(store::write_picture("张三", "春天的花", "一.jpg", "second"));
  EXPECT_EQ("first", read_all(utf8_path("张三/春天的花/一.jpg")));
  // No temporary file is left beside it.
  EXPECT_EQ((std::vector<std::string>{"张三", "张三/春天的花", "张三/春天的花/一.jpg"}), entries());
}

TEST_F(windows_store, refuses_post_folder_names_that_windows_would_alter) {
  store::open_owner_folder("owner");
  int rename = 0;
  for (const char* name : {"CON", "name.", "name ", "lpt1.txt", "say \"hi\""}) {
    const store::post_folder post = store::open_post_folder("owner", name, rename);
    ASSERT_TRUE(post.refusal.has_value()) << name;
    EXPECT_NE(std::string::npos, post.refusal->find("owner/")) << *post.refusal;
    EXPECT_EQ("rename" + std::to_string(rename - 1), post.dir_name) << name;
  }
  EXPECT_EQ(5, rename);
  // "." and "" name the owner folder itself, as on Linux.
  EXPECT_FALSE(store::open_post_folder("owner", ".", rename).refusal.has_value());
  EXPECT_FALSE(store::open_post_folder("owner", "", rename).refusal.has_value());
  EXPECT_EQ(5, rename);
}

TEST_F(windows_store, reports_picture_names_windows_would_alter_as_unusable) {
  store::open_owner_folder("owner");
  for (const char* name : {"a.jpg?w=1", "a:b.jpg", "con.jpg", "a.jpg.", "a.jpg ", "a|b"}) {
    EXPECT_EQ(store::picture_state_kind::unusable, store::picture_state("owner", "", name)) << name;
    EXPECT_FALSE(store::write_picture("owner", "", name, "bytes")) << name;
  }
  EXPECT_EQ(std::vector<std::string>{"owner"}, entries());
  // Names of folders stay present, as on Linux.
  EXPECT_EQ(store::picture_state_kind::present, store::picture_state("owner", "", ""));
  EXPECT_EQ(store::picture_state_kind::present, store::picture_state("owner", "", ".."));
}

TEST_F(windows_store, refuses_owner_names_windows_would_alter_and_makes_nothing) {
  for (const char* name : {"a:b", "NUL", "owner.", "owner "}) {
    EXPECT_THROW(store::open_owner_folder(name), album_error) << name;
  }
  EXPECT_TRUE(entries().empty());
}

// "." and ".." are resolved before a path gets the long prefix, which passes names on
// literally. The prefix rules are the windows_long_path table's; Wine does not enforce
// MAX_PATH, and stores_pictures_below_paths_longer_than_max_path shows the long paths.
TEST_F(windows_store, resolves_dot_names_before_the_long_path_prefix) {
  ASSERT_EQ(store::folder_attempt::outcome::made, store::make_folder("owner").result);
  EXPECT_EQ(store::folder_attempt::outcome::made,
            store::make_folder("owner/./post/../张三").result);
  EXPECT_TRUE(store::entry_exists("owner/张三"));
  EXPECT_TRUE(store::entry_exists("owner/./missing/.."));
  EXPECT_EQ((std::vector<std::string>{"owner", "owner/张三"}), entries());
}

TEST_F(windows_store, stores_pictures_below_paths_longer_than_max_path) {
  const std::string owner(120, 'o');
  const std::string post(150, 'p');
  const std::string file(100, 'f');
  store::open_owner_folder(owner);
  int rename = 0;
  EXPECT_FALSE(store::open_post_folder(owner, post, rename).refusal.has_value());
  ASSERT_TRUE(store::write_picture(owner, post, file, "bytes"));
  EXPECT_GT(store::picture_path(owner, post, file).size(), std::size_t{MAX_PATH});
  EXPECT_EQ(store::picture_state_kind::present, store::picture_state(owner, post, file));
}

TEST_F(windows_store, publishing_into_a_missing_folder_fails_and_leaves_nothing) {
  EXPECT_FALSE(store::publish_file("missing", "missing/a.jpg", "bytes"));
  EXPECT_FALSE(store::publish_file_by_rename("missing", "missing/a.jpg", "bytes"));
  EXPECT_TRUE(entries().empty());
}

// The mark that deletes a temporary file does not survive a machine that stops, so what a
// power cut left is swept; a file that a live process writes is left alone, and so is
// every picture, published either way, whose name merely looks like a temporary one (the
// folder search matches without regard to case).
TEST_F(windows_store, the_sweep_removes_leftovers_that_no_process_holds) {
  ASSERT_EQ(store::folder_attempt::outcome::made, store::make_folder("o").result);
  for (const char* name :
       {"o/.album-dl-1-1.part", "o/.album-dl-2-2.part", "o/a.jpg", "o/.album-dl-x-3.part"}) {
    std::ofstream(utf8_path(name), std::ios::binary) << "bytes";
  }
  EXPECT_EQ(store::picture_state_kind::unusable,
            store::picture_state("o", "", ".album-dl-4-4.part"));
  for (const char* name : {".ALBUM-DL-5-5.PART", ".album-dl-6-6.part.jpg"}) {
    ASSERT_EQ(store::picture_state_kind::missing, store::picture_state("o", "", name)) << name;
    ASSERT_TRUE(store::write_picture("o", "", name, "picture")) << name;
  }
  ASSERT_TRUE(store::publish_file_by_rename("o", "o/.Album-Dl-7-7.Part", "picture"));
  // Held as a writer holds its file: open, shared with nobody.
  const HANDLE live = ::CreateFileW(L"o\\.album-dl-2-2.part", GENERIC_WRITE | DELETE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, live);
  EXPECT_TRUE(store::may_hold_temporaries("o"));
  store::sweep_leftovers("o");
  ::CloseHandle(live);
  EXPECT_EQ((std::vector<std::string>{"o", "o/.ALBUM-DL-5-5.PART", "o/.Album-Dl-7-7.Part",
                                      "o/.album-dl-2-2.part", "o/.album-dl-6-6.part.jpg",
                                      "o/.album-dl-x-3.part", "o/a.jpg"}),
            entries());
  EXPECT_EQ("picture", read_all("o/.Album-Dl-7-7.Part"));
}

// A picture is published by a hard link from a file marked for deletion since its
// creation: nothing but the picture remains, and an entry in the way is not replaced.
TEST_F(windows_store, publishing_leaves_only_the_picture_and_never_replaces) {
  ASSERT_EQ(store::folder_attempt::outcome::made, store::make_folder("o").result);
  ASSERT_TRUE(store::publish_file("o", "o/a.jpg", "first"));
  EXPECT_FALSE(store::publish_file("o", "o/a.jpg", "second"));
  ASSERT_TRUE(store::publish_file_by_rename("o", "o/b.jpg", "by rename"));
  EXPECT_FALSE(store::publish_file_by_rename("o", "o/b.jpg", "again"));
  EXPECT_EQ((std::vector<std::string>{"o", "o/a.jpg", "o/b.jpg"}), entries());
  EXPECT_EQ("first", read_all("o/a.jpg"));
  EXPECT_EQ("by rename", read_all("o/b.jpg"));
}

}  // namespace
