// An HTTP CONNECT proxy on 127.0.0.1, spoken plain (an "http://" proxy) or over TLS (an
// "https://" proxy): it opens tunnels to ports of 127.0.0.1 only and relays their bytes
// both ways untouched, so that a client's TLS to the server runs through it end to end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "raw_server.h"

namespace standin {

class connect_proxy {
 public:
  /// For tls, makes a fresh CA and a certificate for 127.0.0.1 that the proxy presents.
  explicit connect_proxy(transport t = transport::plain);
  /// Stops the proxy if it runs.
  ~connect_proxy();
  connect_proxy(const connect_proxy&) = delete;
  connect_proxy& operator=(const connect_proxy&) = delete;

  /// Binds a free port on 127.0.0.1 and serves, one thread per connection. Called once.
  /// "CONNECT 127.0.0.1:PORT" is answered "200 Connection established" and relayed until
  /// either side closes; any other host gets 403, any other method 405, a port nobody
  /// listens on 502.
  void start();
  /// Ends every tunnel and joins the threads. Safe to call twice.
  void stop();

  [[nodiscard]] int port() const;
  /// "http://127.0.0.1:PORT" or, for tls, "https://127.0.0.1:PORT".
  [[nodiscard]] std::string url() const;
  /// The CA certificate of the proxy's own certificate in PEM form; empty when plain.
  [[nodiscard]] const std::string& ca_pem() const;

  /// The method and target of every request received, such as "CONNECT 127.0.0.1:8443".
  [[nodiscard]] std::vector<std::string> requests() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace standin
