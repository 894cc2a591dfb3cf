#include <windows.h>

#include "termination_handlers.h"

namespace termination {
namespace {

// Runs on a thread of its own that the system starts. The process ends here rather than
// in the default handler: Windows' own would end it with STATUS_CONTROL_C_EXIT too, but
// Wine's ends it with 0, which would tell a script that the run finished.
BOOL WINAPI handle_console_event(DWORD event) {
  if (!ends_the_process(event)) return FALSE;
  run_cleanups();
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

void install_handlers() { ::SetConsoleCtrlHandler(handle_console_event, TRUE); }

}  // namespace termination
