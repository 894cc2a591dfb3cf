// OpenSSL under libcurl: the program sees each TLS record that arrives, through a message
// callback on every SSL_CTX that libcurl makes.
#include <openssl/ssl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "album_error.h"
#include "connection_check.h"

namespace service {

struct connection_check::tls_watch {
  /// The TLS connection that carries the response in hand.
  const SSL* carrier = nullptr;
  /// The TLS connections that received a close_notify since that response began. An SSL
  /// made anew at a freed one's address leaves the set when it says hello.
  std::set<const SSL*> notified;
  /// A record of the last handshake began "HTTP/": the server answered in plain HTTP.
  bool plain_http = false;

  static void on_message(int sent, int, int content_type, const void* bytes, std::size_t size,
                         SSL* ssl, void* self) {
    tls_watch& watch = *static_cast<tls_watch*>(self);
    const auto* data = static_cast<const unsigned char*>(bytes);
    try {
      if (sent != 0) {
        if (content_type == SSL3_RT_HANDSHAKE && size > 0 && data[0] == SSL3_MT_CLIENT_HELLO) {
          watch.notified.erase(ssl);
          watch.plain_http = false;
        }
      } else if (content_type == SSL3_RT_ALERT && size == 2 && data[1] == SSL_AD_CLOSE_NOTIFY) {
        watch.notified.insert(ssl);
      } else if (content_type == SSL3_RT_HEADER && size >= 5 &&
                 std::memcmp(data, "HTTP/", 5) == 0) {
        watch.plain_http = true;
      }
    } catch (...) {
      // A set that cannot grow leaves the body unproven, which fails it: the safe side.
    }
  }

  static CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* self) {
    SSL_CTX* context = static_cast<SSL_CTX*>(ssl_ctx);
    SSL_CTX_set_msg_callback(context, &tls_watch::on_message);
    SSL_CTX_set_msg_callback_arg(context, self);
    return CURLE_OK;
  }
};

connection_check::~connection_check() = default;

connection_check::connection_check(CURL* handle)
    : handle_(handle), tls_(std::make_unique<tls_watch>()) {
  watch_sockets();
  const CURLcode function =
      curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &tls_watch::on_ssl_ctx);
  const CURLcode data =
      curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, static_cast<void*>(tls_.get()));
  if (function != CURLE_OK || data != CURLE_OK) {
    throw album_error("cannot set up the HTTPS client: this libcurl does not let the program see "
                      "how a TLS connection ends");
  }
}

void connection_check::response_started() {
  tls_->notified.clear();
  tls_->carrier = nullptr;
  const curl_tlssessioninfo* session = nullptr;
  if (curl_easy_getinfo(handle_, CURLINFO_TLS_SSL_PTR, &session) == CURLE_OK &&
      session != nullptr && session->backend == CURLSSLBACKEND_OPENSSL) {
    tls_->carrier = static_cast<const SSL*>(session->internals);
  }
}

bool connection_check::closed_with_notify() const {
  return tls_->carrier != nullptr && tls_->notified.contains(tls_->carrier);
}

bool connection_check::answered_in_plain_http() const { return tls_->plain_http; }

curl_socket_t connection_check::new_socket(const curl_sockaddr& address) {
  return ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
}

int connection_check::release_socket(curl_socket_t socket) { return ::close(socket); }

bool connection_check::holds_unread_bytes(curl_socket_t socket) {
  int waiting = 0;
  return ::ioctl(socket, FIONREAD, &waiting) == 0 && waiting > 0;
}

void connection_check::shut_out(curl_socket_t socket) {
  // Connecting a TCP socket to AF_UNSPEC dissolves its connection (the server gets a
  // reset) and leaves the descriptor open: libcurl's check before reuse then reads
  // ECONNRESET and closes the connection itself. A shutdown() would not do: libcurl peeks,
  // finds the waiting bytes and takes the connection for alive.
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  (void)::connect(socket, &unspecified, sizeof unspecified);
}

}  // namespace service
