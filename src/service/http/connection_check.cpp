#include "connection_check.h"

#include <string>

#include "curl_holders.h"

namespace service {

void connection_check::watch_sockets() {
  CURL* handle = handle_;
  set_option(handle, CURLOPT_OPENSOCKETFUNCTION, &connection_check::open_socket);
  set_option(handle, CURLOPT_OPENSOCKETDATA, static_cast<void*>(this));
  set_option(handle, CURLOPT_CLOSESOCKETFUNCTION,
             static_cast<int (*)(void*, curl_socket_t)>(&connection_check::close_socket));
  set_option(handle, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));
}

curl_socket_t connection_check::open_socket(void* self, curlsocktype, curl_sockaddr* address) {
  const curl_socket_t socket = new_socket(*address);
  if (socket != CURL_SOCKET_BAD) {
    try {
      static_cast<connection_check*>(self)->sockets_[socket] = false;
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

}  // namespace service
