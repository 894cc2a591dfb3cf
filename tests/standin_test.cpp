// The stand-in service's hostile behaviours, fetched in process with libcurl: compressed
// bombs made as they are sent, trickling bodies, odd statuses and a lone surrogate; the
// raw server's exact bytes, endings and strays, seen by libcurl and by a bare OpenSSL
// client; and the CONNECT proxy.
#include "standin.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "connect_proxy.h"
#include "raw_server.h"

namespace {

struct fetched {
  long status = 0;
  std::uint64_t size = 0;                ///< body bytes, decoded when asked to be
  std::uint64_t not_zero = 0;            ///< of them, the bytes that are not 0x00
  std::string head;                      ///< the first bytes of the body
  std::string headers;                   ///< the response headers as they came
  std::vector<std::size_t> piece_sizes;  ///< the size of each piece of body, as it came
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* target) {
  fetched& f = *static_cast<fetched*>(target);
  const std::size_t length = size * count;
  for (std::size_t i = 0; i < length; ++i) f.not_zero += data[i] != '\0';
  if (f.head.size() < 4096) f.head.append(data, std::min(length, 4096 - f.head.size()));
  f.size += length;
  f.piece_sizes.push_back(length);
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

    const fetched got = get("/trickle", false);
    EXPECT_EQ(40u, got.size);
    // libcurl hands over at most one TLS record's bytes at a time and each piece goes in
    // a record of its own, so however late the client reads, no piece holds more than
    // trickle_bytes.
    EXPECT_GE(got.piece_sizes.size(), 4u) << "generated: " << generated;
    for (std::size_t piece : got.piece_sizes) EXPECT_LE(piece, 10u) << "generated: " << generated;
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

// A bare OpenSSL client on 127.0.0.1 that trusts `ca_pem`: it shows what libcurl hides,
// how a connection ended and what waits in its socket.
class tls_client {
 public:
  tls_client(int port, const std::string& ca_pem) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd_.get() < 0 ||
        connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> pem(
        BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> ca(
        PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr), X509_free);
    if (!ca || X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_.get()), ca.get()) != 1) {
      throw std::runtime_error("cannot read the CA certificate");
    }
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    ssl_.reset(SSL_new(ctx_.get()));
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), "127.0.0.1");
    SSL_set_fd(ssl_.get(), fd_.get());
    if (SSL_connect(ssl_.get()) != 1) throw std::runtime_error("TLS handshake failed");
  }

  void get(const std::string& target) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (SSL_write(ssl_.get(), request.data(), static_cast<int>(request.size())) <= 0) {
      throw std::runtime_error("cannot send the request for " + target);
    }
  }

  /// One answer framed by Content-Length, head and body, and not a byte more.
  std::string read_answer() {
    std::string got;
    std::string::size_type head_end = std::string::npos;
    std::size_t length = 0;
    for (;;) {
      if (head_end == std::string::npos) {
        head_end = got.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          const std::string::size_type field = got.find("Content-Length: ");
          if (field == std::string::npos || field > head_end) {
            throw std::runtime_error("no Content-Length in " + got.substr(0, head_end));
          }
          length = std::stoul(got.substr(field + 16));
          head_end += 4;
        }
      }
      if (head_end != std::string::npos && got.size() >= head_end + length) return got;
      char block[16384];
      const int n = SSL_read(ssl_.get(), block, sizeof block);
      if (n <= 0) throw std::runtime_error("the answer ended early: " + got);
      got.append(block, static_cast<std::size_t>(n));
    }
  }

  struct ending {
    std::string bytes;  ///< everything read
    int ssl_error = 0;  ///< SSL_get_error() of the read that brought nothing
    int reason = 0;     ///< the OpenSSL reason code queued with it, if any
  };
  /// Reads until the connection ends.
  ending read_to_end() {
    ending e;
    ERR_clear_error();
    for (;;) {
      char block[16384];
      const int n = SSL_read(ssl_.get(), block, sizeof block);
      if (n > 0) {
        e.bytes.append(block, static_cast<std::size_t>(n));
        continue;
      }
      e.ssl_error = SSL_get_error(ssl_.get(), n);
      e.reason = ERR_GET_REASON(ERR_peek_error());
      return e;
    }
  }

  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] SSL* ssl() const { return ssl_.get(); }

 private:
  struct fd_holder {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ~fd_holder() {
      if (fd >= 0) close(fd);
    }
    [[nodiscard]] int get() const { return fd; }
  };
  fd_holder fd_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_{SSL_CTX_new(TLS_client_method()),
                                                         SSL_CTX_free};
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_{nullptr, SSL_free};
};

struct answer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;
  std::string error;  ///< libcurl's message when code is not CURLE_OK
};

std::size_t append_to(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// One libcurl handle, reused so that its requests may share a connection.
class curl_client {
 public:
  curl_client() : handle_(curl_easy_init()) {
    curl_easy_setopt(handle_, CURLOPT_PROXY, "");
    curl_easy_setopt(handle_, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_);
  }
  ~curl_client() { curl_easy_cleanup(handle_); }
  curl_client(const curl_client&) = delete;
  curl_client& operator=(const curl_client&) = delete;

  void trust(const std::string& ca_pem) {
    curl_blob ca{const_cast<char*>(ca_pem.data()), ca_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(handle_, CURLOPT_CAINFO_BLOB, &ca);
  }
  /// Tunnels through `proxy`, trusting `proxy_ca_pem` for an https:// proxy.
  void use_proxy(const std::string& proxy, const std::string& proxy_ca_pem) {
    curl_easy_setopt(handle_, CURLOPT_PROXY, proxy.c_str());
    // Overrides a no_proxy of the environment that names 127.0.0.1.
    curl_easy_setopt(handle_, CURLOPT_NOPROXY, "");
    curl_blob ca{const_cast<char*>(proxy_ca_pem.data()), proxy_ca_pem.size(), CURL_BLOB_COPY};
    if (!proxy_ca_pem.empty()) curl_easy_setopt(handle_, CURLOPT_PROXY_CAINFO_BLOB, &ca);
  }

  answer get(const std::string& url) {
    answer a;
    error_[0] = '\0';
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, append_to);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &a.body);
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, append_to);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &a.headers);
    a.code = curl_easy_perform(handle_);
    a.error = error_[0] != '\0' ? error_ : curl_easy_strerror(a.code);
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &a.status);
    return a;
  }

  [[nodiscard]] CURL* handle() const { return handle_; }

 private:
  CURL* handle_;
  char error_[CURL_ERROR_SIZE] = "";
};

TEST(raw_server, serves_framed_replies_on_one_kept_alive_connection) {
  standin::raw_server srv;
  srv.route("/a", standin::framed_reply(200, "first", "text/plain"));
  srv.route("/b?x=1", standin::framed_reply(200, "second"));
  srv.start();
  curl_client client;
  client.trust(srv.ca_pem());
  struct case_ {
    std::string target;
    long status;
    std::string body;
  };
  const case_ cases[] = {{"/a", 200, "first"}, {"/b?x=1", 200, "second"}, {"/c", 404, "not found"}};
  for (const case_& c : cases) {
    const answer got = client.get(srv.base_url() + c.target);
    EXPECT_EQ(CURLE_OK, got.code) << c.target << ": " << got.error;
    EXPECT_EQ(c.status, got.status) << c.target;
    EXPECT_EQ(c.body, got.body) << c.target;
  }
  const std::vector<standin::request_record> log = srv.requests();
  ASSERT_EQ(3u, log.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ("GET", log[i].method);
    EXPECT_EQ(cases[i].target, log[i].target);
    EXPECT_EQ("127.0.0.1:" + std::to_string(srv.port()), log[i].header("host"));
    EXPECT_EQ(log[0].remote_port, log[i].remote_port)
        << "request " << i << " came on a new connection";
  }
}

TEST(raw_server, a_body_that_ends_with_its_connection_ends_with_or_without_close_notify) {
  struct case_ {
    const char* name;
    standin::raw_ending ending;
    int ssl_error;
    int reason;
  };
  const case_ cases[] = {
      {"close_notify", standin::raw_ending::close_notify, SSL_ERROR_ZERO_RETURN, 0},
      {"bare_close", standin::raw_ending::bare_close, SSL_ERROR_SSL,
       SSL_R_UNEXPECTED_EOF_WHILE_READING},
  };
  standin::raw_server srv;
  const std::string reply_bytes =
      standin::http_head(200, {{"Content-Type", "image/jpeg"}}) + std::string(100000, 'b');
  for (const case_& c : cases) {
    standin::raw_reply r;
    r.pieces = {{reply_bytes}};
    r.ending = c.ending;
    srv.route(std::string("/") + c.name, r);
  }
  srv.start();
  for (const case_& c : cases) {
    tls_client client(srv.port(), srv.ca_pem());
    client.get(std::string("/") + c.name);
    const tls_client::ending got = client.read_to_end();
    EXPECT_EQ(reply_bytes, got.bytes) << c.name;
    EXPECT_EQ(c.ssl_error, got.ssl_error) << c.name;
    EXPECT_EQ(c.reason, got.reason) << c.name << ": " << ERR_reason_error_string(got.reason);
  }
}

TEST(raw_server, a_stray_waits_in_the_socket_once_the_answer_is_read) {
  struct case_ {
    const char* name;
    std::size_t body_size;
    std::string stray_record;
    std::string stray_bytes;
  };
  // The large body ends in a block of its own before the last record.
  const case_ cases[] = {{"record", 5, "a record nobody asked for", ""},
                         {"record-after-300k", 300 * 1024 + 7, "a record nobody asked for", ""},
                         {"bytes", 5, "", "bytes outside TLS"}};
  standin::raw_server srv;
  for (const case_& c : cases) {
    standin::raw_reply r = standin::framed_reply(200, std::string(c.body_size, 'a'));
    r.stray_record = c.stray_record;
    r.stray_bytes = c.stray_bytes;
    srv.route(std::string("/") + c.name, r);
  }
  srv.route("/next", standin::framed_reply(200, "next"));
  srv.start();
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    tls_client client(srv.port(), srv.ca_pem());
    client.get(std::string("/") + c.name);
    const std::string answer = client.read_answer();
    EXPECT_EQ(std::string(c.body_size, 'a'), answer.substr(answer.size() - c.body_size));
    // No sleep: the stray left in the same send() as the answer's last record.
    char first = 0;
    EXPECT_EQ(1, recv(client.fd(), &first, 1, MSG_PEEK | MSG_DONTWAIT));
    EXPECT_EQ(0, SSL_pending(client.ssl()));
    if (!c.stray_record.empty()) {
      char block[16384];
      const int n = SSL_read(client.ssl(), block, sizeof block);
      ASSERT_GT(n, 0);
      EXPECT_EQ(c.stray_record, std::string(block, static_cast<std::size_t>(n)));
      // The connection stays open for the next request.
      client.get("/next");
      const std::string next = client.read_answer();
      EXPECT_TRUE(next.starts_with("HTTP/1.1 200 OK\r\n") && next.ends_with("\r\n\r\nnext"))
          << next;
    } else {
      std::string raw(c.stray_bytes.size(), '\0');
      EXPECT_EQ(static_cast<ssize_t>(raw.size()),
                recv(client.fd(), raw.data(), raw.size(), MSG_WAITALL));
      EXPECT_EQ(c.stray_bytes, raw);
    }
  }
}

// Counts the body's bytes and those that break the pattern of `unit` repeated.
struct pattern_count {
  std::string unit;
  std::uint64_t size = 0;
  std::uint64_t off_pattern = 0;
  std::uint64_t trailer_lines = 0;
};

std::size_t count_pattern(char* data, std::size_t size, std::size_t count, void* target) {
  pattern_count& p = *static_cast<pattern_count*>(target);
  for (std::size_t i = 0; i < size * count; ++i, ++p.size) {
    p.off_pattern += data[i] != p.unit[p.size % p.unit.size()];
  }
  return size * count;
}

std::size_t count_trailers(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<pattern_count*>(target)->trailer_lines +=
      std::string_view(data, size * count).starts_with("X-Pad: ");
  return size * count;
}

TEST(raw_server, generated_pieces_arrive_whole) {
  const std::string unit = "0123456789abcdef";
  constexpr std::uint64_t copies = 3 << 19;  // 24 MiB of unit
  const std::string chunk_data(1000, 'c');
  struct case_ {
    std::string target;
    standin::raw_reply reply;
    std::string unit;
    std::uint64_t size;
    std::uint64_t trailer_lines;
  };
  std::vector<case_> cases;
  {
    standin::raw_reply framed;
    framed.pieces = {
        {standin::http_head(200, {{"Content-Length", std::to_string(unit.size() * copies)}})},
        {unit, copies / 2},
        {unit, copies - copies / 2, std::chrono::milliseconds(20)}};
    cases.push_back({"/framed-with-a-pause", framed, unit, unit.size() * copies, 0});
  }
  {
    standin::raw_reply chunked;
    chunked.pieces = {{standin::http_head(200, {{"Transfer-Encoding", "chunked"}})},
                      {standin::chunk(chunk_data), 4096},
                      {"0\r\n"},
                      {"X-Pad: " + std::string(100, 'p') + "\r\n", 1000},
                      {"\r\n"}};
    cases.push_back({"/chunked-with-trailers", chunked, "c", chunk_data.size() * 4096, 1000});
  }
  {
    standin::raw_reply until_close;
    until_close.pieces = {{standin::http_head(200, {{"Content-Type", "image/png"}})},
                          {"x", 9 << 20}};
    until_close.ending = standin::raw_ending::close_notify;
    cases.push_back({"/until-close", until_close, "x", 9 << 20, 0});
  }
  standin::raw_server srv;
  for (const case_& c : cases) srv.route(c.target, c.reply);
  srv.start();
  for (const case_& c : cases) {
    curl_client client;
    client.trust(srv.ca_pem());
    pattern_count got{c.unit};
    curl_easy_setopt(client.handle(), CURLOPT_URL, (srv.base_url() + c.target).c_str());
    curl_easy_setopt(client.handle(), CURLOPT_WRITEFUNCTION, count_pattern);
    curl_easy_setopt(client.handle(), CURLOPT_WRITEDATA, &got);
    curl_easy_setopt(client.handle(), CURLOPT_HEADERFUNCTION, count_trailers);
    curl_easy_setopt(client.handle(), CURLOPT_HEADERDATA, &got);
    const CURLcode code = curl_easy_perform(client.handle());
    EXPECT_EQ(CURLE_OK, code) << c.target << ": " << curl_easy_strerror(code);
    EXPECT_EQ(c.size, got.size) << c.target;
    EXPECT_EQ(0u, got.off_pattern) << c.target;
    EXPECT_EQ(c.trailer_lines, got.trailer_lines) << c.target;
  }
}

TEST(raw_server, stop_ends_a_pause_and_its_connection) {
  standin::raw_server srv;
  standin::raw_reply r;
  r.pieces = {{standin::http_head(200, {{"Content-Length", "10"}}) + "early"},
              {"late.", 1, std::chrono::hours(1)}};
  srv.route("/paused", r);
  srv.start();
  answer got;
  std::thread fetch([&] {
    curl_client client;
    client.trust(srv.ca_pem());
    got = client.get(srv.base_url() + "/paused");
  });
  // The request is logged before its reply is written; the test's own timeout bounds the wait.
  while (srv.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  srv.stop();
  fetch.join();
  EXPECT_NE(CURLE_OK, got.code);
  EXPECT_EQ("early", got.body);
}

TEST(raw_server, a_plain_server_answers_a_tls_client_with_bad_request) {
  standin::raw_server srv(standin::transport::plain);
  srv.route("/plain", standin::framed_reply(200, "plain text"));
  srv.start();
  ASSERT_EQ("http://127.0.0.1:" + std::to_string(srv.port()), srv.base_url());
  EXPECT_TRUE(srv.ca_pem().empty());

  curl_client tls;
  const answer refused = tls.get("https://127.0.0.1:" + std::to_string(srv.port()) + "/plain");
  EXPECT_EQ(CURLE_SSL_CONNECT_ERROR, refused.code) << refused.error;

  curl_client plain;
  const answer served = plain.get(srv.base_url() + "/plain");
  EXPECT_EQ(CURLE_OK, served.code) << served.error;
  EXPECT_EQ("plain text", served.body);
  // The ClientHello is no request.
  ASSERT_EQ(1u, srv.requests().size());
  EXPECT_EQ("/plain", srv.requests()[0].target);
}

TEST(connect_proxy, relays_a_request_through_its_tunnel_and_logs_the_connect) {
  standin::raw_server target;
  target.route("/through", standin::framed_reply(200, "through the tunnel"));
  target.start();
  const std::string port = std::to_string(target.port());
  for (const standin::transport t : {standin::transport::plain, standin::transport::tls}) {
    const bool tls = t == standin::transport::tls;
    SCOPED_TRACE(tls ? "https proxy" : "http proxy");
    standin::connect_proxy proxy(t);
    proxy.start();
    EXPECT_EQ((tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(proxy.port()),
              proxy.url());
    {
      curl_client client;
      client.trust(target.ca_pem());
      client.use_proxy(proxy.url(), proxy.ca_pem());
      const answer got = client.get(target.base_url() + "/through");
      EXPECT_EQ(CURLE_OK, got.code) << got.error;
      EXPECT_EQ("through the tunnel", got.body);

      // The tunnel leads to 127.0.0.1 only.
      const answer refused = client.get("https://localhost:" + port + "/through");
      EXPECT_NE(CURLE_OK, refused.code);
      long connect_code = 0;
      curl_easy_getinfo(client.handle(), CURLINFO_HTTP_CONNECTCODE, &connect_code);
      EXPECT_EQ(403, connect_code) << refused.error;
    }
    EXPECT_EQ((std::vector<std::string>{"CONNECT 127.0.0.1:" + port, "CONNECT localhost:" + port}),
              proxy.requests());
  }
  EXPECT_EQ(2u, target.requests().size());
}

}  // namespace
