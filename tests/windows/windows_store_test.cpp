// The store's Windows seam on a real folder of the Wine prefix: wide names, long paths,
// Windows' name rules and the publishing of a picture.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "store/album_store.h"
#include "store/atomic_file.h"
#include "store/windows_path.h"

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

// Wine does not enforce MAX_PATH, so these show that every path reaches the system with
// the prefix that lifts it on Windows.
TEST_F(windows_store, gives_every_path_the_long_path_prefix) {
  const std::wstring here = fs::current_path().wstring();
  EXPECT_EQ(L"\\\\?\\" + here + L"\\owner\\post", store::long_path("owner/post"));
  EXPECT_EQ(L"\\\\?\\" + here + L"\\owner", store::long_path("owner/./post/.."));
  EXPECT_EQ(L"\\\\?\\UNC\\server\\share\\a", store::long_path("\\\\server\\share\\a"));
  EXPECT_EQ(L"\\\\?\\C:\\a", store::long_path("\\\\?\\C:\\a"));
  EXPECT_EQ(L"\\\\?\\" + here + L"\\\u5f20\u4e09", store::long_path("张三"));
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
  int error = 0;
  EXPECT_FALSE(store::publish_file("missing", "missing/a.jpg", "bytes", error));
  EXPECT_NE(0, error);
  EXPECT_TRUE(entries().empty());
}

}  // namespace
