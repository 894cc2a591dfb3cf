// Schannel under libcurl: the program cannot see TLS records, but Schannel refuses by
// itself a connection that ends without close_notify. Nor can it see what libcurl's
// Schannel code has read ahead: bytes that came in with the last record of an answer wait
// in libcurl's buffer, where the look at the socket below does not find them.
#include <winsock2.h>

#include "connection_check.h"

namespace service {

struct connection_check::tls_watch {
  /// The Schannel context that carries the response in hand.
  const void* carrier = nullptr;
};

connection_check::~connection_check() = default;

connection_check::connection_check(CURL* handle)
    : handle_(handle), tls_(std::make_unique<tls_watch>()) {
  watch_sockets();
}

void connection_check::response_started() {
  const curl_tlssessioninfo* session = nullptr;
  tls_->carrier = nullptr;
  if (curl_easy_getinfo(handle_, CURLINFO_TLS_SSL_PTR, &session) == CURLE_OK &&
      session != nullptr) {
    tls_->carrier = session->internals;
  }
}

bool connection_check::closed_with_notify() const {
  // libcurl's Schannel code fails a read that meets the end of the connection before a
  // close_notify ("server closed abruptly"), so a transfer that ended well on a TLS
  // connection ended with one.
  return tls_->carrier != nullptr;
}

bool connection_check::answered_in_plain_http() const {
  // Schannel reports a plain-HTTP answer as an invalid token, as it does other malformed
  // handshakes, and gives no record to look at: this cannot be told here.
  return false;
}

curl_socket_t connection_check::new_socket(const curl_sockaddr& address) {
  return ::socket(address.family, address.socktype, address.protocol);
}

int connection_check::release_socket(curl_socket_t socket) { return ::closesocket(socket); }

bool connection_check::holds_unread_bytes(curl_socket_t socket) {
  u_long waiting = 0;
  return ::ioctlsocket(socket, FIONREAD, &waiting) == 0 && waiting > 0;
}

void connection_check::shut_out(curl_socket_t socket) {
  // libcurl's Schannel code takes every cached connection for alive, so it sends the next
  // request on this one; the send fails on a socket shut down both ways, and libcurl
  // makes a new connection for the request, which so reaches the server once.
  (void)::shutdown(socket, SD_BOTH);
}

}  // namespace service
