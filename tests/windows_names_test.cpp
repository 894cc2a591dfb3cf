/*
 * Checks two pure string rules with tables of cases: which single names are refused for Windows,
 * and how a full path is given its long form. Neither test touches the file system.
 */
#include "store/windows_names.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

// The rules run on every system, so that they are tested where Wine would not show them.
TEST(windows_name_problem, refuses_what_windows_would_refuse_or_alter) {
  struct case_ {
    std::string_view name;
    bool refused;
  };
  // Reserved device names count in any case and with an extension: "Con.txt" and "con .jpg" are
  // refused, while "COM10" and "icon" merely contain one. The empty name, "." and ".." pass here,
  // but "..." falls under the trailing dot rule. The NUL row gives its length, 8, because a plain
  // literal would end at "nul".
  const case_ cases[] = {
      {"holiday", false},
      {"张三的相册", false},
      {"a.jpg", false},
      {".hidden", false},
      {"a b", false},
      {"", false},
      {".", false},
      {"..", false},
      {"...", true},
      {"name.", true},
      {"name ", true},
      {"a.jpg?w=1", true},
      {"a:b", true},
      {"say \"hi\"", true},
      {"a*b", true},
      {"a<b", true},
      {"a>b", true},
      {"a|b", true},
      {"a/b", true},
      {"a\\b", true},
      {"tab\there", true},
      {"cr\rhere", true},
      {std::string_view("nul\0byte", 8), true},
      {"CON", true},
      {"con", true},
      {"Con.txt", true},
      {"con.jpg", true},
      {"con .jpg", true},
      {"PRN", true},
      {"aux.tar.gz", true},
      {"NUL", true},
      {"COM1", true},
      {"com9.png", true},
      {"LPT1", true},
      {"lpt9", true},
      {"COM\xC2\xB9", true},
      {"COM0", false},
      {"COM10", false},
      {"LPT", false},
      {"CONSOLE", false},
      {"icon", false},
      {"con_x.jpg", false},
      {"xcon", false},
  };
  for (const case_& c : cases) {
    EXPECT_EQ(c.refused, store::windows_name_problem(c.name) != nullptr) << "'" << c.name << "'";
  }
}

TEST(windows_long_path, prefixes_full_paths_so_that_they_may_pass_max_path) {
  struct case_ {
    std::u16string_view full, want;
  };
  // A share's two leading backslashes give way to the UNC prefix, and a path already prefixed
  // comes back unchanged.
  const case_ cases[] = {
      {u"C:\\work\\owner\\post", u"\\\\?\\C:\\work\\owner\\post"},
      {u"C:\\work\\\u5f20\u4e09", u"\\\\?\\C:\\work\\\u5f20\u4e09"},
      {u"\\\\server\\share\\a", u"\\\\?\\UNC\\server\\share\\a"},
      {u"\\\\?\\C:\\a", u"\\\\?\\C:\\a"},
  };
  for (const case_& c : cases) {
    EXPECT_TRUE(c.want == store::windows_long_path(c.full));
  }
}

}  // namespace
