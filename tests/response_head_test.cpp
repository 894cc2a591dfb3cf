#include "service/http/response_head.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using service::body_state;
using service::response_head;

bool gzip_only(std::string_view coding) { return coding == "gzip" || coding == "identity"; }

struct line {
  std::string text;
  long status = 0;  ///< what libcurl would report at the blank line of a head
};

// Reads `lines` in order until one stops the transfer: how many bytes it had counted then,
// and the verdict of the last line read.
struct outcome {
  std::size_t bytes = 0;
  body_state verdict = body_state::whole;
  std::size_t lines_read = 0;
};

outcome read_all(response_head& head, const std::vector<line>& lines) {
  outcome out;
  for (const line& l : lines) {
    out.verdict = head.read(l.text, head.ends_head(l.text) ? l.status : 0);
    ++out.lines_read;
    if (out.verdict != body_state::whole) break;
  }
  out.bytes = head.bytes;
  return out;
}

// Every line of a leg counts toward the bound: status lines, headers, the blank line,
// interim 1xx heads and trailers. 100 bytes here; a line that passes the bound stops the
// transfer there, and the bound itself is allowed.
TEST(response_head, counts_every_header_and_trailer_line_of_a_leg_against_the_bound) {
  const std::string status = "HTTP/1.1 200 OK\r\n";                 // 17 bytes
  const std::string pad70 = "X: " + std::string(67, 'a') + "\r\n";  // 72 bytes
  struct case_ {
    std::string_view name;
    std::vector<line> lines;
    std::size_t bytes;
    body_state verdict;
    std::size_t lines_read;
  };
  const case_ cases[] = {
      {"a_head_within_the_bound",
       {{status}, {pad70}, {"Y: bb\r\n"}, {"\r\n", 200}},
       98,
       body_state::whole,
       4},
      {"a_head_that_reaches_the_bound",
       {{status}, {pad70}, {"Y: bbbb\r\n"}, {"\r\n", 200}},
       100,
       body_state::whole,
       4},
      {"a_head_one_byte_past_it",
       {{status}, {pad70}, {"Y: bbbbb\r\n"}, {"\r\n", 200}, {"never: read\r\n"}},
       101,
       body_state::headers_too_large,
       4},
      // The trailers after a chunked body count on from the head.
      {"trailers_past_it",
       {{status}, {pad70}, {"\r\n", 200}, {"T: 1\r\n"}, {"T: 2\r\n"}},
       103,
       body_state::headers_too_large,
       5},
      // An interim head counts too, and the final head goes on from its count.
      {"an_interim_head_counts",
       {{"HTTP/1.1 100 Continue\r\n", 0}, {"\r\n", 100}, {status}, {pad70}},
       23 + 2 + 17 + 72,
       body_state::headers_too_large,
       4},
  };
  for (const case_& c : cases) {
    response_head head(gzip_only, 100);
    const outcome out = read_all(head, c.lines);
    EXPECT_EQ(out.bytes, c.bytes) << c.name;
    EXPECT_EQ(out.verdict, c.verdict) << c.name;
    EXPECT_EQ(out.lines_read, c.lines_read) << c.name;
  }
}

// Once the head is complete, a line that looks like a status line is a trailer: it starts
// nothing anew and changes nothing that the head said.
TEST(response_head, a_trailer_that_looks_like_a_status_line_starts_nothing_anew) {
  response_head head(gzip_only);
  const outcome out = read_all(head, {{"HTTP/1.1 200 OK\r\n"},
                                      {"Transfer-Encoding: chunked\r\n"},
                                      {"\r\n", 200},
                                      {"HTTP/1.1: 404\r\n"}});
  EXPECT_EQ(out.verdict, body_state::whole);
  EXPECT_FALSE(head.starts_response("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(head.complete);
  EXPECT_TRUE(head.chunked);
  EXPECT_EQ(out.bytes, 17u + 28u + 2u + 15u);
}

// What a head says about its body: its framing, its coding, a redirect.
TEST(response_head, reads_the_framing_coding_and_redirect_of_a_head) {
  struct case_ {
    std::string_view name;
    std::vector<line> lines;
    body_state verdict;
    std::string fault;
  };
  const case_ cases[] = {
      {"one_length",
       {{"HTTP/1.1 200 OK\r\n"}, {"Content-Length: 5\r\n"}, {"\r\n", 200}},
       body_state::whole,
       ""},
      {"a_list_of_equal_lengths",
       {{"HTTP/1.1 200 OK\r\n"}, {"Content-Length: 5, 5\r\n"}, {"\r\n", 200}},
       body_state::whole,
       ""},
      {"a_length_that_is_no_number",
       {{"HTTP/1.1 200 OK\r\n"}, {"Content-Length: 1 0\r\n"}},
       body_state::unframed,
       "its Content-Length \"1 0\" is not a length"},
      {"two_lengths_that_differ",
       {{"HTTP/1.1 200 OK\r\n"}, {"Content-Length: 5\r\n"}, {"content-length: 6\r\n"}},
       body_state::unframed,
       "its Content-Length gives two lengths, 5 and 6"},
      {"a_folded_line",
       {{"HTTP/1.1 200 OK\r\n"}, {"Transfer-Encoding:\r\n"}, {" chunked\r\n"}},
       body_state::unframed,
       "its head holds a folded header line \"chunked\", which this program does not read"},
      {"a_coding_that_cannot_be_undone",
       {{"HTTP/1.1 200 OK\r\n"}, {"Content-Encoding: gzip, br\r\n"}, {"\r\n", 200}},
       body_state::unknown_coding,
       "it came in the content coding \"gzip, br\", which this program cannot undo"},
      // What the server named is quoted, but never more than 200 bytes of it.
      {"a_long_coding_that_cannot_be_undone",
       {{"HTTP/1.1 200 OK\r\n"},
        {"Content-Encoding: " + std::string(300, 'x') + "\r\n"},
        {"\r\n", 200}},
       body_state::unknown_coding,
       "it came in the content coding \"" + std::string(200, 'x') +
           "…(300 bytes)\", which this program cannot undo"},
      {"identity_is_no_coding",
       {{"HTTP/1.1 200 OK\r\n"}, {"Content-Encoding: identity\r\n"}, {"\r\n", 200}},
       body_state::whole,
       ""},
      {"six_stacked_codings",
       {{"HTTP/1.1 200 OK\r\n"},
        {"Content-Encoding: gzip, gzip, gzip\r\n"},
        {"Content-Encoding: gzip, gzip, gzip\r\n"},
        {"\r\n", 200}},
       body_state::unknown_coding,
       "its Content-Encoding stacks 6 codings, more than the 5 this program undoes"},
      {"a_redirect_in_such_a_coding",
       {{"HTTP/1.1 302 Found\r\n"},
        {"Content-Encoding: br\r\n"},
        {"Location: /b\r\n"},
        {"\r\n", 302}},
       body_state::unknown_coding,
       "it came in the content coding \"br\", which this program cannot undo"},
      {"chunked_on_http_1_0",
       {{"HTTP/1.0 200 OK\r\n"}, {"Transfer-Encoding: chunked\r\n"}, {"\r\n", 200}},
       body_state::unframed,
       "it is an HTTP/1.0 answer with a Transfer-Encoding (\"chunked\"), so its length cannot be "
       "known"},
      {"chunked_not_last",
       {{"HTTP/1.1 200 OK\r\n"}, {"Transfer-Encoding: chunked, gzip\r\n"}, {"\r\n", 200}},
       body_state::unframed,
       "its Transfer-Encoding \"chunked, gzip\" is not one this program reads (only chunked, "
       "once)"},
      {"no_body_in_such_a_coding",
       {{"HTTP/1.1 204 No Content\r\n"}, {"Content-Encoding: br\r\n"}, {"\r\n", 204}},
       body_state::whole,
       ""},
  };
  for (const case_& c : cases) {
    response_head head(gzip_only);
    EXPECT_EQ(read_all(head, c.lines).verdict, c.verdict) << c.name;
    EXPECT_EQ(head.fault, c.fault) << c.name;
    // A redirect is one whatever its body: the session follows it on its head alone.
    EXPECT_EQ(head.redirect, c.lines.front().text.starts_with("HTTP/1.1 3")) << c.name;
  }
  response_head redirect(gzip_only);
  (void)read_all(redirect, {{"HTTP/1.1 301 Moved\r\n"}, {"Location:  /next \r\n"}, {"\r\n", 301}});
  EXPECT_TRUE(redirect.redirect);
  EXPECT_EQ(redirect.location, "/next");

  // RFC 9112, 6.3: the chunks frame the body over a length; the connection goes after it.
  response_head both(gzip_only);
  EXPECT_EQ(read_all(both, {{"HTTP/1.1 200 OK\r\n"},
                            {"Content-Length: 3\r\n"},
                            {"Transfer-Encoding: chunked\r\n"},
                            {"\r\n", 200}})
                .verdict,
            body_state::whole);
  EXPECT_TRUE(both.chunked);
  EXPECT_TRUE(both.close_after);
}

}  // namespace
