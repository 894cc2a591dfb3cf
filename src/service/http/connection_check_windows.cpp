// The sockets of the connection check on Windows (Winsock).
#include <winsock2.h>

#include "connection_check.h"

namespace service {

curl_socket_t connection_check::new_socket(const curl_sockaddr& address) {
  return ::socket(address.family, address.socktype, address.protocol);
}

int connection_check::release_socket(curl_socket_t socket) { return ::closesocket(socket); }

bool connection_check::holds_unread_bytes(curl_socket_t socket) {
  u_long waiting = 0;
  return ::ioctlsocket(socket, FIONREAD, &waiting) == 0 && waiting > 0;
}

void connection_check::shut_out(curl_socket_t socket) {
  // Winsock has no connect() to AF_UNSPEC. A socket shut down both ways answers every later
  // read, a peek too, with WSAESHUTDOWN whatever waits on it: libcurl's check before reuse
  // then takes the connection for closed and closes it itself.
  (void)::shutdown(socket, SD_BOTH);
}

}  // namespace service
