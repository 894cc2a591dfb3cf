#include <signal.h>

#include "termination_handlers.h"

namespace termination {
namespace {

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Installed with SA_RESETHAND: the signal raised again ends the process as it would have.
void handle_signal(int signal_number) {
  run_cleanups();
  ::raise(signal_number);
}

}  // namespace

void install_handlers() {
  struct sigaction ending {};
  ending.sa_handler = handle_signal;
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

}  // namespace termination
