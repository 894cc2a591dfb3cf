// A listening socket on 127.0.0.1 that hands each accepted connection to a thread of its
// own, and a stop that wakes every one of them: blocked reads and writes through
// shutdown() of their sockets, waits through sleep_for().
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace standin {

class accept_loop {
 public:
  /// Runs for each connection on its own thread with the socket and the client's port.
  /// The loop closes the socket when the handler returns; the handler may shut it down.
  /// An exception from the handler ends that connection only.
  using handler = std::function<void(int fd, int remote_port)>;

  explicit accept_loop(handler serve);
  /// Stops the loop if it runs.
  ~accept_loop();
  accept_loop(const accept_loop&) = delete;
  accept_loop& operator=(const accept_loop&) = delete;

  /// Binds a free port on 127.0.0.1 and accepts from a background thread. Throws
  /// std::runtime_error when the socket cannot be set up, std::logic_error when called
  /// a second time.
  void start();
  /// Stops accepting, shuts down every connection's socket, ends sleeps early and joins
  /// every thread. Safe to call twice.
  void stop();

  [[nodiscard]] int port() const { return port_; }
  /// Waits `duration` or until stop(); true when the loop stops meanwhile.
  bool sleep_for(std::chrono::milliseconds duration);

 private:
  struct connection {
    int fd = -1;
    std::thread thread;
    bool done = false;
  };

  void accept_connections();
  /// Joins the threads of connections that have ended; needs mutex_ held.
  void join_finished();

  handler serve_;
  int listen_fd_ = -1;
  int port_ = -1;
  std::thread acceptor_;
  std::mutex mutex_;  ///< guards everything below
  std::condition_variable wake_;
  bool started_ = false;
  bool stopping_ = false;
  std::list<connection> connections_;
};

}  // namespace standin
