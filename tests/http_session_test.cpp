// The HTTP session against the stand-in service over real HTTPS on 127.0.0.1.
#include "service/http/http_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "album_error.h"
#include "body_encoder.h"
#include "connect_proxy.h"
#include "failure_of.h"
#include "raw_server.h"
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
  // What the session can undo, named as libcurl 7.88 named it.
  EXPECT_EQ(server_.requests().back().header("Accept-Encoding"), "deflate, gzip, br, zstd");
}

TEST_F(http_session_test, a_stalled_body_fails_once_the_stall_limit_has_passed) {
  standin::reply stalled;
  stalled.body = std::string(4000, 'b');
  stalled.stall_after = 1000;
  // Far beyond the limit below; the server's stop ends it early.
  stalled.stall_for = std::chrono::seconds(120);
  server_.route("/stalled", stalled);

  // A stall is fewer than 2,000 bytes in the last 2 s: the 1,000 bytes that come first
  // cannot keep the transfer alive, so it fails once 2 s have passed.
  service::http_session session(service::stall_limit{.bytes_per_second = 1000, .seconds = 2});
  const auto started = std::chrono::steady_clock::now();
  std::string body;
  // The stall rule ended it, not a deadline or the server's stop.
  EXPECT_EQ("cannot fetch " + server_.base_url() +
                "/stalled: the transfer stalled: fewer than 2000 bytes arrived in 2 seconds",
            failure_of([&] {
              (void)session.get(server_.base_url() + "/stalled", session.text_limits(), body);
            }));
  // The stall was waited out in full: a lower bound, which a slower machine only makes
  // easier. The message above shows that the stall rule ended it, not the server's stop.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));
}

// Bodies sent gzip-compressed, so that the wire carries far less than the limit counts.
TEST_F(http_session_test,
       a_decoded_body_over_its_limit_stops_the_transfer_and_comes_back_too_large) {
  struct case_ {
    std::string_view name;
    std::uint64_t size;
    bool too_large;
  };
  const std::uint64_t limit = service::text_body_limit;
  // The last is 64 GiB: a transfer that did not stop at once would outlast the test.
  for (const case_ c :
       {case_{"at_the_limit", limit, false}, case_{"one_byte_over", limit + 1, true},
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
  std::string page;
  EXPECT_EQ("cannot fetch " + url + ": it did not arrive whole within 800 ms",
            failure_of([&] { (void)session.get(url, session.text_limits(), page); }));
  // The deadline was waited out: a lower bound, which a slower machine only makes easier.
  // The message above shows that the deadline ended it, long before the body was whole.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(750));

  std::string picture;
  (void)session.get(url, service::http_session::picture_limits(), picture);
  EXPECT_EQ(slow.body, picture);
}

// Redirects are followed leg by leg; every leg's body counts toward the request's bound.
TEST_F(http_session_test, redirect_bodies_count_toward_the_bound_of_the_request) {
  const auto redirect = [](const std::string& to, std::string body) {
    standin::reply r;
    r.status = 302;
    r.headers = {{"Location", to}};
    r.body = std::move(body);
    return r;
  };
  standin::reply small;
  small.body = std::string(1000, 's');
  server_.route("/small", small);
  standin::reply large = small;
  large.body = std::string(5000, 'l');
  server_.route("/large", large);
  server_.route("/to-small", redirect("/small", std::string(8000, 'r')));
  server_.route("/to-large", redirect("/large", std::string(8000, 'r')));
  standin::reply endless = redirect("/small", "");
  endless.generated = standin::zero_bytes(std::uint64_t{64} << 30);
  server_.route("/endless", endless);

  service::http_session session;
  const service::request_limits limits{.body_limit = 10000};
  struct case_ {
    std::string target;
    service::body_state want;
    std::string body;
  };
  for (const case_& c : {case_{"/to-small", service::body_state::whole, small.body},
                         case_{"/to-large", service::body_state::too_large, ""},
                         case_{"/endless", service::body_state::too_large, ""}}) {
    std::string body;
    const service::http_response response =
        session.get(server_.base_url() + c.target, limits, body);
    EXPECT_EQ(response.body, c.want) << c.target;
    EXPECT_EQ(body, c.body) << c.target;
  }
}

TEST_F(http_session_test, a_redirect_that_cannot_be_followed_is_a_failed_request_naming_both_ends) {
  const std::string base = server_.base_url();
  const auto redirect = [&](const std::string& target, const std::string& to) {
    standin::reply r;
    r.status = 301;
    r.headers = {{"Location", to}};
    server_.route(target, r);
  };
  redirect("/plain", "http://127.0.0.1:1/a.jpg");
  redirect("/credentials", base.substr(0, 8) + "user:secret@" + base.substr(8) + "/a.jpg");
  redirect("/loop-a", "/loop-b");
  redirect("/loop-b", "/loop-a");

  service::http_session session;
  std::string body;
  const auto failure = [&](const std::string& target) {
    return failure_of([&] { (void)session.get(base + target, session.text_limits(), body); });
  };
  EXPECT_EQ(failure("/plain"), "cannot fetch " + base + "/plain: " + base +
                                   "/plain redirects to http://127.0.0.1:1/a.jpg, which is not an "
                                   "https address");
  EXPECT_EQ(failure("/credentials"), "cannot fetch " + base + "/credentials: " + base +
                                         "/credentials redirects to " + base.substr(0, 8) +
                                         "user:***@" + base.substr(8) +
                                         "/a.jpg, an address with credentials in it");
  EXPECT_EQ(failure("/loop-a"), "cannot fetch " + base +
                                    "/loop-a: more than 20 redirects, the "
                                    "last to " +
                                    base + "/loop-b");
  // Twenty redirects and then the twenty-first: nothing was asked for twice in a row.
  EXPECT_EQ(server_.requests().size(), 2u + 21u);
}

// A redirect whose body is in a coding nobody can undo is stopped at its headers and
// followed all the same, from its own Location header; what the next leg brings or how it
// fails is that leg's own. A 3xx with an empty Location is no redirect but the answer.
TEST_F(http_session_test, a_redirect_is_followed_whatever_its_body_is_coded_in) {
  standin::reply target;
  target.body = "the picture";
  server_.route("/a.jpg", target);
  const auto coded_redirect = [&](const std::string& path, const std::string& to) {
    standin::reply r;
    r.status = 302;
    r.headers = {{"Location", to}, {"Content-Encoding", "utf-8"}};
    r.body = "moved";
    server_.route(path, r);
  };
  coded_redirect("/relative", "/a.jpg");
  coded_redirect("/nowhere", "https://127.0.0.1:1/a.jpg");
  standin::reply empty_location;
  empty_location.status = 302;
  empty_location.headers = {{"Location", ""}};
  empty_location.body = "no way on";
  server_.route("/empty-location", empty_location);

  service::http_session session;
  const std::string base = server_.base_url();
  std::string body;
  const service::http_response followed =
      session.get(base + "/relative", service::http_session::picture_limits(), body);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, service::body_state::whole);
  EXPECT_EQ(body, "the picture");

  EXPECT_THAT(failure_of([&] {
                (void)session.get(base + "/nowhere", service::http_session::picture_limits(), body);
              }),
              ::testing::StartsWith("cannot fetch " + base + "/nowhere: "));

  const service::http_response answer =
      session.get(base + "/empty-location", service::http_session::picture_limits(), body);
  EXPECT_EQ(answer.status, 302);
  EXPECT_EQ(body, "no way on");
}

// The session undoes gzip, deflate, br and zstd; any other coding, or one stacked on those,
// leaves bytes that nobody can open.
TEST_F(http_session_test, a_body_in_a_coding_that_cannot_be_undone_comes_back_unknown_coding) {
  const std::string picture(3000, 'p');
  struct case_ {
    std::string coding;
    std::string wire;
    bool known;
  };
  const case_ cases[] = {
      {"utf-8", picture, false},
      {"binary", picture, false},
      {"compress", picture, false},
      {"gzip, foo", standin::encode_whole("gzip", picture), false},
      {"x-gzip", standin::encode_whole("gzip", picture), true},
      {"GZIP", standin::encode_whole("gzip", picture), true},
      {"identity", picture, true},
  };
  service::http_session session;
  for (const case_& c : cases) {
    standin::reply r;
    r.body = c.wire;
    r.headers = {{"Content-Encoding", c.coding}};
    server_.route("/picture", r);
    std::string body;
    const service::http_response response =
        session.get(server_.base_url() + "/picture", service::http_session::picture_limits(), body);
    EXPECT_EQ(response.status, 200) << c.coding;
    if (c.known) {
      EXPECT_EQ(response.body, service::body_state::whole) << c.coding;
      EXPECT_EQ(body, picture) << c.coding;
    } else {
      EXPECT_EQ(response.body, service::body_state::unknown_coding) << c.coding;
      EXPECT_EQ(response.fault, "it came in the content coding \"" + c.coding +
                                    "\", which this program cannot undo")
          << c.coding;
      EXPECT_EQ(body, "") << c.coding;
    }
  }
}

TEST_F(http_session_test, header_lines_past_their_bound_stop_the_transfer) {
  standin::reply r;
  r.body = "x";
  // 280 KiB of headers: past the program's 256 KiB, short of libcurl's own 300 KiB.
  for (int i = 0; i < 280; ++i)
    r.headers.emplace_back("X-Pad-" + std::to_string(i), std::string(1000, 'h'));
  server_.route("/padded", r);
  service::http_session session;
  std::string body;
  const std::string url = server_.base_url() + "/padded";
  EXPECT_EQ(session.get(url, service::http_session::picture_limits(), body).body,
            service::body_state::headers_too_large);
}

// The stand-in that writes exact bytes, with its CA trusted beside the other's.
class raw_session_test : public http_session_test {
 protected:
  void SetUp() override {
    http_session_test::SetUp();
    raw_.start();
    std::ofstream(ca_file_, std::ios::app) << raw_.ca_pem();
  }

  standin::raw_server raw_;
};

// A body without a length that runs until its connection ends is whole only when the
// server closed its TLS session; a bare end of the connection, which anyone on the path
// can send, is a cut.
TEST_F(raw_session_test, a_body_ended_by_its_connection_is_whole_only_after_close_notify) {
  const std::string head = standin::http_head(200, {{"Content-Type", "image/jpeg"}});
  const std::string picture(100000, 'p');
  for (const standin::raw_ending ending :
       {standin::raw_ending::close_notify, standin::raw_ending::bare_close}) {
    raw_.route("/a.jpg", standin::raw_reply{{{head}, {picture}}, ending, "", ""});
    service::http_session session;
    std::string body;
    const std::string url = raw_.base_url() + "/a.jpg";
    const std::string failure =
        failure_of([&] { (void)session.get(url, service::http_session::picture_limits(), body); });
    if (ending == standin::raw_ending::close_notify) {
      EXPECT_EQ(failure, "");
      EXPECT_EQ(body, picture);
    } else {
      EXPECT_EQ(failure, "cannot fetch " + url +
                             ": the connection ended before the body was whole (it has no "
                             "length, and the server did not close its TLS session)");
    }
  }
}

// Bytes that wait on a kept-alive connection after a whole answer would be read as the
// next answer: such a connection is closed, and the next request goes out on a new one.
TEST_F(raw_session_test, a_connection_holding_bytes_nobody_asked_for_is_not_used_again) {
  struct case_ {
    std::string_view name;
    std::string record;
    std::string junk;
  };
  const std::string extra_response = standin::http_head(200, {{"Content-Length", "5"}}) + "extra";
  const case_ cases[] = {
      {"an_extra_response", extra_response, ""},
      {"junk_outside_tls", "", "\x17\x03\x03junk"},
      {"nothing", "", ""},
  };
  for (const case_& c : cases) {
    standin::raw_reply first = standin::framed_reply(200, "first");
    first.stray_record = c.record;
    first.stray_bytes = c.junk;
    raw_.route("/first.jpg", first);
    raw_.route("/second.jpg", standin::framed_reply(200, "second"));
    raw_.route("/third.jpg", standin::framed_reply(200, "third"));
    const std::size_t earlier = raw_.requests().size();

    service::http_session session;
    std::vector<std::string> bodies;
    for (const char* name : {"/first.jpg", "/second.jpg", "/third.jpg"}) {
      std::string body;
      (void)session.get(raw_.base_url() + name, service::http_session::picture_limits(), body);
      bodies.push_back(body);
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{"first", "second", "third"})) << c.name;
    const std::vector<standin::request_record> log = raw_.requests();
    ASSERT_EQ(log.size(), earlier + 3) << c.name;
    const bool clean = c.record.empty() && c.junk.empty();
    EXPECT_EQ(log[earlier].remote_port == log[earlier + 1].remote_port, clean) << c.name;
    EXPECT_EQ(log[earlier + 1].remote_port, log[earlier + 2].remote_port) << c.name;
  }
}

TEST_F(raw_session_test, trailer_lines_count_with_the_header_lines_toward_their_bound) {
  const std::string head = standin::http_head(200, {{"Transfer-Encoding", "chunked"}});
  const std::string pad = std::string(1000, 't') + "\r\n";
  struct case_ {
    std::string trailer;
    std::uint64_t trailers;
    bool passes;
  };
  // A trailer that looks like a status line starts nothing anew: it counts as the others.
  for (const case_& c : {case_{"X-Pad: " + pad, 100, true}, case_{"X-Pad: " + pad, 300, false},
                         case_{"HTTP/1.1: " + pad, 300, false}}) {
    raw_.route(
        "/a.jpg",
        standin::raw_reply{
            {{head}, {standin::chunk("picture")}, {"0\r\n"}, {c.trailer, c.trailers}, {"\r\n"}},
            standin::raw_ending::keep_alive,
            "",
            ""});
    service::http_session session;
    std::string body;
    const std::string url = raw_.base_url() + "/a.jpg";
    const service::http_response response =
        session.get(url, service::http_session::picture_limits(), body);
    EXPECT_EQ(response.body,
              c.passes ? service::body_state::whole : service::body_state::headers_too_large)
        << c.trailer.substr(0, 8) << c.trailers;
    EXPECT_EQ(body, c.passes ? "picture" : "") << c.trailer.substr(0, 8) << c.trailers;
  }
}

// A body is whole only when its length can be known from the head and every content
// coding in it was decoded to its stream's own end. A Content-Length that is no number, two
// that differ, or one past what a client can count, a header folded onto the next line, and
// a Transfer-Encoding other than chunked alone on HTTP/1.1 leave the length unknown; a
// coded stream that is cut, fails its check or has other bytes after its end is no body
// either. Such an answer brings nothing, and its connection is not used again; nor is the
// connection of a chunked answer that also gave a length.
TEST_F(raw_session_test,
       a_body_is_whole_only_when_its_framing_and_its_codings_end_where_they_should) {
  using service::body_state;
  struct case_ {
    std::string_view name;
    std::string reply;  ///< from the status line on
    std::string want;   ///< the body; "" when not whole
    body_state state = body_state::whole;
    std::string fault = "";  ///< what the session says, "" when whole
    bool reused = true;      ///< the next request goes out on the same connection
  };
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // Bytes that compress to about half: each stream below is cut well inside itself.
  std::string picture;
  for (std::uint32_t x = 1; picture.size() < 100000;) {
    x = x * 1103515245u + 12345u;
    picture += static_cast<char>('a' + (x >> 16) % 16);
  }
  const auto half = [](const std::string& text) { return text.substr(0, text.size() / 2); };
  // A reply whose body is `coded`, framed by its length.
  const auto coded = [&](const std::string& coding, const std::string& body) {
    return ok + "Content-Encoding: " + coding +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string gzip = standin::encode_whole("gzip", picture);
  const std::string cut = " stream ends before its own end";
  const std::string chunked_body = standin::chunk("0123456789") + "0\r\n\r\n";
  const case_ cases[] = {
      {"two_lengths_longer_first", ok + "Content-Length: 10\r\nContent-Length: 5\r\n\r\n0123456789",
       "", body_state::unframed, "its Content-Length gives two lengths, 10 and 5", false},
      {"two_lengths_shorter_first",
       ok + "Content-Length: 5\r\nContent-Length: 10\r\n\r\n0123456789", "", body_state::unframed,
       "its Content-Length gives two lengths, 5 and 10", false},
      {"a_list_of_two_lengths", ok + "Content-Length: 5, 10\r\n\r\n0123456789", "",
       body_state::unframed, "its Content-Length gives two lengths, 5 and 10", false},
      {"a_space_inside", ok + "Content-Length: 1 0\r\n\r\n0123456789", "", body_state::unframed,
       "its Content-Length \"1 0\" is not a length", false},
      {"hexadecimal", ok + "Content-Length: 0x0a\r\n\r\n0123456789", "", body_state::unframed,
       "its Content-Length \"0x0a\" is not a length", false},
      {"an_empty_list_item", ok + "Content-Length: 10,\r\n\r\n0123456789", "", body_state::unframed,
       "its Content-Length \"10,\" is not a length", false},
      // libcurl refuses this one itself, before the session sees it.
      {"negative", ok + "Content-Length: -1\r\n\r\n0123456789", "", body_state::unframed,
       "its head cannot be read: Invalid Content-Length: value", false},
      {"past_64_bits", ok + "Content-Length: 18446744073709551616\r\n\r\n0123456789", "",
       body_state::unframed, "its Content-Length \"18446744073709551616\" is not a length", false},
      {"past_what_libcurl_counts", ok + "Content-Length: 9223372036854775808\r\n\r\n0123456789", "",
       body_state::unframed,
       "its Content-Length \"9223372036854775808\" is larger than any body can be", false},
      {"a_folded_transfer_encoding", ok + "Transfer-Encoding:\r\n chunked\r\n\r\n" + chunked_body,
       "", body_state::unframed,
       "its head holds a folded header line \"chunked\", which this program does not read", false},
      {"a_folded_line_of_control_bytes",
       ok + "X-A: a\r\n\t\x1b[2J\x07\r\nContent-Length: 3\r\n\r\nabc", "", body_state::unframed,
       "its head holds a folded header line \"?[2J?\", which this program does not read", false},
      // Transfer codings: chunked alone, once, on HTTP/1.1.
      {"chunked_twice_on_one_line",
       ok + "Transfer-Encoding: chunked, chunked\r\n\r\n" + standin::chunk(chunked_body) +
           "0\r\n\r\n",
       "", body_state::unframed,
       "its Transfer-Encoding \"chunked, chunked\" is not one this program reads (only chunked, "
       "once)",
       false},
      {"chunked_twice_on_two_lines",
       ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" +
           standin::chunk(chunked_body) + "0\r\n\r\n",
       "", body_state::unframed,
       "its Transfer-Encoding \"chunked, chunked\" is not one this program reads (only chunked, "
       "once)",
       false},
      {"gzip_then_chunked",
       ok + "Transfer-Encoding: gzip, chunked\r\n\r\n" + standin::chunk(gzip) + "0\r\n\r\n", "",
       body_state::unframed,
       "its Transfer-Encoding \"gzip, chunked\" is not one this program reads (only chunked, once)",
       false},
      {"chunked_then_gzip", ok + "Transfer-Encoding: chunked, gzip\r\n\r\n" + gzip, "",
       body_state::unframed,
       "its Transfer-Encoding \"chunked, gzip\" is not one this program reads (only chunked, once)",
       false},
      {"gzip_alone", ok + "Transfer-Encoding: gzip\r\n\r\n" + gzip, "", body_state::unframed,
       "its Transfer-Encoding \"gzip\" is not one this program reads (only chunked, once)", false},
      {"chunked_on_http_1_0",
       "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_body, "",
       body_state::unframed,
       "it is an HTTP/1.0 answer with a Transfer-Encoding (\"chunked\"), so its length cannot be "
       "known",
       false},
      // Content codings, each in a whole framing.
      {"gzip_cut_half_way", coded("gzip", half(gzip)), "", body_state::bad_coding, "its gzip" + cut,
       false},
      {"gzip_with_a_wrong_crc",
       coded("gzip",
             gzip.substr(0, gzip.size() - 8) + "\x01\x02\x03\x04" + gzip.substr(gzip.size() - 4)),
       "", body_state::bad_coding, "its gzip stream is corrupt (incorrect data check)", false},
      {"gzip_with_a_wrong_length",
       coded("gzip", gzip.substr(0, gzip.size() - 4) + "\x01\x02\x03\x04"), "",
       body_state::bad_coding, "its gzip stream is corrupt (incorrect length check)", false},
      {"gzip_with_garbage_after_its_end", coded("gzip", gzip + "garbage"), "",
       body_state::bad_coding,
       "its gzip stream is followed by bytes that are not another gzip member", false},
      {"two_gzip_members", coded("gzip", gzip + standin::encode_whole("gzip", "more")),
       picture + "more"},
      {"deflate_cut_half_way", coded("deflate", half(standin::encode_whole("deflate", picture))),
       "", body_state::bad_coding, "its deflate" + cut, false},
      {"br_cut_half_way", coded("br", half(standin::encode_whole("br", picture))), "",
       body_state::bad_coding, "its br" + cut, false},
      {"zstd_cut_half_way", coded("zstd", half(standin::encode_whole("zstd", picture))), "",
       body_state::bad_coding, "its zstd" + cut, false},
      {"two_zstd_frames",
       coded("zstd",
             standin::encode_whole("zstd", picture) + standin::encode_whole("zstd", "more")),
       picture + "more"},
      {"five_stacked_codings",
       coded("gzip, gzip, gzip, gzip, gzip",
             [&] {
               std::string body = picture;
               for (int i = 0; i < 5; ++i) body = standin::encode_whole("gzip", body);
               return body;
             }()),
       picture},
      {"six_stacked_codings", coded("gzip, gzip, gzip, gzip, gzip, gzip", gzip), "",
       body_state::unknown_coding,
       "its Content-Encoding stacks 6 codings, more than the 5 this program undoes", false},
      {"identity_is_no_coding", coded("identity", "0123456789"), "0123456789"},
      // Their valid neighbours.
      {"a_list_of_equal_lengths", ok + "Content-Length: 5, 5\r\n\r\n01234", "01234"},
      {"one_length_given_twice", ok + "Content-Length: 5\r\nContent-Length: 5\r\n\r\n01234",
       "01234"},
      {"leading_zeros", ok + "Content-Length: 005\r\n\r\n01234", "01234"},
      {"a_length_beside_chunked",
       ok + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_body, "0123456789",
       body_state::whole, "", false},
      {"chunk_sizes_with_leading_zeros",
       ok + "Transfer-Encoding: chunked\r\n\r\n000a\r\n0123456789\r\n000\r\n\r\n", "0123456789"},
  };
  raw_.route("/next.jpg", standin::framed_reply(200, "next"));
  for (const case_& c : cases) {
    raw_.route("/a.jpg", standin::raw_reply{{{c.reply}}, standin::raw_ending::keep_alive, "", ""});
    const std::size_t earlier = raw_.requests().size();
    service::http_session session;
    std::string body = "left over";
    SCOPED_TRACE(c.name);
    const service::http_response response =
        session.get(raw_.base_url() + "/a.jpg", service::http_session::picture_limits(), body);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.state);
    EXPECT_EQ(response.fault, c.fault);
    EXPECT_TRUE(body == c.want) << body.size() << " bytes, not " << c.want.size();

    std::string next;
    (void)session.get(raw_.base_url() + "/next.jpg", service::http_session::picture_limits(), next);
    EXPECT_EQ(next, "next");
    const std::vector<standin::request_record> log = raw_.requests();
    ASSERT_EQ(log.size(), earlier + 2);
    EXPECT_EQ(log[earlier].remote_port == log[earlier + 1].remote_port, c.reused);
  }
}

// Coded bytes count against the bound as they come, whatever they decode to: an endless
// run of empty gzip members, which decodes to nothing, still ends at the bound; and decoded
// bytes count as they are made.
TEST_F(raw_session_test, coded_and_decoded_bytes_each_count_against_the_bound) {
  const std::string empty_member = standin::encode_whole("gzip", "");
  const std::string head =
      standin::http_head(200, {{"Content-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}});
  raw_.route("/empty.jpg", standin::raw_reply{{{head}, {standin::chunk(empty_member), 1 << 20}},
                                              standin::raw_ending::keep_alive,
                                              "",
                                              ""});
  raw_.route("/bomb.jpg",
             standin::raw_reply{
                 {{head},
                  {standin::chunk(standin::encode_whole("gzip", std::string(8 << 20, 'b')))},
                  {"0\r\n\r\n"}},
                 standin::raw_ending::keep_alive,
                 "",
                 ""});
  service::http_session session;
  const service::request_limits limits{1 << 20};
  for (const char* name : {"/empty.jpg", "/bomb.jpg"}) {
    std::string body;
    const service::http_response response = session.get(raw_.base_url() + name, limits, body);
    EXPECT_EQ(response.body, service::body_state::too_large) << name;
    EXPECT_EQ(body, "") << name;
  }
}

TEST_F(http_session_test, a_server_that_speaks_plain_http_is_named_so) {
  standin::raw_server plain(standin::transport::plain);
  plain.start();
  const std::string url = "https://127.0.0.1:" + std::to_string(plain.port()) + "/a.jpg";
  service::http_session session;
  std::string body;
  const std::string failure =
      failure_of([&] { (void)session.get(url, service::http_session::picture_limits(), body); });
  EXPECT_EQ(failure, "cannot fetch " + url +
                         ": the server at 127.0.0.1:" + std::to_string(plain.port()) +
                         " does not speak HTTPS (it answered in plain HTTP)");
}

// The proxy variables for one test, and none of the machine's.
class proxy_environment {
 public:
  explicit proxy_environment(const std::string& https_proxy) {
    for (const char* name : names) ::unsetenv(name);
    ::setenv("https_proxy", https_proxy.c_str(), 1);
  }
  ~proxy_environment() {
    for (const char* name : names) ::unsetenv(name);
  }

 private:
  static constexpr const char* names[] = {"https_proxy", "HTTPS_PROXY", "all_proxy",
                                          "ALL_PROXY",   "no_proxy",    "NO_PROXY"};
};

// An https proxy is checked against the file that SSL_CERT_FILE names, as the service is.
TEST_F(http_session_test, a_proxy_plain_or_over_tls_is_trusted_as_the_service_is) {
  standin::reply page;
  page.body = "through the tunnel";
  server_.route("/page", page);
  for (const standin::transport transport : {standin::transport::plain, standin::transport::tls}) {
    standin::connect_proxy proxy(transport);
    proxy.start();
    std::ofstream(ca_file_, std::ios::app) << proxy.ca_pem();
    const proxy_environment environment(proxy.url());
    service::http_session session;
    std::string body;
    const std::string failure = failure_of(
        [&] { (void)session.get(server_.base_url() + "/page", session.text_limits(), body); });
    EXPECT_EQ(failure, "") << proxy.url();
    EXPECT_EQ(body, page.body) << proxy.url();
    EXPECT_EQ(proxy.requests(),
              std::vector<std::string>{"CONNECT 127.0.0.1:" + std::to_string(server_.port())})
        << proxy.url();
  }
}

TEST_F(http_session_test, a_proxy_that_cannot_be_found_or_reached_is_named_with_its_variable) {
  const std::string url = server_.base_url() + "/page";
  // A port that nobody listens on: the raw server's, once it has stopped.
  std::string closed;
  {
    standin::raw_server gone;
    gone.start();
    closed = "http://127.0.0.1:" + std::to_string(gone.port());
  }
  // A label of more than 63 bytes cannot go into a DNS query, so the name is not found
  // without a query leaving the machine.
  const std::string unknown = "http://" + std::string(64, 'p') + ".invalid:3128";
  struct case_ {
    std::string proxy;
    std::string want;
  };
  for (const case_& c :
       {case_{closed, "the proxy that https_proxy names (" + closed + ") cannot be reached: "},
        case_{unknown, "the proxy that https_proxy names (" + unknown + ") cannot be found: "}}) {
    const proxy_environment environment(c.proxy);
    service::http_session session;
    std::string body;
    EXPECT_THAT(failure_of([&] { (void)session.get(url, session.text_limits(), body); }),
                ::testing::StartsWith("cannot fetch " + url + ": " + c.want));
  }
}

// no_proxy as libcurl reads it, CIDR ranges included: with the proxy down, a host that it
// exempts is reached directly and a failed direct connection is not blamed on the proxy;
// one it does not exempt goes to the proxy, which is named. The session tells them apart by
// the port that libcurl tried, not by no_proxy's rules.
TEST_F(http_session_test, no_proxy_exempts_hosts_as_libcurl_does_cidr_ranges_included) {
  standin::reply page;
  page.body = "direct";
  server_.route("/page", page);
  std::string down;    // a proxy that nobody runs
  std::string closed;  // a port that nobody listens on
  {
    standin::raw_server gone;
    gone.start();
    down = "http://127.0.0.1:" + std::to_string(gone.port());
  }
  {
    standin::raw_server gone;
    gone.start();
    closed = "https://127.0.0.1:" + std::to_string(gone.port()) + "/page";
  }
  struct case_ {
    std::string no_proxy;
    bool exempt;
  };
  for (const case_& c :
       {case_{"127.0.0.0/8", true}, case_{"127.0.0.1", true}, case_{"127.0.0.1/32", true},
        case_{"127.1.0.0/8", true}, case_{"127.0.0.0/16", true}, case_{"10.0.0.0/8", false},
        case_{"127.0.0.2", false}, case_{"127.0.0.0/33", false},
        case_{"localhost 127.0.0.0/8", true}, case_{" example.org ,127.0.0.1", true},
        case_{"*", true}, case_{"*,10.0.0.1", false}, case_{"127.", false}, case_{"", false}}) {
    SCOPED_TRACE("no_proxy=" + c.no_proxy);
    const proxy_environment environment(down);
    ::setenv("no_proxy", c.no_proxy.c_str(), 1);
    service::http_session session;
    std::string body;
    const std::string fetched = failure_of(
        [&] { (void)session.get(server_.base_url() + "/page", session.text_limits(), body); });
    const std::string refused =
        failure_of([&] { (void)session.get(closed, session.text_limits(), body); });
    const std::string blamed = "cannot fetch " + closed + ": the proxy that https_proxy names (" +
                               down + ") cannot be reached: ";
    if (c.exempt) {
      EXPECT_EQ(fetched, "");
      EXPECT_THAT(refused, ::testing::StartsWith("cannot fetch " + closed +
                                                 ": nothing accepts connections at 127.0.0.1:"));
    } else {
      EXPECT_THAT(fetched, ::testing::HasSubstr(": the proxy that https_proxy names (" + down +
                                                ") cannot be reached: "));
      EXPECT_THAT(refused, ::testing::StartsWith(blamed));
    }
  }
}

// A failed connection on the address's own port, with a proxy that names that port too or
// none, may have gone either way: both are named.
TEST_F(http_session_test, a_failed_connection_on_a_port_the_proxy_may_share_names_both) {
  std::string port;  // a port that nobody listens on
  {
    standin::raw_server gone;
    gone.start();
    port = std::to_string(gone.port());
  }
  const std::string url = "https://127.0.0.1:" + port + "/page";
  struct case_ {
    std::string proxy, no_proxy;
  };
  for (const case_& c :
       {case_{"http://127.0.0.1:" + port, ""}, case_{"http://127.0.0.1:" + port, "127.0.0.1"},
        case_{"http://127.0.0.1", "127.0.0.1"}}) {
    SCOPED_TRACE(c.proxy + ", no_proxy=" + c.no_proxy);
    const proxy_environment environment(c.proxy);
    ::setenv("no_proxy", c.no_proxy.c_str(), 1);
    service::http_session session;
    std::string body;
    EXPECT_THAT(failure_of([&] { (void)session.get(url, session.text_limits(), body); }),
                ::testing::StartsWith("cannot fetch " + url + ": nothing accepts connections at " +
                                      "127.0.0.1:" + port + " or at the proxy that https_proxy " +
                                      "names (" + c.proxy +
                                      "), which listens on the same port; is the service or the "
                                      "proxy running? ("));
  }
}

}  // namespace
