#include "console/terminal_rules.h"

#include <gtest/gtest.h>

namespace {

// Only a window opened for the program itself is held open; a test, a pipe or a shell's
// window never waits.
TEST(keeps_window_open, only_when_the_program_is_alone_on_its_console) {
  struct case_ {
    bool in, out;
    unsigned long processes;
    bool want;
  };
  const case_ cases[] = {
      {true, true, 1, true},     // double-clicked
      {true, true, 2, false},    // started from cmd or PowerShell
      {false, true, 1, false},   // input redirected
      {true, false, 1, false},   // output redirected
      {false, false, 0, false},  // no console at all
      {true, true, 0, false},    // the count could not be had
  };
  for (const case_& c : cases) {
    EXPECT_EQ(c.want, terminal::keeps_window_open(c.in, c.out, c.processes))
        << c.in << c.out << c.processes;
  }
}

}  // namespace
