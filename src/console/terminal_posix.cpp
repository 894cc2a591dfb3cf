#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "terminal.h"

namespace terminal {
namespace {

struct sigaction saved_pipe {};

// Whether the terminal on standard error can take a progress line (TERM set and not
// "dumb").
bool terminal_draws_in_place() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

// Standard output is a regular file, or the terminal standard error is: two descriptors
// name one terminal when they name the same device.
bool stdout_in_step(bool stdout_terminal, bool stderr_terminal) {
  struct stat out {};
  if (::fstat(STDOUT_FILENO, &out) != 0) return false;
  if (S_ISREG(out.st_mode)) return true;
  struct stat error {};
  return stdout_terminal && stderr_terminal && ::fstat(STDERR_FILENO, &error) == 0 &&
         out.st_rdev == error.st_rdev;
}

}  // namespace

streams start() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &saved_pipe);
  streams shown;
  shown.stdin_terminal = ::isatty(STDIN_FILENO) == 1;
  shown.stdout_terminal = ::isatty(STDOUT_FILENO) == 1;
  shown.stderr_terminal = ::isatty(STDERR_FILENO) == 1;
  shown.draws_in_place = shown.stderr_terminal && terminal_draws_in_place();
  shown.stdout_in_step = stdout_in_step(shown.stdout_terminal, shown.stderr_terminal);
  return shown;
}

void finish() { ::sigaction(SIGPIPE, &saved_pipe, nullptr); }

void write(std::FILE* stream, bool, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

void write_from_cleanup(std::string_view text) {
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

std::size_t columns() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool read_terminal_line(std::optional<std::string>&) { return false; }

}  // namespace terminal
