/*
 * Runs three console helpers over tables of input and expected output: one makes control
 * characters visible, one takes a line from a stream, one puts the state of a run into a line of
 * text. Each test builds its own table and loops over it. They share no state, so a row can be
 * added to one without touching the others.
 */
#include "console.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(escape_controls, shows_control_characters_and_keeps_the_rest) {
  struct case_ {
    std::string_view in, want;
  };
  // The nul row gives its length, 4, because a string_view made from the bare literal would stop
  // before the NUL. The c1 text is split into two literals because a hex escape takes in every hex
  // digit that follows, so \x9B would swallow the 31.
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
  // An empty line gives an empty string and input already at its end gives nullopt, so the two
  // stay distinct.
  const case_ cases[] = {
      {"12345\n", "12345"},       {"12345\r\n", "12345"},     {" 12 \nsecond\n", " 12 "},
      {"last line", "last line"}, {"cr only\r", "cr only\r"}, {"\n", ""},
      {"", std::nullopt},
  };
  for (const case_& c : cases) {
    std::FILE* in = ::fmemopen(const_cast<char*>(c.input.data()), c.input.size(), "r");
    if (c.input.empty()) in = ::fopen("/dev/null", "r");
    ASSERT_NE(nullptr, in);
    EXPECT_EQ(c.want, read_line(in)) << c.input;
    std::fclose(in);
  }
}

}  // namespace

namespace {

TEST(progress_text, shows_where_the_run_is) {
  struct case_ {
    progress_state state;
    std::string_view want;
  };
  // The total sets the unit for both numbers: 700 of 1536 bytes reads 0.7/1.5 KiB, not 700 B.
  const case_ cases[] = {
      {{.page = 0}, "page 0 · 0 fetched · 0 skipped"},
      {{.page = 2, .post = 17, .posts = 50, .fetched = 120, .skipped = 30},
       "page 2 · post 17/50 · 120 fetched · 30 skipped"},
      {{.page = 2,
        .post = 17,
        .posts = 50,
        .picture = 3,
        .pictures = 9,
        .received = 1258291,
        .total = 3565158,
        .fetched = 120,
        .skipped = 30},
       "page 2 · post 17/50 · picture 3/9 · 1.2/3.4 MiB · 120 fetched · 30 skipped"},
      {{.page = 1, .post = 1, .posts = 1, .picture = 1, .pictures = 1, .received = 524288},
       "page 1 · post 1/1 · picture 1/1 · 512.0 KiB · 0 fetched · 0 skipped"},
      {{.page = 1,
        .post = 1,
        .posts = 1,
        .picture = 1,
        .pictures = 1,
        .received = 700,
        .total = 1536},
       "page 1 · post 1/1 · picture 1/1 · 0.7/1.5 KiB · 0 fetched · 0 skipped"},
      {{.page = 1, .post = 1, .posts = 1, .picture = 1, .pictures = 1, .received = 0, .total = 900},
       "page 1 · post 1/1 · picture 1/1 · 0/900 B · 0 fetched · 0 skipped"},
  };
  for (const case_& c : cases) {
    EXPECT_EQ(c.want, progress_text(c.state));
  }
}

}  // namespace
