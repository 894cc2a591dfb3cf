// Runs album-dl misconfigured, and with a UID the service does not know: each ends with
// status 1 before anything is made, and its message points at the fix.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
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
      {"trailing_space", "https://127.0.0.1:8443 ",
       "album-dl: ALBUM_DL_PROFILE_BASE holds \"https://127.0.0.1:8443 \", which ends with "
       "white space\n"},
      // Pasted with the space after "=": named as the space, not as a missing https://.
      {"leading_space", " https://127.0.0.1:8443",
       "album-dl: ALBUM_DL_PROFILE_BASE holds \" https://127.0.0.1:8443\", which begins with "
       "white space\n"},
      {"inner_space", "https://127.0.0.1:8443/a b",
       "album-dl: ALBUM_DL_PROFILE_BASE holds \"https://127.0.0.1:8443/a b\", which has white "
       "space in it\n"},
      // The build's own placeholders, as an installed program has them.
      {"not_set", std::nullopt, placeholder_message},
      // Set by the user to a host that reaches nothing: the variable is the one to fix.
      {"a_placeholder", "https://profile.album-service.invalid",
       "album-dl: ALBUM_DL_PROFILE_BASE holds \"https://profile.album-service.invalid\", whose "
       "host lies under .invalid, a name that reaches nothing: set it to the service's https "
       "address\n"},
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
  EXPECT_EQ(requests(),
            (std::vector<std::string>{get("/" + std::string(uid)), get(listing_target(0))}));
}

// A wrong UID or a wrong profile base: the profile page answers 404 (or any page without
// the keywords tag). The page cannot tell which of the two is wrong, so both are named; a
// UID with white space at its ends is said to be used as typed.
TEST_F(configuration, a_page_without_an_owner_names_the_uid_and_the_profile_base) {
  struct case_ {
    std::string name;
    int status;
    std::string body;
    std::string typed;              ///< the line typed at the prompt, without its line end
    std::string encoded;            ///< the UID as it stands in the address
    std::string profile_base_path;  ///< added to the stand-in's address
    std::string about_the_uid;
  };
  const std::string no_user = "<html><body>no such user</body></html>";
  for (const case_& c : {
           case_{"unknown_uid", 404, no_user, "20260401", "20260401", "", ""},
           case_{"page_without_keywords", 200, "<html><head><title>profile</title></head></html>",
                 "20260401", "20260401", "", ""},
           // ALBUM_DL_PROFILE_BASE set to the listing's base, say: the UID is right.
           case_{"wrong_profile_base", 404, no_user, "20260401", "20260401", "/x", ""},
           case_{"leading_space", 404, no_user, " 20260401", "%2020260401", "",
                 " (it begins with white space, and a UID is used exactly as typed)"},
           case_{"trailing_tab", 404, no_user, "20260401\t", "20260401%09", "",
                 " (it ends with white space, and a UID is used exactly as typed)"},
           case_{"empty", 404, no_user, "", "", "", " (the UID typed was empty)"},
       }) {
    SCOPED_TRACE(c.name);
    standin::reply page;
    page.status = c.status;
    page.content_type = "text/html; charset=utf-8";
    page.body = c.body;
    serve(c.profile_base_path + "/" + c.encoded, page);
    const fs::path work = make_folder(c.name);
    program_run how = launch(work, c.typed + "\n");
    const std::string profile_base = base() + c.profile_base_path;
    how.environment["ALBUM_DL_PROFILE_BASE"] = profile_base;
    const program_result result = run_program(how);
    SCOPED_TRACE(describe(result));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, console_lines({}));
    EXPECT_EQ(result.err, "album-dl: no owner name for the UID \"" + c.typed +
                              "\": " + profile_base + "/" + c.encoded + " answered " +
                              std::to_string(c.status) +
                              " with a page that names no owner; either no user has this UID" +
                              c.about_the_uid + ", or ALBUM_DL_PROFILE_BASE (\"" + profile_base +
                              "\") is not the address of the service's profile pages\n");
    EXPECT_TRUE(fs::is_empty(work));
  }
}

// The failures that libcurl names in its own words get the program's words first: which
// setting to look at, and what it holds.
TEST_F(configuration, a_host_or_certificate_failure_names_the_setting_to_fix) {
  serve_owner("Ann");
  serve_end(0);
  standin::server stranger;
  const fs::path stranger_ca = root() / "stranger-ca.pem";
  stranger.write_ca_file(stranger_ca);
  const fs::path missing_ca = root() / "missing.pem";
  const fs::path not_pem = root() / "not.pem";
  std::ofstream(not_pem) << "no certificate here\n";
  // A label of more than 63 bytes cannot go into a DNS query, so the name is not found
  // without a query leaving the machine.
  const std::string host = std::string(64, 'h') + ".test";
  const std::string nowhere = "https://" + host + ":8443";
  const std::string profile = base() + "/" + std::string(uid);
  struct case_ {
    std::string name;
    std::map<std::string, std::optional<std::string>> settings;  ///< nullopt: not set
    std::string address;  ///< the address that cannot be fetched
    std::string program;  ///< the program's words before libcurl's, after the address
    std::string libcurl;  ///< libcurl's words
    std::string advice;   ///< the program's words after libcurl's
  };
  const std::string verify = "SSL certificate problem: unable to get local issuer certificate";
  const std::vector<case_> cases = {
      {"profile_host_not_found",
       {{"ALBUM_DL_PROFILE_BASE", nowhere}},
       nowhere + "/20260401",
       "the host \"" + host + "\" (from ALBUM_DL_PROFILE_BASE) cannot be found: ",
       "Could not resolve host: " + host,
       ""},
      {"both_hosts_not_found",
       {{"ALBUM_DL_PROFILE_BASE", nowhere}, {"ALBUM_DL_API_BASE", nowhere + "/api"}},
       nowhere + "/20260401",
       "the host \"" + host +
           "\" (from ALBUM_DL_PROFILE_BASE and ALBUM_DL_API_BASE) cannot be "
           "found: ",
       "Could not resolve host: " + host,
       ""},
      {"certificate_not_in_ssl_cert_file",
       {{"SSL_CERT_FILE", stranger_ca.string()}},
       profile,
       "the certificate of 127.0.0.1 cannot be verified: ",
       verify,
       "; SSL_CERT_FILE is set, so only the authorities in " + stranger_ca.string() +
           " are trusted: that file must hold the authority that issued it"},
      {"certificate_not_in_the_system_store",
       {{"SSL_CERT_FILE", std::nullopt}},
       profile,
       "the certificate of 127.0.0.1 cannot be verified: ",
       verify,
       "; SSL_CERT_FILE is not set, so the system's certificate store is used: set "
       "SSL_CERT_FILE to a PEM file that holds the authority that issued it"},
      {"ssl_cert_file_missing",
       {{"SSL_CERT_FILE", missing_ca.string()}},
       profile,
       "SSL_CERT_FILE names " + missing_ca.string() +
           ", which does not exist, so it cannot be read as a file of certificates: ",
       "error setting certificate file: " + missing_ca.string(),
       ""},
      {"ssl_cert_file_not_pem",
       {{"SSL_CERT_FILE", not_pem.string()}},
       profile,
       "SSL_CERT_FILE names " + not_pem.string() +
           ", which cannot be read as a file of certificates: ",
       "error setting certificate file: " + not_pem.string(),
       ""},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path work = make_folder(c.name);
    program_run how = launch(work);
    for (const auto& [name, value] : c.settings) {
      if (value) {
        how.environment[name] = *value;
      } else {
        how.environment.erase(name);
      }
    }
    const program_result result = run_program(how);
    SCOPED_TRACE(describe(result));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, console_lines({}));
    EXPECT_EQ(result.err, "album-dl: cannot fetch " + c.address + ": " + c.program + c.libcurl +
                              c.advice + "\n");
    EXPECT_TRUE(fs::is_empty(work));
  }
  EXPECT_THAT(requests(), ::testing::IsEmpty());
}

// Wherever a description shows an address, from a setting, the service or libcurl's own
// words, a password in it is shown as "***"; each names the setting it came from, and no
// value it quotes runs past its bound.
TEST_F(configuration, no_description_shows_a_password_or_an_unbounded_value) {
  const std::string secret = "s3cret";
  const std::string port = std::to_string(server_.port());
  // Nothing listens on port 1 of the loopback.
  const std::string closed = "127.0.0.1:1";
  standin::reply to_credentials;
  to_credentials.status = 302;
  to_credentials.headers = {{"Location", "https://ann:" + secret + "@127.0.0.1:" + port + "/x"}};
  serve("/" + std::string(uid), to_credentials);
  struct case_ {
    std::string name;
    std::map<std::string, std::string> settings;
    std::string typed = std::string(uid);
    std::string named;  ///< a setting the description must name, or ""
    std::string shown;  ///< what it shows of the address
  };
  const std::vector<case_> cases = {
      {"https_proxy",
       {{"https_proxy", "http://ann:" + secret + "@" + closed}},
       std::string(uid),
       "https_proxy",
       "(http://ann:***@" + closed + ")"},
      {"https_proxy_without_a_scheme",
       {{"https_proxy", "ann:" + secret + "@" + closed}},
       std::string(uid),
       "https_proxy",
       "(ann:***@" + closed + ")"},
      {"all_proxy_socks",
       {{"all_proxy", "socks5h://ann:" + secret + "@" + closed}},
       std::string(uid),
       "all_proxy",
       "(socks5h://ann:***@" + closed + ")"},
      {"a_base_with_user_information",
       {{"ALBUM_DL_PROFILE_BASE", "https://ann:" + secret + "@127.0.0.1:" + port}},
       std::string(uid),
       "",
       "https://ann:***@127.0.0.1:" + port + "/"},
      {"a_base_that_is_not_https",
       {{"ALBUM_DL_API_BASE", "http://ann:" + secret + "@example.test"}},
       std::string(uid),
       "ALBUM_DL_API_BASE",
       "\"http://ann:***@example.test\""},
      {"a_redirect_to_an_address_with_one",
       {},
       std::string(uid),
       "",
       "redirects to https://ann:***@127.0.0.1:" + port + "/x"},
      {"a_uid_of_60_kib", {}, std::string(60 << 10, '7'), "", "bytes)"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path work = make_folder(c.name);
    program_run how = launch(work, c.typed + "\n");
    for (const auto& [name, value] : c.settings) how.environment[name] = value;
    const program_result result = run_program(how);
    SCOPED_TRACE(describe(result));
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, ::testing::StartsWith("album-dl: "));
    EXPECT_THAT(result.err, ::testing::Not(::testing::HasSubstr(secret)));
    EXPECT_THAT(result.err, ::testing::HasSubstr(c.named));
    EXPECT_THAT(result.err, ::testing::HasSubstr(c.shown));
    // One line, each quoted value at most 200 bytes and its size.
    EXPECT_LT(result.err.size(), 1200u);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  }
}

// A connection that nothing accepts at a base address names the setting and the likely
// cause.
TEST_F(configuration, a_service_that_is_down_is_named_with_its_setting) {
  const fs::path work = make_folder("down");
  program_run how = launch(work);
  how.environment["ALBUM_DL_PROFILE_BASE"] = "https://127.0.0.1:1";
  const program_result result = run_program(how);
  SCOPED_TRACE(describe(result));
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, ::testing::StartsWith(
                              "album-dl: cannot fetch https://127.0.0.1:1/" + std::string(uid) +
                              ": nothing accepts connections at 127.0.0.1:1 (from "
                              "ALBUM_DL_PROFILE_BASE); is the service running there? ("));
  EXPECT_TRUE(fs::is_empty(work));
}

}  // namespace
