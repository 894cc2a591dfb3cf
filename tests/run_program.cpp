#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "spawn_support.h"

namespace {

using namespace spawn_support;

struct pipe_ends {
  descriptor read_end;
  descriptor write_end;
};

void make_pipe(pipe_ends& ends) { spawn_support::make_pipe(ends.read_end, ends.write_end); }

}  // namespace

program_result run_program(const program_run& run) {
  sigpipe_blocker blocker;

  pipe_ends input;
  pipe_ends output;
  pipe_ends errors;
  make_pipe(input);
  make_pipe(output);
  make_pipe(errors);

  const pid_t child = spawn_child(run, input.read_end.get(), output.write_end.get(),
                                  errors.write_end.get());

  input.read_end.reset();
  output.write_end.reset();
  errors.write_end.reset();
  set_nonblocking(input.write_end.get());
  set_nonblocking(output.read_end.get());
  set_nonblocking(errors.read_end.get());

  program_result result;
  std::size_t written = 0;
  if (run.input.empty()) input.write_end.reset();

  using clock = std::chrono::steady_clock;
  const clock::time_point deadline = clock::now() + run.limit;
  bool killed = false;
  clock::time_point drain_deadline = deadline;
  char buffer[65536];

  const auto drain = [&](descriptor& from, std::string& into) {
    for (;;) {
      const ssize_t got = ::read(from.get(), buffer, sizeof buffer);
      if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) return;
      from.reset();  // end of file, or an error that no retry mends
      return;
    }
  };

  while (output.read_end.is_open() || errors.read_end.is_open()) {
    pollfd watched[3];
    nfds_t count = 0;
    const auto watch = [&](const descriptor& fd, short events) {
      if (fd.is_open()) watched[count++] = pollfd{fd.get(), events, 0};
    };
    watch(output.read_end, POLLIN);
    watch(errors.read_end, POLLIN);
    watch(input.write_end, POLLOUT);

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        (killed ? drain_deadline : deadline) - clock::now());
    const int wait_ms = static_cast<int>(std::max<long long>(0, left.count()));
    const int ready = ::poll(watched, count, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int poll_error = errno;
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      fail("poll", poll_error);
    }
    if (ready == 0) {
      // A process that the child started may still hold the pipes after the child is
      // killed; what it writes then is not waited for.
      if (killed) break;
      ::kill(child, SIGKILL);
      killed = true;
      result.timed_out = true;
      drain_deadline = clock::now() + std::chrono::seconds(5);
      input.write_end.reset();
      continue;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (watched[i].revents == 0) continue;
      if (watched[i].fd == output.read_end.get()) {
        drain(output.read_end, result.out);
      } else if (watched[i].fd == errors.read_end.get()) {
        drain(errors.read_end, result.err);
      } else if (watched[i].fd == input.write_end.get()) {
        const ssize_t sent =
            ::write(input.write_end.get(), run.input.data() + written, run.input.size() - written);
        if (sent > 0) written += static_cast<std::size_t>(sent);
        // A child that closed its input (EPIPE) takes no more of it.
        const bool gone = sent < 0 && errno != EINTR && errno != EAGAIN;
        if (gone || written == run.input.size()) input.write_end.reset();
      }
    }
  }
  input.write_end.reset();

  // A child that closed its outputs early may still run; the limit holds for it too.
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(child, &status, killed ? 0 : WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) fail("waitpid", errno);
    if (ended == 0 && clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      killed = true;
      result.timed_out = true;
    } else if (ended == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.status = 128 + WTERMSIG(status);
  }
  return result;
}
