#include "common/termination.h"

#include <gtest/gtest.h>

#include "common/termination_handlers.h"

namespace {

int first_runs = 0;
int second_runs = 0;

// An owner adds its cleanup each time it may need it; the handler still runs it once.
TEST(termination, a_cleanup_added_again_runs_once) {
  termination::on_termination([] { ++first_runs; });
  const auto second = [] { ++second_runs; };
  termination::on_termination(second);
  termination::on_termination(second);
  termination::run_cleanups();
  EXPECT_EQ(first_runs, 1);
  EXPECT_EQ(second_runs, 1);
}

}  // namespace
