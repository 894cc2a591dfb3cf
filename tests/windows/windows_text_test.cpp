// Charset decoding through Windows code pages, under Wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "common/wide_text.h"
#include "service/text/text_decode.h"

namespace {

TEST(windows_decode_text, decodes_code_pages_with_one_replacement_per_bad_unit) {
  struct case_ {
    std::string_view body, charset, want;
  };
  const case_ cases[] = {
      {"\xD5\xC5\xC8\xFD", "gb2312", "张三"},
      {"\x92\x86\x95\xb6", "shift_jis", "中文"},
      {"\xC7\xD1\xB1\xDB", "euc-kr", "한글"},
      {"\xD0\xD2\xC9\xD7\xC5\xD4", "koi8-r", "привет"},
      // A bad byte costs one character; the byte after it is read on its own.
      {"\xD5\xC5\xFF"
       "a\xD5\xC5",
       "gbk",
       "张\xEF\xBF\xBD"
       "a张"},
      {"a\xA4", "big5", "a\xEF\xBF\xBD"},
  };
  for (const case_& c : cases) {
    EXPECT_EQ(c.want, service::decode_text(c.body, c.charset)) << c.charset;
  }
}

// GB18030 needs code page 54936, which Windows has and Wine 8 lacks. Without it the text is
// read as a charset the system does not know is: as UTF-8, each bad byte U+FFFD.
TEST(windows_decode_text, decodes_gb18030_or_reads_it_as_utf8_where_the_system_lacks_it) {
  const std::string_view body = "\xD5\xC5\x94\x39\xFC\x36";
  if (::IsValidCodePage(54936)) {
    EXPECT_EQ("张\xF0\x9F\x98\x80", service::decode_text(body, "gb18030"));
  } else {
    EXPECT_EQ(
        "\xEF\xBF\xBD\xC5\x94"
        "9\xEF\xBF\xBD"
        "6",
        service::decode_text(body, "gb18030"));
  }
}

// The system converts UTF-8 and UTF-16 for the console and for file names; what it makes
// of input that is not valid is U+FFFD, as the console and the names must show.
TEST(wide_text, round_trips_text_and_marks_what_is_invalid) {
  EXPECT_EQ(u"张三 a\U0001F600", wide_text::from_utf8("张三 a\xF0\x9F\x98\x80"));
  EXPECT_EQ("张三 a\xF0\x9F\x98\x80", wide_text::to_utf8(u"张三 a\U0001F600"));
  struct case_ {
    std::string_view utf8;
    std::u16string_view want;
  };
  const case_ cases[] = {
      {"a\xFF"
       "b",
       u"a\uFFFD"
       "b"},
      // An encoded surrogate: Wine's conversion gives two (the program's own decoder, before
      // it used the system's, gave three, one per byte).
      {"\xED\xA0\x80", u"\uFFFD\uFFFD"},
      {"a\xE5\xBC", u"a\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},
  };
  const auto units = [](std::u16string_view text) {
    return std::vector<unsigned>(text.begin(), text.end());
  };
  for (const case_& c : cases) {
    EXPECT_EQ(units(c.want), units(wide_text::from_utf8(c.utf8))) << c.utf8;
  }
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(
      "a\xEF\xBF\xBD"
      "b",
      wide_text::to_utf8(lone));
  const char16_t lone_low_at_end[] = {u'a', 0xDC00, 0};
  EXPECT_EQ("a\xEF\xBF\xBD", wide_text::to_utf8(lone_low_at_end));
}

}  // namespace
