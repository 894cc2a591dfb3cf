/*
 * Checks the two steps that turn an HTTP body into UTF-8: charset_of takes the charset name out of
 * a Content-Type value, and decode_text converts the bytes by that name. Both run over tables of
 * inputs and expected results; a last test covers a body of about 3 MB.
 */
#include "service/text/text_decode.h"

#include <gtest/gtest.h>

namespace {

TEST(charset_of, reads_the_charset_parameter) {
  struct case_ {
    std::string_view content_type, want;
  };
  // The wanted names are lower case and unquoted; a missing parameter, or one whose name merely
  // starts with "charset", gives an empty result.
  const case_ cases[] = {
      {"text/html; charset=utf-8", "utf-8"},
      {"text/html;charset=GBK", "gbk"},
      {"application/json; Charset=\"ISO-8859-1\" ; q=1", "iso-8859-1"},
      {"text/html; boundary=x; charset=big5", "big5"},
      {"text/html", ""},
      {"", ""},
      {"text/html; charsetx=gbk", ""},
  };
  for (const case_& c : cases) {
    EXPECT_EQ(c.want, service::charset_of(c.content_type)) << c.content_type;
  }
}

TEST(decode_text, turns_a_named_charset_into_utf8) {
  struct case_ {
    std::string_view body, charset, want;
  };
  // An empty or unknown charset reads the body as UTF-8. E5 BC is a truncated but valid prefix, so
  // it costs one U+FFFD; A0 cannot follow ED, so ED A0 80 costs three. The UTF-16 rows pass
  // explicit lengths because a plain literal would end at its first zero byte.
  const case_ cases[] = {
      {"\xD5\xC5\xC8\xFD", "gbk", "张三"},
      {"caf\xE9", "iso-8859-1", "café"},
      {"caf\xE9", "windows-1252", "café"},
      {"\xA4\xA4\xA4\xE5", "big5", "中文"},
      {"plain", "us-ascii", "plain"},
      {"张三", "utf-8", "张三"},
      {"张三", "", "张三"},
      {"张三", "no-such-charset", "张三"},
      // Invalid sequences become U+FFFD, one per maximal invalid subpart.
      {"a\xFF"
       "b",
       "utf-8",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE5\xBC", "", "\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xD5\xC5\xFF", "gbk", "张\xEF\xBF\xBD"},
      {"\xD5", "gbk", "\xEF\xBF\xBD"},
      // A lone surrogate in a wide encoding costs one character, not the rest of the text.
      {std::string_view("A\0\x00\xD8"
                        "B\0C\0",
                        8),
       "utf-16le",
       "A\xEF\xBF\xBD"
       "BC"},
      {std::string_view("\0A\xDC\x00\0B", 6), "utf-16be",
       "A\xEF\xBF\xBD"
       "B"},
      {"caf\xC3\xA9", "//translit", "café"},
  };
  for (const case_& c : cases) {
    EXPECT_EQ(c.want, service::decode_text(c.body, c.charset)) << c.charset << ": " << c.body;
  }
}

TEST(decode_text, keeps_a_large_valid_body_unchanged) {
  std::string body;
  // The doubled backslash puts a literal JSON escape in the body, which must come back undecoded.
  for (int i = 0; i < 100000; ++i) body += "{\"description\":\"张三 \\u0041\"}";
  EXPECT_EQ(body, service::decode_text(body, "utf-8"));
}

}  // namespace
