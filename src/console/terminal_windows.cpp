#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "terminal.h"
#include "terminal_rules.h"
#include "wide_text.h"

namespace terminal {
namespace {

constexpr char pause_text[] = "按回车键关闭窗口";

// The console's ending event runs its cleanups on a thread of its own while the run goes
// on. Writes to a console take this lock, and the cleanups keep it until the process
// ends, so no progress line the run draws can follow the cleanups' last line.
SRWLOCK console_writes = SRWLOCK_INIT;

// A console answers GetConsoleMode; a file, a pipe or NUL does not. This, not TERM,
// decides what the stream is.
bool is_console(HANDLE handle, DWORD& mode) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

bool is_console(DWORD which) {
  DWORD mode = 0;
  return is_console(::GetStdHandle(which), mode);
}

HANDLE handle_of(std::FILE* stream) {
  return ::GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

// A console shows only UTF-16 written by WriteConsoleW correctly, whatever its code page.
bool write_console(HANDLE handle, std::string_view text) {
  const std::u16string wide = wide_text::from_utf8(text);
  const auto* units = reinterpret_cast<const wchar_t*>(wide.data());
  std::size_t left = wide.size();
  while (left > 0) {
    DWORD written = 0;
    const DWORD piece = left > 16384 ? 16384 : static_cast<DWORD>(left);
    if (!::WriteConsoleW(handle, units, piece, &written, nullptr) || written == 0) return false;
    units += written;
    left -= written;
  }
  return true;
}

DWORD saved_error_mode = 0;
bool error_mode_changed = false;

// Started from the desktop, the program has a console window of its own, which closes with
// the last process on it.
bool owns_console_window() {
  DWORD processes[2];
  const DWORD count = ::GetConsoleProcessList(processes, 2);
  return keeps_window_open(is_console(STD_INPUT_HANDLE), is_console(STD_OUTPUT_HANDLE), count);
}

}  // namespace

streams start() {
  streams shown;
  shown.stdin_terminal = is_console(STD_INPUT_HANDLE);
  shown.stdout_terminal = is_console(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  shown.stderr_terminal = is_console(error, mode);
  if (shown.stderr_terminal) {
    // The progress line is redrawn with "\r" and an erase-line escape, which a console
    // takes once virtual terminal processing is on; an older console refuses it and gets
    // no progress line.
    saved_error_mode = mode;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
      shown.draws_in_place = true;
    } else if (::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
      shown.draws_in_place = true;
      error_mode_changed = true;
    }
  }
  // A process has one console, so two handles that are consoles are the same one.
  shown.stdout_in_step = (shown.stdout_terminal && shown.stderr_terminal) ||
                         ::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_DISK;
  // Redirected output is UTF-8 with "\n" line ends, byte for byte as on Linux.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return shown;
}

void finish() {
  if (owns_console_window()) {
    write(stdout, true, pause_text);
    std::optional<std::string> ignored;
    (void)read_terminal_line(ignored);
  }
  if (error_mode_changed) ::SetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), saved_error_mode);
}

void write(std::FILE* stream, bool on_terminal, std::string_view text) {
  if (!on_terminal) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  // What the C runtime holds for the stream goes out first, in order.
  std::fflush(stream);
  DWORD mode = 0;
  const HANDLE handle = handle_of(stream);
  if (!is_console(handle, mode)) {
    std::fwrite(text.data(), 1, text.size(), stream);
  } else {
    // A console that takes no more text is going away with its window; the program is
    // ended by that event, so there is nothing to report.
    ::AcquireSRWLockExclusive(&console_writes);
    (void)write_console(handle, text);
    ::ReleaseSRWLockExclusive(&console_writes);
  }
}

void write_from_cleanup(std::string_view text) {
  // Only the ending event's thread comes here, and the process ends after it: the lock is
  // taken once and never given back.
  static bool holding = false;
  if (!holding) {
    ::AcquireSRWLockExclusive(&console_writes);
    holding = true;
  }
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::size_t columns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  return width > 0 ? static_cast<std::size_t>(width) : 0;
}

bool read_terminal_line(std::optional<std::string>& line) {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!is_console(input, mode)) return false;
  // The console gives the typed characters as UTF-16 whatever its code page; the line
  // ends with "\r\n". Ctrl-Z at the start of a line is the end of input, as in a pipe.
  std::u16string typed;
  for (;;) {
    wchar_t buffer[256];
    DWORD read = 0;
    if (!::ReadConsoleW(input, buffer, 256, &read, nullptr) || read == 0) break;
    typed.append(reinterpret_cast<const char16_t*>(buffer), read);
    if (typed.back() == u'\n') break;
  }
  if (typed.empty() || typed.front() == u'\x1a') {
    line = std::nullopt;
    return true;
  }
  if (!typed.empty() && typed.back() == u'\n') typed.pop_back();
  if (!typed.empty() && typed.back() == u'\r') typed.pop_back();
  line = wide_text::to_utf8(typed);
  return true;
}

}  // namespace terminal
