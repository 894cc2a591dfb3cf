// The Windows side of termination.h, open to tests: Wine cannot close a console window
// or send it Ctrl-C, so the handler is called directly.
#pragma once

#include <windows.h>

namespace termination {

/// The console control handler: runs the cleanups for Ctrl-C, Ctrl-Break, the closing of
/// the window, log-off and shut-down, and returns FALSE so that the system goes on to end
/// the process; other events are passed on untouched.
BOOL WINAPI handle_console_event(DWORD event);

}  // namespace termination
