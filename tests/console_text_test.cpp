/*
 * Pins down the text that reaches the terminal and the lines read back from it. Escaping must show
 * control and bidirectional characters as visible codes while leaving other UTF-8 bytes alone, and
 * line reading must strip nothing but the line end. The progress line is tested twice: first
 * without a width, for its wording and units, then with a column limit, for the order in which
 * fields give way. The one state both progress tests use is a constant, so their order does not
 * matter.
 */
#include "console/console_text.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(escape_controls, shows_control_characters_and_keeps_the_rest) {
  struct case_ {
    std::string_view in, want;
  };
  // Two-byte controls are shown by code point, not by byte: C2 9B is U+009B and comes out as \x9b,
  // while C2 A0, just past that range, is kept. Literals are split wherever the next character is
  // a hex digit, as with the a, b and c between the isolates, since the escape before it would
  // take it in.
  const case_ cases[] = {
      {"plain 张三 text", "plain 张三 text"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"tab\tstays", "tab\tstays"},
      {"cr\rbs\bdel\x7f", "cr\\x0dbs\\x08del\\x7f"},
      {std::string_view("nul\0", 4), "nul\\x00"},
      {"c1 \xC2\x9B"
       "31m \xC2\x85",
       "c1 \\x9b31m \\x85"},
      {"\xC2\xA0 is no control", "\xC2\xA0 is no control"},
      // Bidirectional controls, which reorder what follows them on the terminal.
      {"evil\xE2\x80\xAEgpj.exe", "evil\\u202egpj.exe"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u202a\\u202b\\u202c\\u202d"},
      {"\xE2\x81\xA6"
       "a\xE2\x81\xA7"
       "b\xE2\x81\xA8"
       "c\xE2\x81\xA9",
       "\\u2066a\\u2067b\\u2068c\\u2069"},
      {"l\xE2\x80\x8Er\xE2\x80\x8F", "l\\u200er\\u200f"},
      // Their neighbours are ordinary characters: U+2029, U+202F, U+2065, U+206A, U+200D.
      {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xE2\x80\x8D",
       "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xE2\x80\x8D"},
      // A cut sequence at the end stays as it is.
      {"cut \xE2\x80", "cut \xE2\x80"},
  };
  for (const case_& c : cases) {
    EXPECT_EQ(c.want, escape_controls(c.in)) << c.in;
  }
}

TEST(read_line, removes_only_the_line_end) {
  struct case_ {
    std::string_view input;
    std::optional<std::string> want;
  };
  // A carriage return goes only together with the newline after it, and blanks around the text
  // stay. The second line in the third row must not leak into the result.
  const case_ cases[] = {
      {"12345\n", "12345"},       {"12345\r\n", "12345"},     {" 12 \nsecond\n", " 12 "},
      {"last line", "last line"}, {"cr only\r", "cr only\r"}, {"\n", ""},
      {"", std::nullopt},
  };
  for (const case_& c : cases) {
    // The stream is opened for reading only, so the cast does not lead to a write into the
    // literal.
    std::FILE* in = ::fmemopen(const_cast<char*>(c.input.data()), c.input.size(), "r");
    // fmemopen may refuse a size of zero, so empty input comes from /dev/null, which is at its end
    // on the first read.
    if (c.input.empty()) in = ::fopen("/dev/null", "r");
    // This is an ASSERT because the calls below need an open stream.
    ASSERT_NE(nullptr, in);
    EXPECT_EQ(c.want, read_line(in)) << c.input;
    std::fclose(in);
  }
}

}  // namespace

namespace {

// A picture of a post coming in, with every field of the line in use.
const progress_state full = {.page = 2,
                             .post = 17,
                             .posts = 50,
                             .picture = 3,
                             .pictures = 9,
                             .received = 1258291,
                             .total = 3565158,
                             .fetched = 120,
                             .skipped = 30};

TEST(progress_text, shows_where_the_run_is) {
  struct case_ {
    progress_state state;
    std::string_view want;
  };
  // Post and picture members left at zero leave their fields out of the line, but the two counts
  // are shown even at zero. With no total, only the received amount appears: 524288 bytes is 512.0
  // KiB. With one, both numbers share the total's unit, so 1258291 of 3565158 bytes is 1.2/3.4
  // MiB.
  const case_ cases[] = {
      {{.page = 0}, "page 0 | 0 fetched | 0 already present"},
      {{.page = 2, .post = 17, .posts = 50, .fetched = 120, .skipped = 30},
       "page 2 | post 17/50 | 120 fetched | 30 already present"},
      {full, "page 2 | post 17/50 | picture 3/9 | 1.2/3.4 MiB | 120 fetched | 30 already present"},
      {{.page = 1, .post = 1, .posts = 1, .picture = 1, .pictures = 1, .received = 524288},
       "page 1 | post 1/1 | picture 1/1 | 512.0 KiB | 0 fetched | 0 already present"},
      {{.page = 1,
        .post = 1,
        .posts = 1,
        .picture = 1,
        .pictures = 1,
        .received = 700,
        .total = 1536},
       "page 1 | post 1/1 | picture 1/1 | 0.7/1.5 KiB | 0 fetched | 0 already present"},
      {{.page = 1, .post = 1, .posts = 1, .picture = 1, .pictures = 1, .received = 0, .total = 900},
       "page 1 | post 1/1 | picture 1/1 | 0/900 B | 0 fetched | 0 already present"},
  };
  for (const case_& c : cases) {
    EXPECT_EQ(c.want, progress_text(c.state));
  }
}

// Too wide a line loses whole fields, the least useful first, until it fits; a field is
// never cut, and the ones left stay in their order.
TEST(progress_text, leaves_out_whole_fields_the_least_useful_first) {
  const progress_state between_posts = {
      .page = 2, .post = 17, .posts = 50, .fetched = 120, .skipped = 30};
  const progress_state small_picture = {.page = 0,
                                        .post = 2,
                                        .posts = 3,
                                        .picture = 1,
                                        .pictures = 1,
                                        .received = 1126,
                                        .total = 1126,
                                        .fetched = 2};
  struct case_ {
    progress_state state;
    std::size_t columns;
    std::string_view want;
  };
  // Fields go in the order already present, fetched, size, picture, post, page. The widths sit on
  // the edges: the full line is 82 characters, so 81 loses the last field with its separator and
  // leaves 61, and 60 then loses the fetched count. Below the 6 characters of the page field
  // nothing is left but an empty string.
  const case_ cases[] = {
      {full, 82,
       "page 2 | post 17/50 | picture 3/9 | 1.2/3.4 MiB | 120 fetched | 30 already present"},
      {full, 81, "page 2 | post 17/50 | picture 3/9 | 1.2/3.4 MiB | 120 fetched"},
      {full, 61, "page 2 | post 17/50 | picture 3/9 | 1.2/3.4 MiB | 120 fetched"},
      {full, 60, "page 2 | post 17/50 | picture 3/9 | 1.2/3.4 MiB"},
      {full, 46, "page 2 | post 17/50 | picture 3/9"},
      {full, 32, "page 2 | post 17/50"},
      {full, 18, "page 2"},
      {full, 6, "page 2"},
      {full, 5, ""},
      {full, 0, ""},
      // The counts go before the post, wherever they stand.
      {between_posts, 53, "page 2 | post 17/50 | 120 fetched"},
      {between_posts, 32, "page 2 | post 17/50"},
      // A terminal of 80 columns, its last column left free, takes the whole line.
      {small_picture, 79,
       "page 0 | post 2/3 | picture 1/1 | 1.1/1.1 KiB | 2 fetched | 0 already present"},
  };
  for (const case_& c : cases) {
    const std::string shown = progress_text(c.state, c.columns);
    EXPECT_EQ(c.want, shown) << c.columns;
    // Bytes can stand for columns here because the expected lines are plain ASCII, separators
    // included.
    EXPECT_LE(shown.size(), c.columns) << shown;
  }
}

}  // namespace
