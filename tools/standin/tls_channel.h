// One accepted TCP connection, spoken as plain bytes or as TLS. OpenSSL works on memory
// BIOs and the channel moves the bytes to and from the socket itself, so the server
// decides which TLS records leave together in one send() and when the connection ends
// with or without a close_notify.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "standin.h"
#include "test_cert.h"

namespace standin {

struct ssl_ctx_free {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using ssl_ctx_ptr = std::unique_ptr<SSL_CTX, ssl_ctx_free>;

/// A TLS server context that presents `certs`' server certificate and sends no session
/// tickets, so that nothing but the handshake and the server's own records goes out.
/// Throws std::runtime_error when OpenSSL fails.
[[nodiscard]] ssl_ctx_ptr make_server_context(const test_certificates& certs);

/// Why a read brought no bytes.
enum class read_end {
  data,          ///< bytes came
  close_notify,  ///< the peer ended TLS properly
  eof,           ///< the TCP connection ended (for TLS: without a close_notify)
  error,         ///< a socket or TLS error
};

class channel {
 public:
  /// Speaks TLS on `fd` when `ctx` is not null, plain bytes otherwise. Does not own `fd`.
  channel(int fd, SSL_CTX* ctx);
  ~channel();
  channel(const channel&) = delete;
  channel& operator=(const channel&) = delete;

  /// Completes the TLS handshake; true at once for plain bytes. False when the handshake
  /// fails or the peer leaves.
  [[nodiscard]] bool handshake();
  /// Appends to `in` what the peer sent next: everything already at hand, waiting for the
  /// socket only when nothing is.
  read_end read_some(std::string& in);

  /// Queues `data` as application data (for TLS, records of at most 16 KiB each).
  /// Nothing leaves before flush().
  void write(std::string_view data);
  /// Queues `bytes` as they stand, outside TLS.
  void write_raw(std::string_view bytes);
  /// Queues a TLS close_notify alert; nothing for plain bytes.
  void write_close_notify();
  /// Hands everything queued to one send() call (more only when the kernel takes part of
  /// it); false when the connection failed.
  [[nodiscard]] bool flush();

  /// Ends the connection with a FIN, then reads and drops whatever the peer still sends
  /// until it closes too (or the socket is shut down), so that closing the socket later
  /// sends no reset that could overtake the last bytes.
  void hang_up();

 private:
  /// Moves what TLS wrote into out_.
  void take_tls_output();
  /// Waits for the socket's next bytes and hands them to TLS, or for plain bytes appends
  /// them to `plain_in`.
  read_end receive(std::string& plain_in);

  int fd_;
  SSL* ssl_ = nullptr;
  BIO* in_bio_ = nullptr;   ///< owned by ssl_
  BIO* out_bio_ = nullptr;  ///< owned by ssl_
  std::string out_;         ///< queued bytes as they go on the wire
};

/// Reads one request head (up to and including the blank line) from `ch`, taking bytes
/// from `buffered` first and leaving there whatever follows the head. Returns the
/// request's method, target and headers; nothing when the peer leaves first or the head
/// runs past max_request_head.
[[nodiscard]] std::optional<request_record> read_request(channel& ch, std::string& buffered);

/// The longest request head read_request() accepts, far above what any client sends.
inline constexpr std::size_t max_request_head = 64 * 1024;

/// Sends `text` whole on `fd` (plain bytes, no SIGPIPE); false when the socket fails.
[[nodiscard]] bool send_all(int fd, std::string_view text);
/// Sends a FIN on `fd`, then reads and drops what the peer still sends until it closes
/// too (or the socket is shut down). Leaves `fd` open.
void hang_up_socket(int fd);

}  // namespace standin
