// The sockets of the connection check on POSIX systems.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "connection_check.h"

namespace service {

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
