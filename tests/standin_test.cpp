// The stand-in service's hostile behaviours, fetched in process with libcurl: compressed
// bombs made as they are sent, trickling bodies, odd statuses and a lone surrogate.
#include "standin.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

struct fetched {
  long status = 0;
  std::uint64_t size = 0;                        ///< body bytes, decoded when asked to be
  std::uint64_t not_zero = 0;                    ///< of them, the bytes that are not 0x00
  std::string head;                              ///< the first bytes of the body
  std::string headers;                           ///< the response headers as they came
  std::vector<clock_type::time_point> arrivals;  ///< when each piece of body came
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* target) {
  fetched& f = *static_cast<fetched*>(target);
  const std::size_t length = size * count;
  for (std::size_t i = 0; i < length; ++i) f.not_zero += data[i] != '\0';
  if (f.head.size() < 4096) f.head.append(data, std::min(length, 4096 - f.head.size()));
  f.size += length;
  f.arrivals.push_back(clock_type::now());
  return length;
}

std::size_t take_header(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<fetched*>(target)->headers.append(data, size * count);
  return size * count;
}

class standin_test : public ::testing::Test {
 protected:
  void SetUp() override { server_.start(); }

  // GETs `target`; with `decode`, libcurl offers every encoding it has and undoes it.
  fetched get(const std::string& target, bool decode) {
    fetched f;
    CURL* handle = curl_easy_init();
    const std::string url = server_.base_url() + target;
    curl_blob ca{const_cast<char*>(server_.ca_pem().data()), server_.ca_pem().size(),
                 CURL_BLOB_COPY};
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &ca);
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &f);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, take_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &f);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 120L);
    if (decode) curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    const CURLcode code = curl_easy_perform(handle);
    EXPECT_EQ(CURLE_OK, code) << target << ": " << curl_easy_strerror(code);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &f.status);
    curl_easy_cleanup(handle);
    return f;
  }

  standin::server server_;
};

bool has_header(const fetched& f, std::string_view line) {
  return f.headers.find(std::string(line) + "\r\n") != std::string::npos;
}

TEST_F(standin_test, bombs_are_made_as_they_are_sent_in_every_encoding) {
  constexpr std::uint64_t decoded = 64ull << 20;
  struct case_ {
    std::string encoding;
    std::uint64_t most_on_the_wire;
  };
  // deflate cannot shrink a run below about 1/1,030th, and the stand-in's zstd blocks of
  // 4 KiB give 1/1,024th; brotli goes much further.
  const case_ cases[] = {{"gzip", decoded / 500},
                         {"deflate", decoded / 500},
                         {"br", decoded / 10000},
                         {"zstd", decoded / 500}};
  for (const case_& c : cases) {
    standin::reply bomb;
    bomb.content_type = "image/jpeg";
    bomb.content_encoding = c.encoding;
    bomb.generated = standin::zero_bytes(decoded);
    server_.route("/bomb", bomb);

    const fetched inflated = get("/bomb", true);
    EXPECT_EQ(200, inflated.status) << c.encoding;
    EXPECT_EQ(decoded, inflated.size) << c.encoding;
    EXPECT_EQ(0u, inflated.not_zero) << c.encoding;
    EXPECT_TRUE(has_header(inflated, "Content-Encoding: " + c.encoding)) << inflated.headers;
    EXPECT_TRUE(has_header(inflated, "Transfer-Encoding: chunked")) << inflated.headers;

    const fetched wire = get("/bomb", false);
    EXPECT_GT(wire.size, 0u) << c.encoding;
    EXPECT_LT(wire.size, c.most_on_the_wire) << c.encoding;
  }
}

TEST_F(standin_test, generated_listings_hold_what_they_promise) {
  standin::reply ff;
  ff.content_type = "application/json; charset=utf-8";
  ff.content_encoding = "gzip";
  ff.generated = standin::listing_of_ff_bytes(1000000);
  server_.route("/ff", ff);
  const fetched got_ff = get("/ff", true);
  const std::string ff_head = R"({"data":{"items":[{"description":")";
  const std::string ff_tail = R"(","pictures":[]}]}})";
  EXPECT_EQ(ff_head.size() + 1000000 + ff_tail.size(), got_ff.size);
  EXPECT_EQ(ff_head + std::string(4096 - ff_head.size(), '\xFF'), got_ff.head);

  standin::reply nested;
  nested.content_type = "application/json; charset=utf-8";
  nested.generated = standin::listing_of_nested_brackets(1000);
  server_.route("/nested", nested);
  const fetched got_nested = get("/nested", true);
  EXPECT_EQ(std::string(R"({"data":{"items":)").size() + 2000 + 2, got_nested.size);
  EXPECT_EQ(R"({"data":{"items":[[[)", got_nested.head.substr(0, 20));
  EXPECT_EQ("]]]}}", got_nested.head.substr(got_nested.head.size() - 5));

  // cpp-httplib would compress these once more by itself.
  standin::reply plain_json = nested;
  plain_json.content_type = "application/json";
  EXPECT_THROW(server_.route("/x", plain_json), std::invalid_argument);
  standin::reply unknown = nested;
  unknown.content_encoding = "compress";
  EXPECT_THROW(server_.route("/x", unknown), std::invalid_argument);
}

TEST_F(standin_test, held_bodies_go_out_in_every_encoding) {
  std::string body;
  for (int i = 0; i < 300000; ++i) body += std::to_string(i * 7919LL % 1000003) + ",";
  for (const std::string encoding : {"", "gzip", "deflate", "br", "zstd"}) {
    SCOPED_TRACE(encoding);
    standin::reply r;
    r.content_type = "image/jpeg";
    r.content_encoding = encoding;
    r.body = body;
    server_.route("/held", r);
    const fetched got = get("/held", true);
    EXPECT_EQ(body.size(), got.size) << encoding;
    EXPECT_EQ(body.substr(0, 4096), got.head) << encoding;
  }
}

TEST_F(standin_test, a_trickling_body_comes_a_few_bytes_at_a_time) {
  for (const bool generated : {false, true}) {
    standin::reply r;
    r.content_type = "image/jpeg";
    if (generated) {
      r.generated = standin::zero_bytes(40);
    } else {
      r.body = std::string(40, '\0');
    }
    r.trickle_bytes = 10;
    r.trickle_every = std::chrono::milliseconds(150);
    server_.route("/trickle", r);

    const clock_type::time_point start = clock_type::now();
    const fetched got = get("/trickle", false);
    EXPECT_EQ(40u, got.size);
    ASSERT_EQ(4u, got.arrivals.size()) << "generated: " << generated;
    // The pieces come at least the interval apart; the first needs no wait.
    for (std::size_t i = 1; i < got.arrivals.size(); ++i) {
      EXPECT_GE(got.arrivals[i] - got.arrivals[i - 1], std::chrono::milliseconds(100));
    }
    EXPECT_GE(clock_type::now() - start, std::chrono::milliseconds(450));
  }
}

TEST_F(standin_test, serves_odd_statuses_and_a_lone_surrogate_as_given) {
  standin::reply no_content;
  no_content.status = 204;
  no_content.content_type = "";
  server_.route("/204", no_content);
  const fetched got_204 = get("/204", true);
  EXPECT_EQ(204, got_204.status);
  EXPECT_EQ(0u, got_204.size);

  standin::reply partial;
  partial.status = 206;
  partial.content_type = "image/jpeg";
  partial.body = "first";
  partial.headers = {{"Content-Range", "bytes 0-4/100"}};
  server_.route("/206", partial);
  const fetched got_206 = get("/206", true);
  EXPECT_EQ(206, got_206.status);
  EXPECT_EQ("first", got_206.head);
  EXPECT_TRUE(has_header(got_206, "Content-Range: bytes 0-4/100")) << got_206.headers;

  standin::reply cut;
  cut.content_type = "application/json; charset=utf-8";
  cut.body = standin::listing_with_raw_description(R"(cut \ud800 here)", {"https://x.invalid/a"});
  server_.route("/cut", cut);
  EXPECT_EQ(R"({"code":0,"message":"0","ttl":1,"data":{"items":[{"description":"cut \ud800 here",)"
            R"("pictures":[{"img_src":"https://x.invalid/a"}]}]}})",
            get("/cut", true).head);
}

}  // namespace
