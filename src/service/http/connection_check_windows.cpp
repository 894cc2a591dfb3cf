// The sockets of the connection check on Windows (Winsock).
#include <winsock2.h>
#include <ws2tcpip.h>

#include "connection_check.h"

namespace service {

curl_socket_t connection_check::new_socket(const curl_sockaddr& address) {
  return ::socket(address.family, address.socktype, address.protocol);
}

long connection_check::port_of(const curl_sockaddr& address) {
  if (address.family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address.addr)->sin_port);
  }
  if (address.family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address.addr)->sin6_port);
  }
  return 0;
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
