#include "termination_windows.h"

#include <windows.h>

#include <atomic>
#include <cstddef>

#include "termination.h"

namespace termination {
namespace {

constexpr std::size_t max_cleanups = 4;

cleanup cleanups[max_cleanups] = {};
std::atomic<std::size_t> cleanup_count{0};

}  // namespace

bool run_cleanups(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      const std::size_t count = cleanup_count.load();
      for (std::size_t i = 0; i < count; ++i) cleanups[i]();
      return true;
    }
    default:
      return false;
  }
}

// Runs on a thread of its own that the system starts. The process ends here rather than
// in the default handler: Windows' own would end it with STATUS_CONTROL_C_EXIT too, but
// Wine's ends it with 0, which would tell a script that the run finished.
BOOL WINAPI handle_console_event(DWORD event) {
  if (!run_cleanups(event)) return FALSE;
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

void on_termination(cleanup action) {
  const std::size_t count = cleanup_count.load();
  if (count == max_cleanups) return;
  if (count == 0) ::SetConsoleCtrlHandler(handle_console_event, TRUE);
  cleanups[count] = action;
  cleanup_count.store(count + 1);
}

}  // namespace termination
