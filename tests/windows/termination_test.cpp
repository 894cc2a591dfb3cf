// The console control handler, called as the system would call it when the window closes
// or Ctrl-C is pressed; Wine cannot do either to a test.
#include "common/termination.h"

#include <gtest/gtest.h>

#include "common/termination_windows.h"

namespace {

int cleanups_run = 0;

TEST(termination, closing_the_window_and_ctrl_c_run_the_cleanups_then_end_the_process) {
  termination::on_termination([] { ++cleanups_run; });
  for (const DWORD event : {CTRL_CLOSE_EVENT, CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    const int before = cleanups_run;
    // FALSE: the default handler (or, for a closing window, the system) ends the process.
    EXPECT_EQ(FALSE, termination::handle_console_event(event)) << event;
    EXPECT_EQ(before + 1, cleanups_run) << event;
  }
}

}  // namespace
