// libcurl's OpenSSL: the program sees each TLS record that arrives, through a message
// callback on every SSL_CTX that libcurl makes.
#include "connection_check.h"

#include <openssl/ssl.h>

#include <cstring>
#include <set>
#include <string>

#include "curl_holders.h"

namespace service {
namespace {

// The port of an IPv4 or IPv6 address, 0 for another family. Both kinds of address keep it
// right after the family, in network order: in the first two bytes of sa_data, on every
// system.
long port_of(const curl_sockaddr& address) {
  if (address.family != AF_INET && address.family != AF_INET6) return 0;
  const auto* port = reinterpret_cast<const unsigned char*>(address.addr.sa_data);
  return port[0] << 8 | port[1];
}

}  // namespace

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
    throw album_error(
        "cannot set up the HTTPS client: this libcurl does not let the program see "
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

void connection_check::watch_sockets() {
  CURL* handle = handle_;
  set_option(handle, CURLOPT_OPENSOCKETFUNCTION, &connection_check::open_socket);
  set_option(handle, CURLOPT_OPENSOCKETDATA, static_cast<void*>(this));
  set_option(handle, CURLOPT_CLOSESOCKETFUNCTION,
             static_cast<int (*)(void*, curl_socket_t)>(&connection_check::close_socket));
  set_option(handle, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));
}

curl_socket_t connection_check::open_socket(void* self, curlsocktype, curl_sockaddr* address) {
  connection_check& check = *static_cast<connection_check*>(self);
  check.last_attempt_port_ = port_of(*address);
  const curl_socket_t socket = new_socket(*address);
  if (socket != CURL_SOCKET_BAD) {
    try {
      check.sockets_[socket] = false;
    } catch (...) {
      release_socket(socket);
      return CURL_SOCKET_BAD;
    }
  }
  return socket;
}

int connection_check::close_socket(void* self, curl_socket_t socket) {
  static_cast<connection_check*>(self)->sockets_.erase(socket);
  return release_socket(socket);
}

void connection_check::drop_unclean_connections() {
  for (const auto& [socket, http2] : sockets_) {
    if (!http2 && holds_unread_bytes(socket)) shut_out(socket);
  }
}

void connection_check::transfer_finished() {
  curl_socket_t socket = CURL_SOCKET_BAD;
  long version = 0;
  if (curl_easy_getinfo(handle_, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
      curl_easy_getinfo(handle_, CURLINFO_HTTP_VERSION, &version) != CURLE_OK) {
    return;
  }
  const auto found = sockets_.find(socket);
  if (found != sockets_.end()) {
    found->second = version == CURL_HTTP_VERSION_2_0 || version == CURL_HTTP_VERSION_3;
  }
}

void connection_check::retire_last() {
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(handle_, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
      sockets_.contains(socket)) {
    shut_out(socket);
  }
}

}  // namespace service
