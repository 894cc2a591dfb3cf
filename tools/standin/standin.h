// A stand-in for the picture service: a real HTTPS server on 127.0.0.1 that serves
// fixed replies by exact request target and logs every request it receives.
//
// The certificate authority and the server certificate are made in memory when the
// server is constructed; nothing is read from or kept on disk except the CA file a
// caller asks for with write_ca_file().
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

/// One piece of a generated body: `text`, sent `times` times over.
struct repeated_text {
  std::string text;
  std::uint64_t times = 1;
};

/// What the server sends for one request target.
struct reply {
  int status = 200;
  /// Sent as the Content-Type header as it stands (may name a charset).
  std::string content_type = "application/octet-stream";
  /// The body's bytes before any content encoding.
  std::string body;
  /// "", "gzip", "deflate", "br" or "zstd": the body is compressed so and sent with that
  /// Content-Encoding.
  std::string content_encoding;
  /// When not empty, the body instead of `body`: these pieces in order, made, compressed
  /// and sent chunked a little at a time, so that a body of many GiB is never held whole
  /// (nor its length known). Such a reply must not have a Content-Type that cpp-httplib
  /// compresses on its own (text/..., or exactly "application/json"; with "; charset=..."
  /// it is left alone): route() throws std::invalid_argument for one. drop_after,
  /// stall_after and bytes_per_second apply to `body` only; trickling applies to both.
  std::vector<repeated_text> generated;
  /// Further response headers, such as Location for a redirect.
  std::vector<std::pair<std::string, std::string>> headers;
  /// Close the connection after this many bytes of the (encoded) body, although
  /// Content-Length announces all of it.
  std::size_t drop_after = std::numeric_limits<std::size_t>::max();
  /// Send the first stall_after body bytes, then send nothing for stall_for (the
  /// pause ends early when the server stops), then the rest.
  std::size_t stall_after = 0;
  std::chrono::milliseconds stall_for{0};
  /// Pace the body at about this many bytes a second; 0 sends at full speed.
  std::size_t bytes_per_second = 0;
  /// Send the (encoded) body trickle_bytes at a time, the first at once and each later
  /// one trickle_every after the one before; 0 sends at full speed.
  std::size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_every{0};
};

/// `size` zero bytes, the body of a picture bomb.
[[nodiscard]] std::vector<repeated_text> zero_bytes(std::uint64_t size);
/// A listing whose one post's description is `size` bytes of 0xFF (no UTF-8 at all):
/// {"data":{"items":[{"description":"<0xFF...>","pictures":[]}]}}.
[[nodiscard]] std::vector<repeated_text> listing_of_ff_bytes(std::uint64_t size);
/// A listing whose items array holds `depth` nested arrays:
/// {"data":{"items":[[[...]]]}}, some 2 x `depth` bytes.
[[nodiscard]] std::vector<repeated_text> listing_of_nested_brackets(std::uint64_t depth);
/// A listing body with one post whose description holds `escaped_description` as it
/// stands between the quotes (such as `cut \ud800 here`, a lone surrogate escape) and
/// whose pictures are `img_srcs`.
[[nodiscard]] std::string listing_with_raw_description(std::string_view escaped_description,
                                                       const std::vector<std::string>& img_srcs);

/// One request as the server saw it.
struct request_record {
  std::string method;
  std::string target;                                        ///< path and query exactly as sent
  std::vector<std::pair<std::string, std::string>> headers;  ///< names as sent
  int remote_port = -1;  ///< tells which connection carried the request

  /// The value of the first header of that name (any case), or "" when absent.
  [[nodiscard]] std::string header(std::string_view name) const;
  [[nodiscard]] bool has_header(std::string_view name) const;
};

class server {
 public:
  /// Makes a fresh CA and a server certificate for 127.0.0.1.
  server();
  /// Stops the server if it runs.
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  /// Serves `r` for requests whose target (path and query) equals `target` exactly.
  /// Targets without a route get 404 with the body "not found". May be called while
  /// the server runs.
  void route(const std::string& target, reply r);
  /// Removes every route.
  void clear_routes();

  /// Binds a free port on 127.0.0.1 and serves from a background thread; returns
  /// once the server accepts connections.
  void start();
  /// Stops serving, ends stalls early and joins the thread. Safe to call twice.
  void stop();

  [[nodiscard]] int port() const;
  /// "https://127.0.0.1:PORT", no trailing slash.
  [[nodiscard]] std::string base_url() const;

  /// The CA certificate in PEM form, to trust the server with.
  [[nodiscard]] const std::string& ca_pem() const;
  /// Writes ca_pem() to `path`.
  void write_ca_file(const std::filesystem::path& path) const;

  /// Every request received so far, in the order they arrived.
  [[nodiscard]] std::vector<request_record> requests() const;
  void clear_requests();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace standin
