// The HTTP session against the stand-in service over real HTTPS on 127.0.0.1.
#include "service/http_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
  std::string body;
  const service::http_response response =
      session.get(server_.base_url() + "/page", session.text_limits(), body,
                  [&](long long received, long long) { last_received = received; });
  EXPECT_EQ(404, response.status);
  EXPECT_EQ("text/html; charset=gbk", response.content_type);
  EXPECT_EQ(page.body, body);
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
    std::string body;
    (void)session.get(server_.base_url() + "/stalled", session.text_limits(), body);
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

// Bodies sent gzip-compressed, so that the wire carries far less than the limit counts.
TEST_F(http_session_test, a_decoded_body_over_its_limit_stops_the_transfer_and_comes_back_too_large) {
  struct case_ {
    std::string_view name;
    std::uint64_t size;
    bool too_large;
  };
  const std::uint64_t limit = service::text_body_limit;
  // The last is 64 GiB: a transfer that did not stop at once would outlast the test.
  for (const case_ c : {case_{"at_the_limit", limit, false}, case_{"one_byte_over", limit + 1, true},
                        case_{"endless", std::uint64_t{64} << 30, true}}) {
    standin::reply bomb;
    bomb.status = 203;
    bomb.content_type = "application/json; charset=utf-8";
    bomb.content_encoding = "gzip";
    bomb.generated = standin::zero_bytes(c.size);
    server_.route("/bomb", bomb);

    service::http_session session;
    std::string body;
    const service::http_response response =
        session.get(server_.base_url() + "/bomb", session.text_limits(), body);
    EXPECT_EQ(203, response.status) << c.name;
    EXPECT_EQ(c.too_large, response.body == service::body_state::too_large) << c.name;
    EXPECT_EQ(c.too_large ? 0 : c.size, body.size()) << c.name;
  }
}

TEST_F(http_session_test, a_trickling_text_page_fails_at_its_deadline_and_a_picture_has_none) {
  standin::reply slow;
  slow.body = std::string(20000, 't');
  // Some 6,000 bytes a second, far above the stall limit: about 3 s for the whole body.
  slow.trickle_bytes = 1000;
  slow.trickle_every = std::chrono::milliseconds(150);
  server_.route("/slow", slow);
  const std::string url = server_.base_url() + "/slow";

  service::http_session session(service::stall_limit{}, std::chrono::milliseconds(800));
  const auto started = std::chrono::steady_clock::now();
  try {
    std::string body;
    (void)session.get(url, session.text_limits(), body);
    ADD_FAILURE() << "the page came back after its deadline";
  } catch (const album_error& error) {
    EXPECT_EQ("cannot fetch " + url + ": it did not arrive whole within 800 ms",
              std::string(error.what()));
  }
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(750));
  EXPECT_LT(waited, std::chrono::seconds(20));

  std::string picture;
  (void)session.get(url, service::http_session::picture_limits(), picture);
  EXPECT_EQ(slow.body, picture);
}

TEST_F(http_session_test, a_body_trickling_below_the_stall_limit_fails_though_it_moves) {
  standin::reply trickle;
  trickle.body = std::string(4000, 'x');
  // 12 bytes a second, every second: moving, but never fast enough.
  trickle.trickle_bytes = 12;
  trickle.trickle_every = std::chrono::seconds(1);
  server_.route("/trickle", trickle);
  const std::string url = server_.base_url() + "/trickle";

  service::http_session session(service::stall_limit{.bytes_per_second = 100, .seconds = 2});
  for (const service::request_limits limits :
       {session.text_limits(), service::http_session::picture_limits()}) {
    try {
      std::string body;
      (void)session.get(url, limits, body);
      ADD_FAILURE() << "the trickling body came back";
    } catch (const album_error& error) {
      EXPECT_NE(std::string::npos, std::string(error.what()).find("stalled")) << error.what();
    }
  }
}

}  // namespace
