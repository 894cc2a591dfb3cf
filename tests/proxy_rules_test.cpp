#include "service/http/proxy_rules.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

// The rule that decides whether a failure names the proxy, over hosts that the real-server
// test cannot reach: names, domains and IPv6 addresses. What libcurl does with IPv4 ranges
// is held against libcurl itself in http_session_test.
TEST(no_proxy_exempts, follows_libcurl_for_names_domains_and_ipv6_ranges) {
  struct case_ {
    std::string_view list, host;
    bool exempt;
  };
  const case_ cases[] = {
      {"example.org", "example.org", true},
      {"example.org", "img.example.org", true},
      {".example.org", "img.example.org", true},
      {"example.org.", "EXAMPLE.org", true},
      {"example.org", "badexample.org", false},
      {"img.example.org", "example.org", false},
      {"a.test, example.org", "example.org", true},
      {"a.test\texample.org", "example.org", true},
      {"*", "anything.test", true},
      {"*,a.test", "anything.test", false},
      {"", "example.org", false},
      {"fd00::/8", "[fd12::1]", true},
      {"fd00::/8", "[fe80::1]", false},
      {"::1", "[::1]", true},
      {"::1", "[::2]", false},
      {"::ffff:127.0.0.0/104", "[::ffff:127.0.0.1]", true},
      {"127.0.0.1", "[::1]", false},
      {"fd00::/8", "[fd12::1%eth0]", true},
  };
  for (const case_& c : cases) {
    EXPECT_EQ(service::no_proxy_exempts(c.list, c.host), c.exempt) << c.list << " / " << c.host;
  }
}

}  // namespace
