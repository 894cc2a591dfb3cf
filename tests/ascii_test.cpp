#include "common/ascii.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

// Only A-Z and a-z fold, on both sides alike; UTF-8 and every other byte compare as they are.
TEST(ascii, folds_only_ascii_letters_and_either_side) {
  struct case_ {
    std::string_view a, b;
    bool equal;
  };
  const case_ cases[] = {
      {"Content-Length", "content-length", true},
      {"content-length", "CONTENT-LENGTH", true},
      {"com", "COM", true},
      {"COM", "com", true},
      {"gzip", "gzip", true},
      {"", "", true},
      {"gzip", "gzip ", false},
      {"a", "b", false},
      {"@", "`", false},                // 0x40 and 0x60: one step from the letters on either side
      {"[", "{", false},                // 0x5B and 0x7B
      {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä are no ASCII letters
  };
  for (const case_& c : cases) {
    EXPECT_EQ(ascii::equal_ignoring_case(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
    EXPECT_EQ(ascii::equal_ignoring_case(c.b, c.a), c.equal) << c.b << " ~ " << c.a;
  }
}

TEST(ascii, prefixes_suffixes_and_lowered_text) {
  EXPECT_TRUE(ascii::starts_with_ignoring_case("HTTPS://host", "https://"));
  EXPECT_TRUE(ascii::starts_with_ignoring_case("https://host", "HTTPS://"));
  EXPECT_FALSE(ascii::starts_with_ignoring_case("http", "https://"));
  EXPECT_TRUE(ascii::ends_with_ignoring_case("album.INVALID", ".invalid"));
  EXPECT_FALSE(ascii::ends_with_ignoring_case("invalid", ".invalid"));
  EXPECT_EQ(ascii::lowered("Charset=\"GBK\" \xC3\x84"), "charset=\"gbk\" \xC3\x84");
}

}  // namespace
