#include "service/text/charset_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "service/text/text_decode.h"

namespace {

// UTF-16 and UTF-32 are decoded by this code on every system. The expected texts are what
// glibc's iconv gives on Linux, but for UCS-4, which glibc reads as 31 bits: a value beyond
// U+10FFFF is one U+FFFD in every form here.
TEST(decode_utf16_or_32, decodes_every_byte_order_mark_order_and_bad_unit) {
  struct case_ {
    std::string_view charset, body, want;
  };
  using namespace std::string_view_literals;
  const case_ cases[] = {
      // Both byte orders, and a mark that decides the order only where the label does not.
      {"utf-16be", "\0A\0B"sv, "AB"},
      {"utf-16le", "A\0B\0"sv, "AB"},
      {"utf16be", "\x5F\x20\x4E\x09"sv, "张三"},
      {"utf16le", "\x20\x5F\x09\x4E"sv, "张三"},
      {"utf-16", "A\0"sv, "A"},
      {"utf-16", "\0A"sv, "\xE4\x84\x80"},
      {"utf16", "A\0"sv, "A"},
      {"utf-16",
       "\xFF\xFE"
       "A\0"sv,
       "A"},
      {"utf-16", "\xFE\xFF\0A"sv, "A"},
      {"utf-16", "\xFF\xFE"sv, ""},
      {"utf-16", "\xFF\xFE\xFF\xFE"sv, "\xEF\xBB\xBF"},
      {"utf-16le",
       "\xFF\xFE"
       "A\0"sv,
       "\xEF\xBB\xBF"
       "A"},
      {"utf-16be", "\xFE\xFF\0A"sv,
       "\xEF\xBB\xBF"
       "A"},
      {"utf-16be", "\xFF\xFE"sv, "\xEF\xBF\xBE"},
      {"unicode", "\xFE\xFF\0A"sv, "A"},
      {"unicode", "A\0"sv, "A"},
      {"utf-32", "A\0\0\0"sv, "A"},
      {"utf32", "A\0\0\0"sv, "A"},
      {"utf-32",
       "\xFF\xFE\0\0"
       "A\0\0\0"sv,
       "A"},
      {"utf-32", "\0\0\xFE\xFF\0\0\0A"sv, "A"},
      {"utf-32be", "\0\0\0A"sv, "A"},
      {"utf32be", "\0\0\0A"sv, "A"},
      {"utf-32le", "A\0\0\0"sv, "A"},
      {"utf32le", "A\0\0\0"sv, "A"},
      {"ucs-4", "\0\0\0A"sv, "A"},
      {"ucs-4be", "\0\0\0A"sv, "A"},
      {"ucs-4le", "A\0\0\0"sv, "A"},
      {"utf-32be", "\0\0\xFE\xFF\0\0\0A"sv,
       "\xEF\xBB\xBF"
       "A"},
      {"ucs-2", "A\0"sv, "A"},
      {"ucs-2le",
       "\xFF\xFE"
       "A\0"sv,
       "\xEF\xBB\xBF"
       "A"},
      {"ucs-2be", "\0A"sv, "A"},
      // NUL is a character like any other, and an empty body an empty text.
      {"utf-16le", "\0\0"sv, "\0"sv},
      {"utf-32be", "\0\0\0\0\0\0\0A"sv, "\0A"sv},
      {"utf-16", ""sv, ""},
      {"utf-32", ""sv, ""},
      // Surrogate pairs in UTF-16; UCS-2 has none, so each half there is one U+FFFD.
      {"utf-16be", "\xD8\x3D\xDE\x00"sv, "\xF0\x9F\x98\x80"},
      {"utf-16le", "\x3D\xD8\x00\xDE"sv, "\xF0\x9F\x98\x80"},
      {"utf-16", "\xFE\xFF\xDB\xFF\xDF\xFF"sv, "\xF4\x8F\xBF\xBF"},
      {"ucs-2be", "\xD8\x3D\xDE\x00"sv, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"ucs-2le", "\x3D\xD8\x00\xDE"sv, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"unicode",
       "\x3D\xD8\x00\xDE"
       "A\0"sv,
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "A"},
      // A lone or unpaired surrogate is one U+FFFD, and the text goes on in step.
      {"utf-16be", "\xD8\x00\0B"sv,
       "\xEF\xBF\xBD"
       "B"},
      {"utf-16be", "\xDC\x00\0B"sv,
       "\xEF\xBF\xBD"
       "B"},
      {"utf-16be", "\xD8\x00"sv, "\xEF\xBF\xBD"},
      {"utf-16le",
       "\x00\xDC\x00\xD8"
       "A\0"sv,
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "A"},
      {"utf-16le",
       "\x3D\xD8\x3D\xD8\x00\xDE"
       "A\0"sv,
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"
       "A"},
      {"utf-16le",
       "\x00\xD8"
       "A\0B\0"sv,
       "\xEF\xBF\xBD"
       "AB"},
      {"utf-32be", "\0\0\xD8\0\0\0\0A"sv,
       "\xEF\xBF\xBD"
       "A"},
      {"utf-32le",
       "\0\xDC\0\0"
       "A\0\0\0"sv,
       "\xEF\xBF\xBD"
       "A"},
      // A value beyond U+10FFFF is one U+FFFD.
      {"utf-32be", "\0\x11\0\0\0\0\0A"sv,
       "\xEF\xBF\xBD"
       "A"},
      {"utf-32be", "\0\x10\xFF\xFF"sv, "\xF4\x8F\xBF\xBF"},
      {"utf-32le",
       "\xFF\xFF\xFF\xFF"
       "A\0\0\0"sv,
       "\xEF\xBF\xBD"
       "A"},
      {"utf-32", "\0\0\0A"sv, "\xEF\xBF\xBD"},
      {"ucs-4", "\x7F\xFF\xFF\xFF\0\0\0A"sv,
       "\xEF\xBF\xBD"
       "A"},
      // Bytes that end short of a unit are one U+FFFD.
      {"utf-16be", "\0A\0"sv,
       "A"
       "\xEF\xBF\xBD"},
      {"utf-16le", "A"sv, "\xEF\xBF\xBD"},
      {"utf-16", "\xFF\xFE\0"sv, "\xEF\xBF\xBD"},
      {"utf-32be", "\0\0\0A\0\0"sv,
       "A"
       "\xEF\xBF\xBD"},
      {"utf-32le", "A\0\0\0B\0\0"sv,
       "A"
       "\xEF\xBF\xBD"},
      {"utf-32", "\xFF\xFE"sv, "\xEF\xBF\xBD"},
  };
  for (const case_& c : cases) {
    const std::optional<std::string> own = service::decode_utf16_or_32(c.body, c.charset);
    ASSERT_TRUE(own.has_value()) << c.charset;
    EXPECT_EQ(c.want, *own) << c.charset << " case " << (&c - cases);
    EXPECT_EQ(c.want, service::decode_text(c.body, c.charset))
        << c.charset << " case " << (&c - cases);
  }
  // Other charsets, and spellings the table does not hold, are not read here.
  for (const std::string_view charset : {"gbk", "utf-8", "utf-16 le", "ucs2", "utf-7", ""}) {
    EXPECT_FALSE(service::decode_utf16_or_32("A\0", charset).has_value()) << charset;
  }
}

// A wide text is bounded as any other: a limit one byte short of it refuses it whole.
TEST(decode_utf16_or_32, a_decoded_text_over_the_limit_is_refused) {
  std::string body;
  for (int i = 0; i < 1000; ++i) body += "\x5F\x20";
  const std::string want = [] {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "张";
    return text;
  }();
  EXPECT_EQ(want, service::decode_text(body, "utf-16be", want.size()));
  EXPECT_FALSE(service::decode_text(body, "utf-16be", want.size() - 1).has_value());
  // A cut unit at the end adds its U+FFFD before the bound is held against the text.
  EXPECT_FALSE(service::decode_text(body + '\0', "utf-16be", want.size() + 2).has_value());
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
