// What the console control handler runs, called as the system would call the handler when
// the window closes; Wine cannot close a test's window. Ctrl-C reaches the exe under Wine
// as SIGINT, in the kill-and-resume test.
#include "common/termination.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "common/termination_handlers.h"

namespace {

int cleanups_run = 0;

TEST(termination, closing_the_window_and_ctrl_c_end_the_process_after_the_cleanups) {
  termination::on_termination([] { ++cleanups_run; });
  for (const DWORD event :
       {CTRL_CLOSE_EVENT, CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    EXPECT_TRUE(termination::ends_the_process(event)) << event;
  }
  // An event the program does not know is left to the next handler.
  EXPECT_FALSE(termination::ends_the_process(99));
  const int before = cleanups_run;
  termination::run_cleanups();
  EXPECT_EQ(before + 1, cleanups_run);
}

}  // namespace
