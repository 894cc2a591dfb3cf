// What the console needs from the system: whether each standard stream is a terminal,
// writing text to one, reading the typed line from one, and its width. One file per
// system implements it: terminal_posix.cpp and terminal_windows.cpp.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace terminal {

/// What the console learns once, when it starts.
struct streams {
  bool stdin_terminal = false;
  bool stdout_terminal = false;
  bool stderr_terminal = false;
  /// Standard error is a terminal that can redraw a line in place.
  bool draws_in_place = false;
  /// What goes to standard output can never reach the terminal on standard error after
  /// what is written there later: standard output is that same terminal, or a regular
  /// file. A pipe is not: its reader (tee, head, a pager) passes lines on when it likes.
  bool stdout_in_step = false;
};

/// Prepares the standard streams for the run and tells what they are. POSIX: SIGPIPE is
/// ignored, so a closed pipe is a failed write. Windows: redirected streams take bytes as
/// they are (no "\r\n"), and a console on standard error is asked to take escape codes.
[[nodiscard]] streams start();
/// Undoes start(). On Windows, when the program has its console window to itself (it was
/// started from the desktop), it first waits for Enter, so that the last lines can be read.
void finish();

/// Writes `text` (UTF-8, line end included) to `stream`, which is on a terminal or not.
/// Failures show in std::ferror(stream).
void write(std::FILE* stream, bool on_terminal, std::string_view text);

/// Writes `text` to standard error from a termination cleanup: async-signal-safe on POSIX.
/// On Windows, where the cleanups run beside the run's own thread, no write() to a console
/// goes out after it until the process ends.
void write_from_cleanup(std::string_view text);

/// The columns of the terminal on standard error, or 0 when not known.
[[nodiscard]] std::size_t columns();

/// Reads one line typed at the terminal on standard input, without its line end, when the
/// system needs a way of its own to get it as UTF-8 (a Windows console). Returns false,
/// with `line` untouched, when the ordinary byte stream serves.
[[nodiscard]] bool read_terminal_line(std::optional<std::string>& line);

}  // namespace terminal
