/*
 * Accepts loopback clients on one background thread and runs the handler for each on a thread of
 * its own. Each client has a list entry, which its thread marks done under the mutex as its last
 * step; the next accept, or the stop, then joins that thread. Stopping ends the acceptor first, so
 * that the list can no longer grow when the remaining connections are shut down.
 */
#include "accept_loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace standin {
namespace {

constexpr int listen_backlog = 128;
// After a transient accept() failure (no descriptors left, say), the next try waits this long.
constexpr std::chrono::milliseconds accept_retry{10};

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("standin: " + what + ": " + std::strerror(errno));
}

}  // namespace

accept_loop::accept_loop(handler serve) : serve_(std::move(serve)) {}

accept_loop::~accept_loop() { stop(); }

void accept_loop::start() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_) throw std::logic_error("standin: a server starts only once");
    started_ = true;
  }
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) fail("socket");
  const int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname() below reads back which one.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, listen_backlog) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // close() may overwrite errno, which fail() still has to report.
    const int saved = errno;
    close(listen_fd_);
    // With -1 here stop() returns early; no acceptor thread exists yet to be joined.
    listen_fd_ = -1;
    errno = saved;
    fail("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_connections(); });
}

void accept_loop::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_ || stopping_ || listen_fd_ < 0) return;
    stopping_ = true;
    // Wakes the acceptor from accept().
    shutdown(listen_fd_, SHUT_RDWR);
  }
  wake_.notify_all();
  acceptor_.join();
  close(listen_fd_);
  std::list<connection> ending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (connection& c : connections_) {
      if (c.fd >= 0) shutdown(c.fd, SHUT_RDWR);
    }
    // Splicing moves the list nodes without copying, so the reference each thread holds to its
    // entry stays valid. The joins happen after the lock is released, since every ending thread
    // needs the mutex to close its socket.
    ending.splice(ending.end(), connections_);
  }
  for (connection& c : ending) c.thread.join();
}

bool accept_loop::sleep_for(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate ignores spurious wakeups and returns at once if the stop came before the wait.
  return wake_.wait_for(lock, duration, [this] { return stopping_; });
}

void accept_loop::join_finished() {
  for (std::list<connection>::iterator it = connections_.begin(); it != connections_.end();) {
    // A thread sets done while holding the mutex, so whoever sees it here waits only for the
    // thread's return.
    if (it->done) {
      it->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void accept_loop::accept_connections() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        if (sleep_for(accept_retry)) return;
        continue;
      }
      return;
    }
    // Each flush is meant to leave at once; Nagle would hold a small one back for the
    // client's delayed ACK.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    std::lock_guard<std::mutex> lock(mutex_);
    // A client may be accepted just as the stop begins; it gets no thread.
    if (stopping_) {
      close(fd);
      return;
    }
    join_finished();
    // The mutex stays held until the thread is stored, so even a handler that returns at once
    // cannot mark the entry done earlier.
    connection& c = connections_.emplace_back();
    c.fd = fd;
    c.thread = std::thread([this, &c, fd, remote_port = static_cast<int>(ntohs(peer.sin_port))] {
      try {
        serve_(fd, remote_port);
      } catch (const std::exception&) {
        // The connection ends; the server goes on.
      }
      std::lock_guard<std::mutex> done_lock(mutex_);
      close(c.fd);
      // Once closed, the number may be reused by the system, so stop() must not shut it down.
      c.fd = -1;
      c.done = true;
    });
  }
}

}  // namespace standin
