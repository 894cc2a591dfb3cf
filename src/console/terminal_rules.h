// The rules behind the terminal seam (terminal.h) that need no system call: pure
// functions, so that they are tested on every system. Only the seam's files include this.
#pragma once

namespace terminal {

/// Whether the program keeps its console window open at the end, until Enter is pressed:
/// when standard input and output are both the console and the program is the only process
/// on it, the window was opened for it (a double-click) and closes with it. From a shell's
/// window, or with anything redirected, it is not kept.
[[nodiscard]] bool keeps_window_open(bool stdin_console, bool stdout_console,
                                     unsigned long processes_on_console);

}  // namespace terminal
