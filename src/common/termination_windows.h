// The Windows side of termination.h, open to tests: Wine cannot close a console window,
// so what the handler runs is called directly.
#pragma once

#include <windows.h>

namespace termination {

/// Runs the cleanups for Ctrl-C, Ctrl-Break, the closing of the window, log-off and
/// shut-down, and tells whether `event` is one of them, so that the process ends.
bool run_cleanups(DWORD event);

/// The console control handler: runs the cleanups, then ends the process with
/// STATUS_CONTROL_C_EXIT for the events that end it; other events are passed on untouched.
BOOL WINAPI handle_console_event(DWORD event);

}  // namespace termination
