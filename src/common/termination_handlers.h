// What the handlers of termination_posix.cpp and termination_windows.cpp share with
// termination.cpp; the rest of the program sees only termination.h.
#pragma once

namespace termination {

/// Runs every cleanup added so far, in order: what the handlers do before the process
/// ends.
void run_cleanups();

/// Installs the handlers that run the cleanups and then end the process as the event
/// would have; on_termination() calls it once, with the first cleanup.
void install_handlers();

/// True for the console events of Windows that end the process: Ctrl-C, Ctrl-Break, the
/// closing of the console window, log-off and shut-down (CTRL_C_EVENT 0, CTRL_BREAK_EVENT 1,
/// CTRL_CLOSE_EVENT 2, CTRL_LOGOFF_EVENT 5, CTRL_SHUTDOWN_EVENT 6); any other event is left
/// to the next handler. A pure rule, so that it is tested on every system.
[[nodiscard]] bool ends_the_process(unsigned long event);

}  // namespace termination
