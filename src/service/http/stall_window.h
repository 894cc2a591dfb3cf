// When a transfer counts as stalled: a rule over times and byte counts, kept apart from
// libcurl so that it is tested with times made up for the test.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace service {

/// When a transfer counts as stalled: it received fewer than `bytes_per_second` x
/// `seconds` bytes from the server in the last `seconds`, counting every leg of a request
/// as the bytes arrive (header lines and bodies before decoding). A real picture on a real
/// slow line moves far faster than 1 KiB a second; a service that trickles a few bytes at a
/// time, or sends bursts with long pauses between them, is caught within a minute.
struct stall_limit {
  long bytes_per_second = 1024;
  long seconds = 60;
};

/// The bytes received over the last span of a stall_limit, from checkpoints of the running
/// count taken at most every span / 60. The oldest checkpoint kept lies at or before the
/// span's start, so the count may take in up to one step more than the span: within a
/// second of a minute.
class stall_window {
 public:
  using clock = std::chrono::steady_clock;

  /// A window over a transfer that starts at `start` with nothing received.
  stall_window(stall_limit limit, clock::time_point start);

  /// True when fewer than the limit's bytes arrived over the last span up to `now`, when
  /// `received` bytes have arrived in all since the start. Never true before a whole span
  /// has passed. Times and counts must not go back.
  [[nodiscard]] bool stalled(clock::time_point now, std::uint64_t received);

 private:
  struct checkpoint {
    clock::time_point at;
    std::uint64_t received;
  };
  clock::duration span_;
  clock::duration step_;
  std::uint64_t least_;
  std::deque<checkpoint> checkpoints_;
};

}  // namespace service
