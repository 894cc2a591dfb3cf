// What the connections of one libcurl handle may be trusted with: a connection is used
// again only when nothing waits on it that nobody asked for, and a body that ends with its
// connection counts as whole only when the server closed its TLS session on purpose.
// connection_check.cpp watches libcurl's OpenSSL on every platform;
// connection_check_posix.cpp and connection_check_windows.cpp hold the socket calls.
#pragma once

#include <curl/curl.h>

#include <map>
#include <memory>

namespace service {

/// Watches the connections of one easy handle for the life of the handle. The handle's
/// socket callbacks point at this object, so it stays where it was made.
class connection_check {
 public:
  /// Installs the watch on `handle`. Throws album_error when libcurl refuses it.
  explicit connection_check(CURL* handle);
  ~connection_check();
  connection_check(const connection_check&) = delete;
  connection_check& operator=(const connection_check&) = delete;

  /// Before a request: every idle HTTP/1.x connection that holds bytes nobody asked for
  /// (a response sent unasked, junk) is closed, so that the request goes out on a new
  /// connection and no later answer is read from the wrong place. HTTP/2 frames its
  /// streams and its servers send frames between requests, so its connections stay.
  void drop_unclean_connections();

  /// Called once the response of a transfer has begun: notes the connection carrying it.
  void response_started();

  /// Called after each transfer: notes which protocol its connection speaks.
  void transfer_finished();

  /// After a transfer: its connection, if still open, is not used again.
  void retire_last();

  /// True when the connection that carried the last response was closed by the server
  /// with a TLS close_notify: a body that runs until its connection ends is whole only so.
  [[nodiscard]] bool closed_with_notify() const;

  /// True when the server of the last failed TLS handshake answered in plain HTTP.
  [[nodiscard]] bool answered_in_plain_http() const;

  /// The port of the last connection libcurl opened a socket for, failed or not (0 before
  /// the first): after a failed connect libcurl 7.88 reports none itself.
  [[nodiscard]] long last_attempt_port() const { return last_attempt_port_; }

 private:
  static curl_socket_t open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int close_socket(void* self, curl_socket_t socket);
  void watch_sockets();

  struct tls_watch;
  // What differs between the platforms' sockets.
  static curl_socket_t new_socket(const curl_sockaddr& address);
  static int release_socket(curl_socket_t socket);
  static bool holds_unread_bytes(curl_socket_t socket);
  /// Makes libcurl find `socket` dead before it would use it again.
  static void shut_out(curl_socket_t socket);

  CURL* handle_;
  /// Every open socket of the handle, and whether it has carried HTTP/2.
  std::map<curl_socket_t, bool> sockets_;
  std::unique_ptr<tls_watch> tls_;
  long last_attempt_port_ = 0;
};

}  // namespace service
