#include "termination.h"

#include <atomic>
#include <cstddef>

namespace termination {
namespace {

constexpr std::size_t max_cleanups = 4;

// Filled before the count is raised, so a handler never sees a slot half written.
cleanup cleanups[max_cleanups] = {};
std::atomic<std::size_t> cleanup_count{0};

}  // namespace

void on_termination(cleanup action) {
  const std::size_t count = cleanup_count.load();
  if (count == max_cleanups) return;
  if (count == 0) install_handlers();
  cleanups[count] = action;
  cleanup_count.store(count + 1);
}

void run_cleanups() {
  const std::size_t count = cleanup_count.load();
  for (std::size_t i = 0; i < count; ++i) cleanups[i]();
}

}  // namespace termination
