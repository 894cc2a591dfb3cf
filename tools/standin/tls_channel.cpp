/*
 * Carries one server connection, in TLS or plain form, between the caller and a socket. Outgoing
 * bytes collect in a queue: plain writes go there directly, TLS writes pass through OpenSSL and
 * its output BIO first, and a flush sends the queue. Incoming TLS bytes go from the socket into
 * the input BIO, from which OpenSSL decrypts them. A TLS connection needs its handshake before
 * application data. Request heads are parsed from a buffer that the caller keeps between calls, so
 * bytes read beyond one head serve the next.
 */
#include "tls_channel.h"

#include <openssl/err.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

namespace standin {
namespace {

// One recv() takes at most this much; larger reads gain nothing on loopback.
constexpr std::size_t receive_block = 64 * 1024;
// SSL_write takes an int; a larger text is handed over in parts of this size.
constexpr std::size_t tls_write_part = 1 << 20;

std::string openssl_error() {
  char text[256] = "no OpenSSL error queued";
  const unsigned long code = ERR_get_error();
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return text;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// `head` is the request line and the header lines, each ending in CRLF.
request_record parse_head(std::string_view head) {
  // "GET /a HTTP/1.1" gives method "GET" and target "/a"; the version is dropped. Without a space
  // the whole line becomes the method and the target stays empty.
  request_record record;
  std::string_view::size_type line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const std::string_view::size_type space = request_line.find(' ');
  record.method = std::string(request_line.substr(0, space));
  if (space != std::string_view::npos) {
    const std::string_view rest = request_line.substr(space + 1);
    record.target = std::string(rest.substr(0, rest.find(' ')));
  }
  // line_end marks the CRLF closing the previous line; the loop stops once nothing follows that
  // CRLF. Lines without a colon are skipped, while repeated headers are all kept in order.
  while (line_end != std::string_view::npos && line_end + 2 < head.size()) {
    const std::string_view::size_type start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end - start);
    const std::string_view::size_type colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    record.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                std::string(trimmed(line.substr(colon + 1))));
  }
  return record;
}

}  // namespace

ssl_ctx_ptr make_server_context(const test_certificates& certs) {
  ERR_clear_error();
  ssl_ctx_ptr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx || SSL_CTX_use_certificate(ctx.get(), certs.server_cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), certs.server_key.get()) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1) {
    throw std::runtime_error("standin: TLS server context: " + openssl_error());
  }
  // With a count of 0, no TLS 1.3 session tickets follow the handshake.
  SSL_CTX_set_num_tickets(ctx.get(), 0);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);
  return ctx;
}

channel::channel(int fd, SSL_CTX* ctx) : fd_(fd) {
  if (ctx == nullptr) return;
  ssl_ = SSL_new(ctx);
  in_bio_ = BIO_new(BIO_s_mem());
  out_bio_ = BIO_new(BIO_s_mem());
  // The destructor does not run when a constructor throws, so the parts are freed by hand; the
  // free functions accept null. Once SSL_set_bio has run, ssl_ owns both BIOs and SSL_free alone
  // releases them.
  if (ssl_ == nullptr || in_bio_ == nullptr || out_bio_ == nullptr) {
    BIO_free(in_bio_);
    BIO_free(out_bio_);
    SSL_free(ssl_);
    throw std::runtime_error("standin: TLS connection: " + openssl_error());
  }
  SSL_set_bio(ssl_, in_bio_, out_bio_);
  SSL_set_accept_state(ssl_);
}

channel::~channel() { SSL_free(ssl_); }

// Alternates between letting OpenSSL advance and moving bytes. Output is flushed before the result
// is examined, so the peer gets the server's messages, or an alert on failure, before this side
// waits or gives up.
bool channel::handshake() {
  if (ssl_ == nullptr) return true;
  for (;;) {
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_);
    take_tls_output();
    if (!flush()) return false;
    if (result == 1) return true;
    if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) return false;
    // Under TLS, receive() feeds the input BIO and leaves its argument untouched.
    std::string unused;
    if (receive(unused) != read_end::data) return false;
  }
}

read_end channel::receive(std::string& plain_in) {
  char block[receive_block];
  for (;;) {
    const ssize_t n = recv(fd_, block, sizeof block, 0);
    if (n > 0) {
      if (ssl_ == nullptr) {
        plain_in.append(block, static_cast<std::size_t>(n));
      } else {
        BIO_write(in_bio_, block, static_cast<int>(n));
      }
      return read_end::data;
    }
    if (n == 0) return read_end::eof;
    if (errno != EINTR) return read_end::error;
  }
}

// Drains every record OpenSSL can already decrypt before waiting on the socket. If data came
// before a close_notify, this call returns data and the next one reports the close.
read_end channel::read_some(std::string& in) {
  if (ssl_ == nullptr) return receive(in);
  bool got = false;
  for (;;) {
    // SSL_get_error also consults the thread's error queue, so a leftover entry could turn a plain
    // want-read into a failure.
    ERR_clear_error();
    char plain[receive_block];
    const int n = SSL_read(ssl_, plain, sizeof plain);
    if (n > 0) {
      in.append(plain, static_cast<std::size_t>(n));
      got = true;
      continue;
    }
    const int error = SSL_get_error(ssl_, n);
    // An alert or a key update may need an answer.
    take_tls_output();
    // This sends the whole queue, so over TLS anything queued by an earlier write leaves here too,
    // even without a flush by the caller.
    if (!flush()) return read_end::error;
    if (got) return read_end::data;
    if (error == SSL_ERROR_ZERO_RETURN) return read_end::close_notify;
    if (error != SSL_ERROR_WANT_READ) return read_end::error;
    if (const read_end r = receive(in); r != read_end::data) return r;
  }
}

void channel::write(std::string_view data) {
  if (ssl_ == nullptr) {
    out_.append(data);
    return;
  }
  while (!data.empty()) {
    // For 2.5 MiB the loop makes three SSL_write calls, of 1, 1 and 0.5 MiB.
    const std::size_t part = std::min(data.size(), tls_write_part);
    ERR_clear_error();
    // A memory BIO takes every byte, so SSL_write never writes part of its input.
    if (SSL_write(ssl_, data.data(), static_cast<int>(part)) <= 0) {
      throw std::runtime_error("standin: TLS write: " + openssl_error());
    }
    take_tls_output();
    data.remove_prefix(part);
  }
}

// The bytes keep their place among TLS records, because each write moves its records into the
// queue before returning.
void channel::write_raw(std::string_view bytes) { out_.append(bytes); }

void channel::write_close_notify() {
  if (ssl_ == nullptr) return;
  ERR_clear_error();
  // Called once, this only produces the alert; it does not wait for the peer's close_notify, so
  // the result is not needed.
  SSL_shutdown(ssl_);
  take_tls_output();
}

// The queue is emptied even when sending fails, so unsent bytes are dropped and not retried.
bool channel::flush() {
  const bool sent = send_all(fd_, out_);
  out_.clear();
  return sent;
}

void channel::take_tls_output() {
  const std::size_t pending = BIO_ctrl_pending(out_bio_);
  if (pending == 0) return;
  const std::size_t old_size = out_.size();
  // Grows the queue by the pending amount so BIO_read can write straight into it, then trims it to
  // what was actually read.
  out_.resize(old_size + pending);
  const int n = BIO_read(out_bio_, out_.data() + old_size, static_cast<int>(pending));
  out_.resize(old_size + static_cast<std::size_t>(std::max(n, 0)));
}

void channel::hang_up() { hang_up_socket(fd_); }

void hang_up_socket(int fd) {
  // Closes only the sending direction, so the peer sees the end of the stream while its own
  // remaining bytes can still be drained below.
  shutdown(fd, SHUT_WR);
  char block[4096];
  for (;;) {
    const ssize_t n = recv(fd, block, sizeof block, 0);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    return;
  }
}

// Buffers until the blank line appears. With 100 bytes already searched, the next search starts at
// 97, so a terminator whose first three bytes had arrived is still found.
std::optional<request_record> read_request(channel& ch, std::string& buffered) {
  std::size_t searched = 0;
  for (;;) {
    // The blank line may straddle what came before and what just came.
    const std::size_t end = buffered.find("\r\n\r\n", searched < 3 ? 0 : searched - 3);
    if (end != std::string::npos) {
      if (end + 4 > max_request_head) return std::nullopt;
      // The head passed on keeps the last header's CRLF but not the blank line; erasing end + 4
      // bytes removes both.
      request_record record = parse_head(std::string_view(buffered).substr(0, end + 2));
      buffered.erase(0, end + 4);
      return record;
    }
    // With this many bytes and no terminator, the head would have to exceed the limit, so reading
    // stops.
    if (buffered.size() >= max_request_head) return std::nullopt;
    searched = buffered.size();
    if (ch.read_some(buffered) != read_end::data) return std::nullopt;
  }
}

bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // send() may accept only part of the text; the loop goes on with the rest. MSG_NOSIGNAL makes
    // a closed peer show up as an error return.
    const ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace standin
