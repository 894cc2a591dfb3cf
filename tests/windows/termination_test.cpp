// What the console control handler runs, called as the system would call the handler when
// the window closes; Wine cannot close a test's window. Ctrl-C reaches the exe under Wine
// as SIGINT, in the kill-and-resume test.
#include "common/termination.h"

#include <gtest/gtest.h>

#include "common/termination_windows.h"

namespace {

int cleanups_run = 0;

TEST(termination, closing_the_window_and_ctrl_c_run_the_cleanups_and_end_the_process) {
  termination::on_termination([] { ++cleanups_run; });
  for (const DWORD event :
       {CTRL_CLOSE_EVENT, CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    const int before = cleanups_run;
    EXPECT_TRUE(termination::run_cleanups(event)) << event;
    EXPECT_EQ(before + 1, cleanups_run) << event;
  }
  // An event the program does not know is left to the next handler.
  const int before = cleanups_run;
  EXPECT_FALSE(termination::run_cleanups(99));
  EXPECT_EQ(before, cleanups_run);
}

}  // namespace
