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

// Runs on a thread of its own that the system starts. Returning FALSE hands the event on
// to the default handler, which ends the process; for a closing window the system ends it
// once the handler returns.
BOOL WINAPI handle_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      const std::size_t count = cleanup_count.load();
      for (std::size_t i = 0; i < count; ++i) cleanups[i]();
      return FALSE;
    }
    default:
      return FALSE;
  }
}

void on_termination(cleanup action) {
  const std::size_t count = cleanup_count.load();
  if (count == max_cleanups) return;
  if (count == 0) ::SetConsoleCtrlHandler(handle_console_event, TRUE);
  cleanups[count] = action;
  cleanup_count.store(count + 1);
}

}  // namespace termination
