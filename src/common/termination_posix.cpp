#include <signal.h>

#include <atomic>
#include <cstddef>
#include <iterator>

#include "termination.h"

namespace termination {
namespace {

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t max_cleanups = 4;

// Filled before the count is raised, so a handler never sees a slot half written.
cleanup cleanups[max_cleanups] = {};
std::atomic<std::size_t> cleanup_count{0};

// Installed with SA_RESETHAND: the signal raised again ends the process as it would have.
void run_cleanups(int signal_number) {
  const std::size_t count = cleanup_count.load();
  for (std::size_t i = 0; i < count; ++i) cleanups[i]();
  ::raise(signal_number);
}

void install_handlers() {
  struct sigaction ending {};
  ending.sa_handler = run_cleanups;
  ending.sa_flags = SA_RESETHAND;
  sigfillset(&ending.sa_mask);
  for (const int signal_number : ending_signals) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(signal_number, &ending, nullptr);
  }
}

}  // namespace

void on_termination(cleanup action) {
  const std::size_t count = cleanup_count.load();
  if (count == max_cleanups) return;
  if (count == 0) install_handlers();
  cleanups[count] = action;
  cleanup_count.store(count + 1);
}

}  // namespace termination
