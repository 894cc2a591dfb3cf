#include "child_process.h"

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
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what, int error) {
  throw std::system_error(error, std::generic_category(), "starting a child: " + what);
}

/// A descriptor that is closed when the object goes.
class descriptor {
 public:
  descriptor() = default;
  explicit descriptor(int fd) : fd_(fd) {}
  ~descriptor() { reset(); }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

/// Adds `flag` to the descriptor's flags read with `get_command`.
void set_flag(int fd, int get_command, int set_command, int flag) {
  const int flags = ::fcntl(fd, get_command);
  if (flags < 0 || ::fcntl(fd, set_command, flags | flag) != 0) fail("fcntl", errno);
}

/// Both ends close on exec; the child's copies on 0, 1 and 2 come from dup2 and so stay.
void make_pipe(descriptor& read_end, descriptor& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2", errno);
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
}

/// An unnamed regular file in the temporary folder, and a second descriptor of it for the
/// child. Both share one offset, which the child's writes move; the test reads with pread,
/// which leaves it alone.
void make_file(descriptor& read_side, descriptor& child_side) {
  std::string name = (std::filesystem::temp_directory_path() / "child-output-XXXXXX").string();
  const int made = ::mkostemp(name.data(), O_CLOEXEC);
  if (made < 0) fail("mkostemp " + name, errno);
  ::unlink(name.c_str());
  read_side.reset(made);
  const int copy = ::fcntl(made, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) fail("fcntl", errno);
  child_side.reset(copy);
}

/// Blocks SIGPIPE in this thread while it lives, so that input written to a child that
/// has gone gives EPIPE instead of ending the test process; a SIGPIPE raised meanwhile is
/// discarded.
class sigpipe_blocker {
 public:
  sigpipe_blocker() {
    sigemptyset(&pipe_only_);
    sigaddset(&pipe_only_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only_, &previous_);
  }
  ~sigpipe_blocker() {
    if (!was_pending_) {
      const timespec no_wait{0, 0};
      while (sigtimedwait(&pipe_only_, nullptr, &no_wait) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  sigpipe_blocker(const sigpipe_blocker&) = delete;
  sigpipe_blocker& operator=(const sigpipe_blocker&) = delete;

 private:
  sigset_t pipe_only_;
  sigset_t previous_;
  bool was_pending_ = false;
};

/// The argument and environment arrays that posix_spawn takes, with their storage.
struct c_strings {
  std::vector<std::string> texts;
  std::vector<char*> pointers;

  char* const* terminated() {
    pointers.clear();
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers.data();
  }
};

/// posix_spawn's file actions and attributes. The child starts with no blocked signals
/// and SIGPIPE and SIGINT at their defaults, whatever the test process has (a runner may
/// start tests with SIGINT ignored, and the program keeps an ignored signal ignored).
class spawn_setup {
 public:
  spawn_setup() {
    if (int error = posix_spawn_file_actions_init(&actions)) fail("file actions", error);
    if (int error = posix_spawnattr_init(&attributes)) {
      posix_spawn_file_actions_destroy(&actions);
      fail("spawn attributes", error);
    }
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    int error = posix_spawnattr_setsigmask(&attributes, &none);
    if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (error == 0) {
      error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    if (error != 0) {
      posix_spawnattr_destroy(&attributes);
      posix_spawn_file_actions_destroy(&actions);
      fail("spawn attributes", error);
    }
  }
  ~spawn_setup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  spawn_setup(const spawn_setup&) = delete;
  spawn_setup& operator=(const spawn_setup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

/// Starts `run.program` with `run.arguments` and exactly `run.environment`, in
/// `run.folder` when one is given, with the three descriptors as its standard input,
/// output and error. No other descriptor of the test process reaches it: the stand-in
/// server's sockets are not close-on-exec.
pid_t spawn_child(const program_run& run, int in_fd, int out_fd, int err_fd) {
  c_strings arguments;
  arguments.texts.push_back(run.program.string());
  for (const std::string& argument : run.arguments) arguments.texts.push_back(argument);
  c_strings environment;
  for (const auto& [name, value] : run.environment) environment.texts.push_back(name + "=" + value);

  spawn_setup setup;
  int error = posix_spawn_file_actions_adddup2(&setup.actions, in_fd, STDIN_FILENO);
  if (error == 0) error = posix_spawn_file_actions_adddup2(&setup.actions, out_fd, STDOUT_FILENO);
  if (error == 0) error = posix_spawn_file_actions_adddup2(&setup.actions, err_fd, STDERR_FILENO);
  if (error == 0)
    error = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (error == 0 && !run.folder.empty()) {
    error = posix_spawn_file_actions_addchdir_np(&setup.actions, run.folder.c_str());
  }
  if (error != 0) fail("file actions", error);

  pid_t child = -1;
  error = ::posix_spawn(&child, run.program.c_str(), &setup.actions, &setup.attributes,
                        arguments.terminated(), environment.terminated());
  if (error != 0) fail("cannot start " + run.program.string(), error);
  return child;
}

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
  /// One stream read from the child: a pipe's read end, a terminal's master, or a file.
  struct source {
    descriptor fd;
    std::string* into = nullptr;
    bool file = false;
    off_t read_to = 0;  ///< how far a file has been read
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
  void read_files();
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
    throw std::invalid_argument("child_process: one_terminal needs both ends on a terminal");
  }
  const bool typed_input = !setup.type_input_after.empty();
  if (typed_input && !out_terminal) {
    throw std::invalid_argument("child_process: typed input needs standard output on a terminal");
  }

  descriptor input_read;
  descriptor input_write;
  descriptor out_child;
  descriptor err_child;
  if (!typed_input) {
    make_pipe(input_read, input_write);
    if (run.input.size() > 65536) throw std::invalid_argument("child_process: input too long");
  }
  if (out_terminal) {
    open_terminal(sources[0].fd, out_child, typed_input && !setup.raw_typing, setup.columns);
  } else if (setup.out == stream_end::file) {
    make_file(sources[0].fd, out_child);
  } else {
    make_pipe(sources[0].fd, out_child);
  }
  if (!setup.one_terminal) {
    if (err_terminal) {
      open_terminal(sources[1].fd, err_child, false, setup.columns);
    } else if (setup.err == stream_end::file) {
      make_file(sources[1].fd, err_child);
    } else {
      make_pipe(sources[1].fd, err_child);
    }
  }
  sources[0].file = setup.out == stream_end::file;
  sources[1].file = setup.err == stream_end::file;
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
    if (s.fd.is_open() && !s.file) set_flag(s.fd.get(), F_GETFL, F_SETFL, O_NONBLOCK);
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

void child_process::impl::read_files() {
  char buffer[65536];
  for (source& s : sources) {
    if (!s.file || !s.fd.is_open()) continue;
    for (;;) {
      const ssize_t got = ::pread(s.fd.get(), buffer, sizeof buffer, s.read_to);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      s.into->append(buffer, static_cast<std::size_t>(got));
      s.read_to += got;
    }
    // A child that has been reaped writes no more.
    if (reaped) s.fd.reset();
  }
}

void child_process::impl::pump(clock_type::time_point until) {
  char buffer[65536];
  for (;;) {
    try_reap();
    read_files();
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
      if (!s.fd.is_open() || s.file) continue;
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

bool child_process::run_until(const std::function<bool()>& done, std::chrono::milliseconds step,
                              std::chrono::seconds limit) {
  const clock_type::time_point give_up = clock_type::now() + limit;
  while (!done()) {
    if (!run_for(step) || clock_type::now() > give_up) return done();
  }
  return true;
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
