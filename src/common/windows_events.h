// Which console events of Windows end the process. A pure rule, so that it is tested on
// every system; only termination_windows.cpp asks it.
#pragma once

namespace termination {

/// True for Ctrl-C, Ctrl-Break, the closing of the console window, log-off and shut-down
/// (CTRL_C_EVENT 0, CTRL_BREAK_EVENT 1, CTRL_CLOSE_EVENT 2, CTRL_LOGOFF_EVENT 5,
/// CTRL_SHUTDOWN_EVENT 6); any other event is left to the next handler.
[[nodiscard]] bool ends_the_process(unsigned long event);

}  // namespace termination
