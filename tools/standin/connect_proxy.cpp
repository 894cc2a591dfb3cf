#include "connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>
#include <optional>
#include <set>

#include "accept_loop.h"
#include "test_cert.h"
#include "tls_channel.h"

namespace standin {
namespace {

constexpr std::string_view tunnel_host = "127.0.0.1";
constexpr std::size_t relay_block = 64 * 1024;

// The port of a CONNECT target "127.0.0.1:PORT"; nothing for any other host.
std::optional<int> tunnel_port(std::string_view target) {
  const std::string_view::size_type colon = target.rfind(':');
  if (colon == std::string_view::npos || target.substr(0, colon) != tunnel_host) {
    return std::nullopt;
  }
  const std::string_view digits = target.substr(colon + 1);
  int port = 0;
  const std::from_chars_result parsed =
      std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // The whole rest must be digits: "8443x" stops short of the end and is turned down. The range
  // check matters because open_upstream narrows the port to 16 bits, where 70000 would become
  // 4464.
  if (digits.empty() || parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size() ||
      port < 1 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

void refuse(channel& ch, int status) {
  ch.write(http_head(status, {{"Content-Length", "0"}, {"Connection", "close"}}));
  if (ch.flush()) ch.hang_up();
}

}  // namespace

struct connect_proxy::impl {
  std::string ca_pem;
  ssl_ctx_ptr tls;  ///< null for a plain proxy

  mutable std::mutex mutex;  ///< guards what follows
  std::vector<std::string> log;
  bool stopping = false;
  std::set<int> upstreams;  ///< the sockets to the servers, shut down by stop()

  // Declared last, so it is built after the state its threads use and destroyed before it. The
  // lambda keeps `this`, so an impl must stay at one address.
  accept_loop loop{[this](int fd, int) { serve(fd); }};

  // For a plain proxy `tls` stays null and `ca_pem` empty; serve() and url() go by that null.
  explicit impl(transport t) {
    if (t == transport::tls) {
      const test_certificates certs = make_test_certificates();
      ca_pem = certs.ca_pem;
      tls = make_server_context(certs);
    }
  }

  void serve(int fd);
  /// A socket connected to 127.0.0.1:port, or -1.
  int open_upstream(int port);
  void close_upstream(int up);
  void relay(channel& ch, int fd, int up);
};

int connect_proxy::impl::open_upstream(int port) {
  const int up = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (up < 0) return -1;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Checked under the same lock as the insert: either stop() finds the socket in the set, or
    // this thread sees `stopping`. Without that, a socket could slip past and keep its tunnel
    // open.
    if (stopping) {
      close(up);
      return -1;
    }
    // Registered before connect(), so that stop() can also interrupt a connection attempt.
    upstreams.insert(up);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected =
      connect(up, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  bool stopped = false;
  {
    // stop() may have shut the socket down before it was connected.
    std::lock_guard<std::mutex> lock(mutex);
    stopped = stopping;
  }
  if (!connected || stopped) {
    close_upstream(up);
    return -1;
  }
  const int one = 1;
  // Small pieces of a tunnelled handshake go out at once instead of waiting to be merged with
  // later ones.
  setsockopt(up, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return up;
}

// Erasing and closing happen under one lock. Otherwise the descriptor's number could be reused by
// another socket while still in the set, and stop() would shut down the wrong one.
void connect_proxy::impl::close_upstream(int up) {
  std::lock_guard<std::mutex> lock(mutex);
  upstreams.erase(up);
  close(up);
}

void connect_proxy::impl::serve(int fd) {
  channel ch(fd, tls.get());
  if (!ch.handshake()) return;
  std::string buffered;
  std::optional<request_record> request = read_request(ch, buffered);
  if (!request) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Logged before any check, so refused requests appear in requests() too.
    log.push_back(request->method + " " + request->target);
  }
  if (request->method != "CONNECT") return refuse(ch, 405);
  const std::optional<int> port = tunnel_port(request->target);
  if (!port) return refuse(ch, 403);
  const int up = open_upstream(*port);
  if (up < 0) return refuse(ch, 502);
  ch.write("HTTP/1.1 200 Connection established\r\n\r\n");
  // A client may send its first bytes for the server right behind the request.
  if (ch.flush() && send_all(up, buffered)) relay(ch, fd, up);
  // Reached however the tunnel ended, since relay() and a failed send both come back here; this is
  // the one place that closes an opened tunnel's upstream socket.
  close_upstream(up);
}

void connect_proxy::impl::relay(channel& ch, int fd, int up) {
  pollfd watched[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
  std::string from_client;
  char block[relay_block];
  for (;;) {
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event counts, not only readable data: a hang-up or error then shows as a failed read and
    // ends the relay, where ignoring it would make poll() return again and again.
    if (watched[0].revents != 0) {
      from_client.clear();
      if (ch.read_some(from_client) != read_end::data) {
        hang_up_socket(up);
        return;
      }
      if (!send_all(up, from_client)) return;
    }
    if (watched[1].revents != 0) {
      const ssize_t n = recv(up, block, sizeof block, 0);
      // Nothing is lost by going round again, since poll() reports the unread data once more.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The server's end of the tunnel ends the client's; the proxy's own TLS ends
        // properly, so a cut by the server still shows inside the tunnel.
        ch.write_close_notify();
        if (ch.flush()) ch.hang_up();
        return;
      }
      ch.write(std::string_view(block, static_cast<std::size_t>(n)));
      if (!ch.flush()) return;
    }
  }
}

connect_proxy::connect_proxy(transport t) : impl_(std::make_unique<impl>(t)) {}

connect_proxy::~connect_proxy() { stop(); }

void connect_proxy::start() { impl_->loop.start(); }

void connect_proxy::stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
    // Shuts down but does not close: the thread that opened the socket still uses the descriptor
    // and closes it itself.
    for (int up : impl_->upstreams) shutdown(up, SHUT_RDWR);
  }
  // Called with the mutex released, because the serving threads need it in close_upstream() before
  // they can be joined.
  impl_->loop.stop();
}

int connect_proxy::port() const { return impl_->loop.port(); }

std::string connect_proxy::url() const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port());
}

// Needs no lock, as the string is set in the constructor and not changed afterwards.
const std::string& connect_proxy::ca_pem() const { return impl_->ca_pem; }

std::vector<std::string> connect_proxy::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->log;
}

}  // namespace standin
