// The HTTP session against the stand-in service over real HTTPS on 127.0.0.1.
#include "service/http_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "album_error.h"
#include "standin.h"
#include "temp_folder.h"

namespace {

class http_session_test : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.start();
    server_.write_ca_file(ca_file_);
    ::setenv("SSL_CERT_FILE", ca_file_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  service::curl_global curl_;
  standin::server server_;
  temp_folder root_;
  std::string ca_file_ = (root_.path() / "ca.pem").string();
};

TEST_F(http_session_test, brings_back_status_type_and_decoded_body_whatever_the_status) {
  standin::reply page;
  page.status = 404;
  page.content_type = "text/html; charset=gbk";
  page.body = std::string(5000, 'z');
  page.content_encoding = "gzip";
  server_.route("/page", page);

  service::http_session session;
  long long last_received = -1;
  const service::http_response response =
      session.get(server_.base_url() + "/page",
                  [&](long long received, long long) { last_received = received; });
  EXPECT_EQ(404, response.status);
  EXPECT_EQ("text/html; charset=gbk", response.content_type);
  EXPECT_EQ(page.body, response.body);
  EXPECT_GT(last_received, 0);
}

TEST_F(http_session_test, a_stalled_body_fails_once_the_stall_limit_has_passed) {
  standin::reply stalled;
  stalled.body = std::string(4000, 'b');
  stalled.stall_after = 1000;
  // Far beyond the limit below; the server's stop ends it early.
  stalled.stall_for = std::chrono::seconds(120);
  server_.route("/stalled", stalled);

  // libcurl averages the speed over a few seconds: a limit above what the first bytes
  // make of that average counts the stall from its start.
  service::http_session session(service::stall_limit{.bytes_per_second = 1000, .seconds = 2});
  const auto started = std::chrono::steady_clock::now();
  try {
    (void)session.get(server_.base_url() + "/stalled");
    ADD_FAILURE() << "the stalled body came back";
  } catch (const album_error& error) {
    EXPECT_EQ(
        0, std::string(error.what()).rfind("cannot fetch " + server_.base_url() + "/stalled: ", 0))
        << error.what();
  }
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::seconds(20));
}

}  // namespace
