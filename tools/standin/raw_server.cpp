#include "raw_server.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "accept_loop.h"
#include "test_cert.h"
#include "tls_channel.h"

namespace standin {
namespace {

// A reply is handed to the socket this many bytes at a time, so that a piece of many GiB
// is never held whole.
constexpr std::size_t write_block = 64 * 1024;
// The most plain text of one TLS record. The last bytes of a reply are held back up to
// this size, so that with a stray they leave as one record in one send() together with
// the stray, well within one loopback segment (64 KiB): a client that has read the whole
// answer then finds the stray already waiting in its socket.
constexpr std::size_t last_record = 16 * 1024;

constexpr std::string_view bad_request =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 11\r\nConnection: close\r\n\r\nBad Request";

struct status_reason {
  int status;
  std::string_view reason;
};
constexpr status_reason reasons[] = {
    {200, "OK"},
    {204, "No Content"},
    {206, "Partial Content"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {416, "Range Not Satisfiable"},
    {429, "Too Many Requests"},
    {500, "Internal Server Error"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
};

std::string_view reason_phrase(int status) {
  for (const status_reason& r : reasons) {
    if (r.status == status) return r.reason;
  }
  return "Status";
}

// A request line starts with a method, in capitals.
bool can_start_request(char c) { return c >= 'A' && c <= 'Z'; }

// Makes a reply's bytes from its pieces and hands them to the channel a block at a time.
class reply_writer {
 public:
  reply_writer(channel& ch, accept_loop& loop) : ch_(ch), loop_(loop) {}

  // False when the connection failed or the server stops.
  [[nodiscard]] bool add(const raw_piece& piece) {
    if (piece.pause.count() > 0) {
      // What came before the pause must arrive before it.
      if (!send_pending(0) || loop_.sleep_for(piece.pause)) return false;
    }
    if (piece.text.empty() || piece.times == 0) return true;
    // A short text goes in as many copies at once, so that even a body made of one
    // repeated byte is made at the speed of memcpy.
    const std::uint64_t copies = std::max<std::size_t>(1, write_block / piece.text.size());
    std::string unit;
    if (copies > 1 && piece.times >= copies) {
      unit.reserve(copies * piece.text.size());
      for (std::uint64_t i = 0; i < copies; ++i) unit += piece.text;
    }
    for (std::uint64_t left = piece.times; left > 0;) {
      if (!unit.empty() && left >= copies) {
        pending_ += unit;
        left -= copies;
      } else {
        pending_ += piece.text;
        --left;
      }
      if (pending_.size() >= write_block + last_record && !send_pending(last_record)) {
        return false;
      }
    }
    return true;
  }

  // Sends the rest of the reply and its strays.
  [[nodiscard]] bool finish(const raw_reply& r) {
    if (r.stray_record.empty() && r.stray_bytes.empty()) return send_pending(0);
    if (!send_pending(last_record)) return false;
    ch_.write(pending_);
    pending_.clear();
    ch_.write(r.stray_record);
    ch_.write_raw(r.stray_bytes);
    return ch_.flush();
  }

 private:
  // Sends all but the last `keep` bytes made so far.
  bool send_pending(std::size_t keep) {
    if (pending_.size() <= keep) return true;
    const std::size_t size = pending_.size() - keep;
    ch_.write(std::string_view(pending_).substr(0, size));
    pending_.erase(0, size);
    return ch_.flush();
  }

  channel& ch_;
  accept_loop& loop_;
  std::string pending_;  ///< made but not yet handed to the channel
};

}  // namespace

std::string http_head(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
  head += reason_phrase(status);
  head += "\r\n";
  for (const std::pair<std::string, std::string>& h : headers) {
    head += h.first + ": " + h.second + "\r\n";
  }
  return head + "\r\n";
}

raw_reply framed_reply(int status, std::string body, std::string content_type) {
  raw_reply r;
  r.pieces.push_back({http_head(status, {{"Content-Type", std::move(content_type)},
                                         {"Content-Length", std::to_string(body.size())}}) +
                      body});
  return r;
}

std::string chunk(std::string_view data) {
  char size[32];
  const int length = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string framed(size, static_cast<std::size_t>(length));
  framed += data;
  return framed + "\r\n";
}

struct raw_server::impl {
  std::string ca_pem;
  ssl_ctx_ptr tls;  ///< null for a plain server
  std::shared_ptr<const raw_reply> not_found =
      std::make_shared<const raw_reply>(framed_reply(404, "not found", "text/plain"));

  mutable std::mutex data_mutex;
  std::map<std::string, std::shared_ptr<const raw_reply>> routes;
  std::vector<request_record> log;

  accept_loop loop{[this](int fd, int remote_port) { serve(fd, remote_port); }};

  explicit impl(transport t) {
    if (t == transport::tls) {
      const test_certificates certs = make_test_certificates();
      ca_pem = certs.ca_pem;
      tls = make_server_context(certs);
    }
  }

  void serve(int fd, int remote_port);
};

void raw_server::impl::serve(int fd, int remote_port) {
  channel ch(fd, tls.get());
  std::string buffered;
  if (!tls) {
    if (ch.read_some(buffered) != read_end::data) return;
    if (!can_start_request(buffered.front())) {
      ch.write(bad_request);
      if (ch.flush()) ch.hang_up();
      return;
    }
  } else if (!ch.handshake()) {
    return;
  }
  for (;;) {
    std::optional<request_record> request = read_request(ch, buffered);
    if (!request) return;
    request->remote_port = remote_port;
    std::shared_ptr<const raw_reply> reply;
    {
      std::lock_guard<std::mutex> lock(data_mutex);
      std::map<std::string, std::shared_ptr<const raw_reply>>::const_iterator found =
          routes.find(request->target);
      reply = found == routes.end() ? not_found : found->second;
      log.push_back(std::move(*request));
    }
    reply_writer writer(ch, loop);
    for (const raw_piece& piece : reply->pieces) {
      if (!writer.add(piece)) return;
    }
    if (!writer.finish(*reply)) return;
    switch (reply->ending) {
      case raw_ending::keep_alive:
        continue;
      case raw_ending::close_notify:
        ch.write_close_notify();
        if (ch.flush()) ch.hang_up();
        return;
      case raw_ending::bare_close:
        ch.hang_up();
        return;
    }
  }
}

raw_server::raw_server(transport t) : impl_(std::make_unique<impl>(t)) {}

raw_server::~raw_server() { stop(); }

void raw_server::route(const std::string& target, raw_reply r) {
  if (r.stray_record.size() > max_stray_record) {
    throw std::invalid_argument("a stray record holds at most 16 KiB, not " +
                                std::to_string(r.stray_record.size()) + " bytes");
  }
  if (!r.stray_record.empty() && !impl_->tls) {
    throw std::invalid_argument("a plain server has no TLS record to send astray");
  }
  std::shared_ptr<const raw_reply> p = std::make_shared<const raw_reply>(std::move(r));
  std::lock_guard<std::mutex> lock(impl_->data_mutex);
  impl_->routes[target] = std::move(p);
}

void raw_server::start() { impl_->loop.start(); }

void raw_server::stop() { impl_->loop.stop(); }

int raw_server::port() const { return impl_->loop.port(); }

std::string raw_server::base_url() const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port());
}

const std::string& raw_server::ca_pem() const { return impl_->ca_pem; }

std::vector<request_record> raw_server::requests() const {
  std::lock_guard<std::mutex> lock(impl_->data_mutex);
  return impl_->log;
}

}  // namespace standin
