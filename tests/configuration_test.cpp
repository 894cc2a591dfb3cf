// Runs album-dl misconfigured, and with a UID the service does not know: each ends with
// status 1 before anything is made, and its message points at the fix.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace fs = std::filesystem;
using namespace album_test;

namespace {

struct setting_case {
  std::string name;
  std::optional<std::string> profile_base;  ///< nullopt: the variable is not set
  std::string message;                      ///< the line on standard error
};

class configuration : public service_test {};

TEST_F(configuration, a_service_base_that_cannot_serve_is_named_before_any_request) {
  const std::string placeholder_message =
      "album-dl: the service's addresses are not set (this album-dl was built without them): "
      "set ALBUM_DL_PROFILE_BASE and ALBUM_DL_API_BASE to the service's https addresses, such "
      "as https://127.0.0.1:8443 (see album-dl(1))\n";
  const std::vector<setting_case> cases = {
      {"empty", "",
       "album-dl: ALBUM_DL_PROFILE_BASE is empty; it must be the service's https address, such "
       "as https://127.0.0.1:8443\n"},
      {"plain_http", "http://127.0.0.1:8443",
       "album-dl: ALBUM_DL_PROFILE_BASE holds \"http://127.0.0.1:8443\", which is not an "
       "https:// address\n"},
      {"no_scheme", "127.0.0.1:8443",
       "album-dl: ALBUM_DL_PROFILE_BASE holds \"127.0.0.1:8443\", which is not an https:// "
       "address\n"},
      {"white_space", "https://127.0.0.1:8443 ",
       "album-dl: ALBUM_DL_PROFILE_BASE holds \"https://127.0.0.1:8443 \", which has white "
       "space in it\n"},
      // The build's own placeholders, as an installed program has them.
      {"not_set", std::nullopt, placeholder_message},
      {"a_placeholder", "https://profile.album-service.invalid", placeholder_message},
  };
  for (const setting_case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path work = make_folder(c.name);
    program_run how = launch(work);
    if (c.profile_base) {
      how.environment["ALBUM_DL_PROFILE_BASE"] = *c.profile_base;
    } else {
      how.environment.erase("ALBUM_DL_PROFILE_BASE");
      how.environment.erase("ALBUM_DL_API_BASE");
    }
    const program_result result = run_program(how);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, console_lines({}));
    EXPECT_EQ(result.err, c.message);
    EXPECT_TRUE(fs::is_empty(work));
  }
  EXPECT_THAT(requests(), ::testing::IsEmpty());
}

// One trailing slash is what a user writes by habit; it is dropped rather than doubled.
TEST_F(configuration, one_trailing_slash_of_a_base_is_dropped) {
  serve_owner("Ann");
  serve_end(0);
  const fs::path work = make_folder("work");
  program_run how = launch(work);
  how.environment["ALBUM_DL_PROFILE_BASE"] = base() + "/";
  how.environment["ALBUM_DL_API_BASE"] = base() + "/";
  const program_result result = run_program(how);
  SCOPED_TRACE(describe(result));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(requests(), (std::vector<std::string>{get("/" + std::string(uid)),
                                                   get(listing_target(0))}));
}

// A wrong UID: the profile page answers 404 (or any page without the keywords tag).
TEST_F(configuration, a_uid_the_service_does_not_know_is_named_with_the_status) {
  struct case_ {
    int status;
    std::string body;
  };
  for (const case_& c : {case_{404, "<html><body>no such user</body></html>"},
                         case_{200, "<html><head><title>profile</title></head></html>"}}) {
    standin::reply page;
    page.status = c.status;
    page.content_type = "text/html; charset=utf-8";
    page.body = c.body;
    serve("/" + std::string(uid), page);
    const fs::path work = make_folder("status-" + std::to_string(c.status));
    const program_result result = run_program(launch(work));
    SCOPED_TRACE(describe(result));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, console_lines({}));
    EXPECT_EQ(result.err, "album-dl: the service found no user with the UID \"" +
                              std::string(uid) + "\": " + base() + "/" + std::string(uid) +
                              " answered " + std::to_string(c.status) +
                              " with no owner name in its page (no keywords tag that closes on "
                              "the line it opens on)\n");
    EXPECT_TRUE(fs::is_empty(work));
  }
}

}  // namespace
