#include "termination.h"

#include <atomic>
#include <cstddef>

#include "termination_handlers.h"

namespace termination {
namespace {

// The console's and the store's cleanups, with room to spare.
constexpr std::size_t max_cleanups = 4;

// Filled before the count is raised, so a handler never sees a slot half written.
cleanup cleanups[max_cleanups] = {};
std::atomic<std::size_t> cleanup_count{0};

}  // namespace

void on_termination(cleanup action) {
  const std::size_t count = cleanup_count.load();
  for (std::size_t i = 0; i < count; ++i) {
    if (cleanups[i] == action) return;
  }
  if (count == max_cleanups) return;
  if (count == 0) install_handlers();
  cleanups[count] = action;
  cleanup_count.store(count + 1);
}

void run_cleanups() {
  const std::size_t count = cleanup_count.load();
  for (std::size_t i = 0; i < count; ++i) cleanups[i]();
}

bool ends_the_process(unsigned long event) {
  switch (event) {
    case 0:  // CTRL_C_EVENT
    case 1:  // CTRL_BREAK_EVENT
    case 2:  // CTRL_CLOSE_EVENT
    case 5:  // CTRL_LOGOFF_EVENT
    case 6:  // CTRL_SHUTDOWN_EVENT
      return true;
    default:
      return false;
  }
}

}  // namespace termination
