// The pieces shared by the test runners that start album-dl as a child process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "run_program.h"

namespace spawn_support {

[[noreturn]] inline void fail(const std::string& what, int error) {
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
inline void set_flag(int fd, int get_command, int set_command, int flag) {
  const int flags = ::fcntl(fd, get_command);
  if (flags < 0 || ::fcntl(fd, set_command, flags | flag) != 0) fail("fcntl", errno);
}

inline void set_nonblocking(int fd) { set_flag(fd, F_GETFL, F_SETFL, O_NONBLOCK); }

/// Both ends close on exec; the child's copies on 0, 1 and 2 come from dup2 and so stay.
inline void make_pipe(descriptor& read_end, descriptor& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2", errno);
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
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
inline pid_t spawn_child(const program_run& run, int in_fd, int out_fd, int err_fd) {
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

}  // namespace spawn_support
