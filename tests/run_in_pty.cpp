#include "run_in_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "spawn_support.h"

namespace {

using namespace spawn_support;
using clock_type = std::chrono::steady_clock;

// Child output still unread after the child was reaped is given this long to arrive.
constexpr std::chrono::seconds drain_limit{5};
constexpr std::chrono::milliseconds poll_slice{20};

// Output passes untranslated, so "\n" stays "\n". A terminal with line editing keeps it
// and its echo, as at a shell prompt; the others are raw.
void open_terminal(descriptor& master, descriptor& slave, bool line_editing,
                   unsigned short columns) {
  winsize size{};
  size.ws_row = 50;
  size.ws_col = columns;
  int master_fd = -1;
  int slave_fd = -1;
  if (::openpty(&master_fd, &slave_fd, nullptr, nullptr, &size) != 0) fail("openpty", errno);
  master.reset(master_fd);
  slave.reset(slave_fd);
  termios mode{};
  if (::tcgetattr(slave_fd, &mode) != 0) fail("tcgetattr", errno);
  if (line_editing) {
    mode.c_oflag &= ~OPOST;
  } else {
    ::cfmakeraw(&mode);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
  }
  if (::tcsetattr(slave_fd, TCSANOW, &mode) != 0) fail("tcsetattr", errno);
  set_flag(master_fd, F_GETFD, F_SETFD, FD_CLOEXEC);
  set_flag(slave_fd, F_GETFD, F_SETFD, FD_CLOEXEC);
}

}  // namespace

struct child_process::impl {
  /// One stream read from the child: a pipe's read end or a terminal's master.
  struct source {
    descriptor fd;
    std::string* into = nullptr;
  };

  program_run run;
  console_setup setup;
  pid_t pid = -1;
  bool reaped = false;
  int wait_status = 0;
  rusage usage{};
  bool timed_out = false;
  clock_type::time_point started;
  clock_type::time_point reaped_at;
  program_result result;
  source sources[2];
  /// The terminal on which input is typed, when it is typed; shares sources[0]'s master.
  int typing_terminal = -1;
  bool typed = false;

  impl(const program_run& r, const console_setup& s);
  void try_reap();
  void pump(clock_type::time_point until);
  void type(std::string_view text);
  [[nodiscard]] bool streams_open() const {
    return sources[0].fd.is_open() || sources[1].fd.is_open();
  }
};

child_process::impl::impl(const program_run& r, const console_setup& s) : run(r), setup(s) {
  const bool out_terminal = setup.out == stream_end::terminal;
  const bool err_terminal = setup.err == stream_end::terminal;
  if (setup.one_terminal && !(out_terminal && err_terminal)) {
    throw std::invalid_argument("run_in_pty: one_terminal needs both ends on a terminal");
  }
  const bool typed_input = !setup.type_input_after.empty();
  if (typed_input && !out_terminal) {
    throw std::invalid_argument("run_in_pty: typed input needs standard output on a terminal");
  }

  descriptor input_read;
  descriptor input_write;
  descriptor out_child;
  descriptor err_child;
  if (!typed_input) {
    make_pipe(input_read, input_write);
    if (run.input.size() > 65536) throw std::invalid_argument("run_in_pty: input too long");
  }
  if (out_terminal) {
    open_terminal(sources[0].fd, out_child, typed_input && !setup.raw_typing, setup.columns);
  } else {
    make_pipe(sources[0].fd, out_child);
  }
  if (!setup.one_terminal) {
    if (err_terminal) {
      open_terminal(sources[1].fd, err_child, false, setup.columns);
    } else {
      make_pipe(sources[1].fd, err_child);
    }
  }
  sources[0].into = &result.out;
  sources[1].into = &result.err;
  const int err_fd = setup.one_terminal ? out_child.get() : err_child.get();
  const int in_fd = typed_input ? out_child.get() : input_read.get();

  started = clock_type::now();
  pid = spawn_child(run, in_fd, out_child.get(), err_fd);

  if (typed_input) {
    typing_terminal = sources[0].fd.get();
  } else {
    // The input is small enough for the pipe's buffer, so it is written whole at once.
    input_read.reset();
    sigpipe_blocker blocker;
    std::size_t written = 0;
    while (written < run.input.size()) {
      const ssize_t sent =
          ::write(input_write.get(), run.input.data() + written, run.input.size() - written);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) break;  // a child that has gone takes no more input
      written += static_cast<std::size_t>(sent);
    }
  }
  for (source& s : sources) {
    if (s.fd.is_open()) set_flag(s.fd.get(), F_GETFL, F_SETFL, O_NONBLOCK);
  }
}

void child_process::impl::try_reap() {
  if (reaped) return;
  const pid_t got = ::wait4(pid, &wait_status, WNOHANG, &usage);
  if (got == pid) {
    reaped = true;
    reaped_at = clock_type::now();
  } else if (got < 0 && errno != EINTR) {
    fail("waitpid", errno);
  }
}

void child_process::impl::pump(clock_type::time_point until) {
  char buffer[65536];
  for (;;) {
    try_reap();
    if (reaped && !streams_open()) return;
    const clock_type::time_point now = clock_type::now();
    if (reaped && now - reaped_at > drain_limit) {
      for (source& s : sources) s.fd.reset();
      return;
    }
    if (now >= until) return;

    pollfd watched[2];
    source* watched_sources[2];
    nfds_t count = 0;
    for (source& s : sources) {
      if (!s.fd.is_open()) continue;
      watched_sources[count] = &s;
      watched[count++] = pollfd{s.fd.get(), POLLIN, 0};
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    const int wait_ms = static_cast<int>(std::min(left, poll_slice).count());
    const int ready = ::poll(watched, count, std::max(wait_ms, 0));
    if (ready < 0 && errno != EINTR) fail("poll", errno);
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (watched[i].revents == 0) continue;
      source& s = *watched_sources[i];
      for (;;) {
        const ssize_t got = ::read(s.fd.get(), buffer, sizeof buffer);
        if (got > 0) {
          s.into->append(buffer, static_cast<std::size_t>(got));
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) break;
        // End of file on a pipe; EIO on a terminal whose other side every process closed.
        s.fd.reset();
        if (&s == &sources[0]) typing_terminal = -1;
        break;
      }
    }
    if (!typed && typing_terminal >= 0 &&
        result.out.find(setup.type_input_after) != std::string::npos) {
      typed = true;
      type(run.input);
    }
  }
}

void child_process::impl::type(std::string_view text) {
  if (typing_terminal < 0) return;
  std::size_t written = 0;
  // A terminal takes a typed line of a few bytes at once; the bound is for safety.
  for (int attempt = 0; attempt < 1000 && written < text.size(); ++attempt) {
    const ssize_t sent = ::write(typing_terminal, text.data() + written, text.size() - written);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (sent <= 0) break;
    written += static_cast<std::size_t>(sent);
  }
}

child_process::child_process(const program_run& run, const console_setup& setup)
    : impl_(std::make_unique<impl>(run, setup)) {}

child_process::~child_process() {
  if (!impl_->reaped) {
    ::kill(impl_->pid, SIGKILL);
    while (::waitpid(impl_->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

bool child_process::run_for(std::chrono::milliseconds span) {
  impl_->pump(clock_type::now() + span);
  return !impl_->reaped;
}

const program_result& child_process::collected() const { return impl_->result; }

void child_process::type(std::string_view text) { impl_->type(text); }

void child_process::send(int signal_number) {
  if (!impl_->reaped) ::kill(impl_->pid, signal_number);
}

program_result child_process::finish() {
  impl& m = *impl_;
  m.pump(m.started + m.run.limit);
  if (!m.reaped) {
    ::kill(m.pid, SIGKILL);
    m.timed_out = true;
  }
  while (!m.reaped || m.streams_open()) {
    m.pump(clock_type::now() + drain_limit);
    if (!m.reaped) {
      // Killed with SIGKILL above, so this wait is short.
      while (::wait4(m.pid, &m.wait_status, 0, &m.usage) < 0) {
        if (errno != EINTR) fail("waitpid", errno);
      }
      m.reaped = true;
      m.reaped_at = clock_type::now();
    }
  }
  program_result result = m.result;
  result.timed_out = m.timed_out;
  result.peak_memory_kib = m.usage.ru_maxrss;
  if (WIFEXITED(m.wait_status)) {
    result.status = WEXITSTATUS(m.wait_status);
  } else if (WIFSIGNALED(m.wait_status)) {
    result.status = 128 + WTERMSIG(m.wait_status);
  }
  return result;
}

program_result run_with_console(const program_run& run, const console_setup& setup) {
  child_process child(run, setup);
  return child.finish();
}

program_result run_program(const program_run& run) { return run_with_console(run, {}); }

screen screen_of(std::string_view bytes) {
  screen result;
  std::vector<std::vector<std::string>> rows(1);
  std::size_t row = 0;
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\r') {
      column = 0;
      ++i;
    } else if (byte == '\n') {
      ++row;
      column = 0;
      if (rows.size() <= row) rows.emplace_back();
      ++i;
    } else if (bytes.substr(i, 3) == "\x1b[K") {
      if (rows[row].size() > column) rows[row].resize(column);
      i += 3;
    } else if (bytes.substr(i, 6) == "\x1b[?25l" || bytes.substr(i, 6) == "\x1b[?25h") {
      i += 6;
    } else if ((byte < 0x20 && byte != '\t') || byte == 0x7F ||
               (byte == 0xC2 && i + 1 < bytes.size() &&
                static_cast<unsigned char>(bytes[i + 1]) <= 0x9F)) {
      result.unknown.push_back(std::string(bytes.substr(i, 8)));
      ++i;
    } else {
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (rows[row].size() <= column) rows[row].resize(column + 1, " ");
      rows[row][column++] = std::string(bytes.substr(i, length));
      i += length;
    }
  }
  for (const std::vector<std::string>& cells : rows) {
    std::string line;
    for (const std::string& cell : cells) line += cell;
    result.lines.push_back(line);
  }
  while (!result.lines.empty() && result.lines.back().empty()) result.lines.pop_back();
  return result;
}
