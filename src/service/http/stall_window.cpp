/*
 * Judges a transfer's speed by subtracting an old running byte count from the current one.
 */
#include "stall_window.h"

#include <algorithm>

namespace service {

stall_window::stall_window(stall_limit limit, clock::time_point start)
    : span_(std::chrono::seconds(limit.seconds)),
      step_(std::max<clock::duration>(span_ / 60, std::chrono::milliseconds(1))),
      least_(static_cast<std::uint64_t>(limit.bytes_per_second) *
             static_cast<std::uint64_t>(limit.seconds)),
      checkpoints_{{start, 0}} {}

bool stall_window::stalled(clock::time_point now, std::uint64_t received) {
  // The loop always leaves one checkpoint, so back() and front() below have an element to read.
  const clock::time_point from = now - span_;
  while (checkpoints_.size() > 1 && checkpoints_[1].at <= from) checkpoints_.pop_front();
  if (now - checkpoints_.back().at >= step_) checkpoints_.push_back({now, received});
  // With the defaults least_ is 1024 x 60 = 61440, and exactly that many bytes is no stall.
  return checkpoints_.front().at <= from && received - checkpoints_.front().received < least_;
}

}  // namespace service
