// A stand-in server that writes exactly the bytes of a scenario: the head, the body and its
// framing as given, in bursts with pauses between them, a body that ends with the
// connection (with or without a TLS close_notify), and bytes nobody asked for after a
// complete answer. Unlike standin::server, nothing is added, checked or framed for the
// caller. Requests are HTTP/1.1 heads without a body, any number per connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin.h"

namespace standin {

/// How a server speaks to its clients.
enum class transport { tls, plain };

/// One piece of a raw reply: `text` written `times` times over, after waiting `pause`.
/// A piece of many GiB is made as it is sent, never held whole.
struct raw_piece {
  std::string text;
  std::uint64_t times = 1;
  std::chrono::milliseconds pause{0};
};

/// What happens to the connection once a reply is written.
enum class raw_ending {
  keep_alive,    ///< the connection waits for its next request
  close_notify,  ///< a TLS close_notify is sent, then the TCP connection is closed
  bare_close,    ///< the TCP connection is closed (FIN) without a close_notify, a cut such as
                 ///< a network path could make
};

struct raw_reply {
  /// The exact bytes from the status line to the end: head, body, chunk framing, trailers.
  std::vector<raw_piece> pieces;
  raw_ending ending = raw_ending::keep_alive;
  /// When not empty: one TLS record of its own (at most 16 KiB) right after the reply.
  std::string stray_record;
  /// When not empty: bytes outside TLS right after the reply (and after stray_record).
  std::string stray_bytes;
};

/// The largest stray_record that still goes out as one TLS record.
inline constexpr std::size_t max_stray_record = 16 * 1024;

/// "HTTP/1.1 <status> <reason>\r\n", each header as "Name: value\r\n", then "\r\n".
[[nodiscard]] std::string http_head(
    int status, const std::vector<std::pair<std::string, std::string>>& headers);
/// An ordinary reply: a head with Content-Type and Content-Length, then `body`; the
/// connection is kept alive.
[[nodiscard]] raw_reply framed_reply(int status, std::string body,
                                     std::string content_type = "application/octet-stream");
/// `data` as one chunk of a chunked body: its size in hex, CRLF, the data, CRLF.
[[nodiscard]] std::string chunk(std::string_view data);

class raw_server {
 public:
  /// For tls, makes a fresh CA and a server certificate for 127.0.0.1. A plain server
  /// serves HTTP without TLS, and answers a client whose first byte cannot start a
  /// request (such as a TLS ClientHello) with 400 Bad Request and closes, as a plain
  /// HTTP server does.
  explicit raw_server(transport t = transport::tls);
  /// Stops the server if it runs.
  ~raw_server();
  raw_server(const raw_server&) = delete;
  raw_server& operator=(const raw_server&) = delete;

  /// Serves `r` for requests whose target (path and query) equals `target` exactly;
  /// others get 404 framed_reply("not found"). May be called while the server runs.
  /// Throws std::invalid_argument for a stray_record over max_stray_record or one on a
  /// plain server.
  void route(const std::string& target, raw_reply r);

  /// Binds a free port on 127.0.0.1 and serves, one thread per connection. Called once.
  void start();
  /// Ends pauses early, closes every connection and joins the threads. Safe to call twice.
  void stop();

  [[nodiscard]] int port() const;
  /// "https://127.0.0.1:PORT" ("http://..." for a plain server), no trailing slash.
  [[nodiscard]] std::string base_url() const;
  /// The CA certificate in PEM form; empty for a plain server.
  [[nodiscard]] const std::string& ca_pem() const;

  /// Every request received so far, in the order they arrived.
  [[nodiscard]] std::vector<request_record> requests() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace standin
