#include "service/text/charset_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "service/text/text_decode.h"

namespace {

// The Windows build decodes UTF-16 and UTF-32 with its own code; here it is held against
// the Linux decoder, case by case.
TEST(decode_utf16_or_32, decodes_as_the_linux_decoder_does) {
  struct case_ {
    std::string_view body, charset, want;
  };
  using namespace std::string_view_literals;
  const case_ cases[] = {
      {"\0A\0B"sv, "utf-16be", "AB"},
      {"A\0B\0"sv, "utf-16le", "AB"},
      {"\xFF\xFE"
       "A\0"sv,
       "utf-16", "A"},
      {"\xFE\xFF\0A"sv, "utf-16", "A"},
      {"A\0"sv, "utf-16", "A"},
      {"\0A"sv, "utf-16", "\xE4\x84\x80"},
      {"A\0\0\0"sv, "utf-32", "A"},
      {"\0\0\0A"sv, "ucs-4", "A"},
      {"\xFF\xFE"
       "A\0"sv,
       "utf-16le",
       "\xEF\xBB\xBF"
       "A"},
      {"\x5F\x20\x4E\x09"sv, "utf-16be", "张三"},
      {"\xD8\x3D\xDE\x00"sv, "utf-16be", "\xF0\x9F\x98\x80"},
      {"\xD8\x00\0B"sv, "utf-16be",
       "\xEF\xBF\xBD"
       "B"},
      {"\xDC\x00\0B"sv, "utf-16be",
       "\xEF\xBF\xBD"
       "B"},
      {"\0A\0"sv, "utf-16be", "A\xEF\xBF\xBD"},
      {"\0\0\0A"sv, "utf-32be", "A"},
      {"A\0\0\0"sv, "utf-32le", "A"},
      {"\xFF\xFE\0\0"
       "A\0\0\0"sv,
       "utf-32", "A"},
      {"\0\0\xD8\0\0\0\0A"sv, "utf-32be",
       "\xEF\xBF\xBD"
       "A"},
      {"\0\x11\0\0\0\0\0A"sv, "utf-32be",
       "\xEF\xBF\xBD"
       "A"},
      {"\0\0\0A\0\0"sv, "utf-32be", "A\xEF\xBF\xBD"},
  };
  for (const case_& c : cases) {
    const std::optional<std::string> own = service::decode_utf16_or_32(c.body, c.charset);
    ASSERT_TRUE(own.has_value()) << c.charset;
    EXPECT_EQ(c.want, *own) << c.charset << " case " << (&c - cases);
    EXPECT_EQ(service::decode_text(c.body, c.charset), *own)
        << c.charset << " case " << (&c - cases);
  }
  EXPECT_FALSE(service::decode_utf16_or_32("abc", "gbk").has_value());
}

TEST(windows_code_page, maps_the_labels_of_web_pages) {
  struct case_ {
    std::string_view charset;
    unsigned code_page;
  };
  const case_ cases[] = {
      {"gbk", 936},
      {"gb2312", 936},
      {"gb18030", 54936},
      {"big5", 950},
      {"shift_jis", 932},
      {"euc-jp", 20932},
      {"euc-kr", 949},
      {"iso-8859-1", 28591},
      {"windows-1252", 1252},
      {"us-ascii", 20127},
      {"koi8-r", 20866},
      {"no-such", 0},
      {"", 0},
  };
  for (const case_& c : cases) {
    EXPECT_EQ(c.code_page, service::windows_code_page(c.charset)) << c.charset;
  }
}

}  // namespace
