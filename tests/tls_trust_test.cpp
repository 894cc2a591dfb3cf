// Which authorities the HTTPS client trusts. Under Wine the system store verifies nothing,
// so the choice is tested here, where it is made.
#include <gtest/gtest.h>

#include "service/http/http_session.h"

namespace {

TEST(tls_trust, without_a_file_the_systems_store_checks_revocations_in_full) {
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    const service::tls_trust trust = service::tls_trust_for(unset);
    EXPECT_EQ("", trust.ca_file);
    EXPECT_FALSE(trust.revocation_best_effort);
  }
}

TEST(tls_trust, a_named_file_replaces_the_store_and_revocation_answers_are_best_effort) {
  const service::tls_trust trust = service::tls_trust_for("/etc/ssl/private-ca.pem");
  EXPECT_EQ("/etc/ssl/private-ca.pem", trust.ca_file);
  EXPECT_TRUE(trust.revocation_best_effort);
}

}  // namespace
