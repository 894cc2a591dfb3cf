#include "service/http/stall_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace {

using namespace std::chrono_literals;

// A stall is fewer than 2,000 bytes in the last 2 s. Each case is the running count of bytes
// as a function of the time, asked every 100 ms as libcurl's progress callback would be,
// and the first moment the window calls the transfer stalled, if any within 10 s.
TEST(stall_window, stalls_when_the_last_span_brought_too_few_bytes) {
  struct case_ {
    std::string_view name;
    std::function<std::uint64_t(long ms)> received;
    std::optional<long> stalled_at_ms;
  };
  const case_ cases[] = {
      // Nothing at all: stalled once a whole span has passed, and not before.
      {"silence", [](long) { return 0u; }, 2000},
      {"exactly_the_rate", [](long ms) { return static_cast<std::uint64_t>(ms); }, std::nullopt},
      {"just_below_the_rate", [](long ms) { return static_cast<std::uint64_t>(ms / 100 * 99); },
       2000},
      {"ten_times_the_rate", [](long ms) { return static_cast<std::uint64_t>(ms * 10); },
       std::nullopt},
      // A burst counts only while it lies within the last span.
      {"a_burst_then_silence", [](long ms) { return ms >= 100 ? 100000u : 0u; }, 2100},
      // 1,000 bytes a second on average, but a span may hold one burst alone.
      {"bursts_with_long_pauses",
       [](long ms) {
         return ms >= 100 ? static_cast<std::uint64_t>(1500 * (1 + (ms - 100) / 1500)) : 0u;
       },
       2100},
      // The same bytes, smoothed: no span is short of them.
      {"a_burst_every_second",
       [](long ms) { return static_cast<std::uint64_t>(1000 * (1 + ms / 1000)); }, std::nullopt},
  };
  const service::stall_window::clock::time_point start{};
  for (const case_& c : cases) {
    service::stall_window window(service::stall_limit{.bytes_per_second = 1000, .seconds = 2},
                                 start);
    std::optional<long> stalled_at;
    for (long ms = 0; ms <= 10000 && !stalled_at; ms += 100) {
      if (window.stalled(start + std::chrono::milliseconds(ms), c.received(ms))) stalled_at = ms;
    }
    EXPECT_EQ(stalled_at, c.stalled_at_ms) << c.name;
  }
}

// The default limit: a minute of fewer than 60 KiB. One byte short of 1 KiB a second
// stalls after a minute; 1 KiB a second never does.
TEST(stall_window, the_default_limit_is_a_kibibyte_a_second_over_a_minute) {
  const service::stall_window::clock::time_point start{};
  for (const std::uint64_t per_second : {1023u, 1024u}) {
    service::stall_window window(service::stall_limit{}, start);
    std::optional<long> stalled_at;
    for (long s = 1; s <= 300 && !stalled_at; ++s) {
      if (window.stalled(start + std::chrono::seconds(s), per_second * s)) stalled_at = s;
    }
    EXPECT_EQ(stalled_at, per_second == 1023 ? std::optional<long>(60) : std::nullopt)
        << per_second;
  }
}

}  // namespace
