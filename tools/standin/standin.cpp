#include "standin.h"

#include <httplib.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "body_encoder.h"
#include "test_cert.h"

namespace standin {
namespace {

constexpr std::size_t max_write_chunk = 64 * 1024;
// Pacing sends about this many chunks a second.
constexpr std::size_t pace_chunks_per_second = 20;
constexpr std::size_t worker_threads = 16;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Generated bodies are made and encoded this many bytes at a time.
constexpr std::size_t generated_block = 256 * 1024;

// cpp-httplib compresses a chunked body of these types once more by itself when the
// client accepts gzip (its own list, matched exactly).
bool compressed_by_library(std::string_view content_type) {
  return (content_type.starts_with("text/") && content_type != "text/event-stream") ||
         content_type == "image/svg+xml" || content_type == "application/javascript" ||
         content_type == "application/json" || content_type == "application/xml" ||
         content_type == "application/xhtml+xml";
}

/// A reply with its body already encoded as it goes on the wire.
struct prepared_reply {
  reply r;
  std::string wire;
};

std::shared_ptr<const prepared_reply> prepare(reply r) {
  std::string wire;
  if (r.generated.empty()) {
    wire = encode_whole(r.content_encoding, r.body);
  } else {
    if (compressed_by_library(r.content_type)) {
      throw std::invalid_argument("a generated body cannot be sent as " + r.content_type +
                                  ": cpp-httplib would compress it once more");
    }
    body_encoder check(r.content_encoding);  // refuses an unknown encoding now
  }
  return std::make_shared<const prepared_reply>(prepared_reply{std::move(r), std::move(wire)});
}

// The pieces of a generated body, one block after another.
class piece_reader {
 public:
  explicit piece_reader(const std::vector<repeated_text>& pieces) : pieces_(pieces) {}

  [[nodiscard]] bool at_end() {
    while (piece_ < pieces_.size() &&
           (pieces_[piece_].text.empty() || round_ >= pieces_[piece_].times)) {
      ++piece_;
      round_ = 0;
    }
    return piece_ == pieces_.size();
  }

  // Replaces `block` with the next bytes of the body, at most `limit` of them.
  void read(std::string& block, std::size_t limit) {
    block.clear();
    while (block.size() < limit && !at_end()) {
      const repeated_text& piece = pieces_[piece_];
      const std::size_t room = limit - block.size();
      if (piece.text.size() == 1) {
        const std::uint64_t count = std::min<std::uint64_t>(room, piece.times - round_);
        block.append(static_cast<std::size_t>(count), piece.text[0]);
        round_ += count;
        continue;
      }
      const std::size_t take = std::min(room, piece.text.size() - offset_);
      block.append(piece.text, offset_, take);
      offset_ += take;
      if (offset_ == piece.text.size()) {
        offset_ = 0;
        ++round_;
      }
    }
  }

 private:
  const std::vector<repeated_text>& pieces_;
  std::size_t piece_ = 0;
  std::uint64_t round_ = 0;  ///< times the piece in hand has been sent whole
  std::size_t offset_ = 0;   ///< within the piece's text
};

// A generated body on its way: decoded block by block, encoded, and handed out in the
// pieces the pacing allows.
struct generated_send {
  explicit generated_send(const reply& r) : pieces(r.generated), encoder(r.content_encoding) {}

  // Encodes more of the body until some bytes are ready; false when none are left.
  bool fill() {
    while (ready.size() == taken && !finished) {
      ready.clear();
      taken = 0;
      finished = pieces.at_end();
      if (!finished) {
        pieces.read(block, generated_block);
        finished = pieces.at_end();
      } else {
        block.clear();
      }
      encoder.encode(block, finished, ready);
    }
    return ready.size() > taken;
  }

  piece_reader pieces;
  body_encoder encoder;
  std::string block;
  std::string ready;      ///< encoded bytes not yet all sent
  std::size_t taken = 0;  ///< of `ready`, the bytes sent
  std::size_t sent = 0;   ///< encoded bytes sent in all
  bool finished = false;  ///< the encoder has closed the stream
};

bool is_connection_to_port(int fd, int port) {
  sockaddr_storage local{};
  socklen_t local_len = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
      local.ss_family != AF_INET) {
    return false;
  }
  const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(&local);
  if (ntohs(in->sin_port) != port) return false;
  sockaddr_storage peer{};
  socklen_t peer_len = sizeof peer;
  return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) == 0;
}

// cpp-httplib waits out the whole keep-alive timeout on an idle connection before it
// notices that the server stopped, and stop() joins those workers. Shutting down the
// accepted sockets (found by their local port) wakes them at once. shutdown() leaves
// the descriptor open, so the library still closes it itself.
void shut_down_connections(int port) {
  std::error_code ec;
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    if (is_connection_to_port(fd, port)) shutdown(fd, SHUT_RDWR);
  }
}

// cpp-httplib puts the connection's addresses among the request headers.
bool is_added_by_library(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// cpp-httplib 0.11 neither clamps nor checks a requested range against the body
// size, so ranges it would get wrong are refused here instead.
bool ranges_fit(const httplib::Ranges& ranges, std::size_t size) {
  const ssize_t length = static_cast<ssize_t>(size);
  for (const httplib::Range& range : ranges) {
    if (range.first == -1) {
      if (range.second <= 0) return false;  // suffix range of no bytes
    } else if (range.first >= length ||
               (range.second != -1 && (range.second < range.first || range.second >= length))) {
      return false;
    }
  }
  return true;
}

/// How far one response has got; shared by the calls of its content provider.
struct send_progress {
  bool stalled = false;
  bool started = false;
  std::size_t first_offset = 0;  ///< where a range request starts
  std::chrono::steady_clock::time_point pace_start;
};

}  // namespace

std::string request_record::header(std::string_view name) const {
  for (const std::pair<std::string, std::string>& h : headers) {
    if (equal_ignoring_case(h.first, name)) return h.second;
  }
  return "";
}

bool request_record::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const std::pair<std::string, std::string>& h) {
                       return equal_ignoring_case(h.first, name);
                     });
}

struct server::impl {
  test_certificates certs = make_test_certificates();
  std::shared_ptr<const prepared_reply> not_found;

  mutable std::mutex data_mutex;
  std::map<std::string, std::shared_ptr<const prepared_reply>> routes;
  std::vector<request_record> log;

  // Guards `stopping` and `listen_finished`; stalls and pacing wait on `wake`.
  std::mutex stop_mutex;
  std::condition_variable wake;
  bool stopping = false;
  bool listen_finished = false;

  std::unique_ptr<httplib::SSLServer> http;
  std::thread listener;
  int port = -1;

  impl() {
    reply r;
    r.status = 404;
    r.content_type = "text/plain";
    r.body = "not found";
    not_found = prepare(std::move(r));
  }

  void handle(const httplib::Request& req, httplib::Response& res);
  bool provide(const prepared_reply& p, std::size_t offset, httplib::DataSink& sink,
               send_progress& progress);
  bool provide_generated(const reply& r, generated_send& body, httplib::DataSink& sink,
                         send_progress& progress);
  /// Waits until the trickled body's bytes from `sent` on are due; true when the server
  /// stops meanwhile.
  bool wait_for_trickle(const reply& r, std::size_t sent, const send_progress& progress);
  /// Waits until `until` or until the server stops; true when it stops.
  bool wait_until(std::chrono::steady_clock::time_point until);
};

bool server::impl::wait_until(std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::mutex> lock(stop_mutex);
  return wake.wait_until(lock, until, [this] { return stopping; });
}

bool server::impl::wait_for_trickle(const reply& r, std::size_t sent,
                                    const send_progress& progress) {
  if (r.trickle_bytes == 0 || sent == 0) return false;
  const std::size_t pieces_sent = (sent + r.trickle_bytes - 1) / r.trickle_bytes;
  return wait_until(progress.pace_start + r.trickle_every * static_cast<long>(pieces_sent));
}

bool server::impl::provide_generated(const reply& r, generated_send& body, httplib::DataSink& sink,
                                     send_progress& progress) {
  if (!progress.started) {
    progress.started = true;
    progress.pace_start = std::chrono::steady_clock::now();
  }
  if (!body.fill()) {
    sink.done();
    return true;
  }
  if (wait_for_trickle(r, body.sent, progress)) return false;
  std::size_t size = std::min(body.ready.size() - body.taken, max_write_chunk);
  if (r.trickle_bytes > 0) size = std::min(size, r.trickle_bytes);
  if (!sink.write(body.ready.data() + body.taken, size)) return false;
  body.taken += size;
  body.sent += size;
  return true;
}

bool server::impl::provide(const prepared_reply& p, std::size_t offset, httplib::DataSink& sink,
                           send_progress& progress) {
  using clock = std::chrono::steady_clock;
  const reply& r = p.r;
  if (!progress.started) {
    progress.started = true;
    progress.first_offset = offset;
    progress.pace_start = clock::now();
  }
  if (offset >= r.drop_after) return false;  // cpp-httplib then closes the connection

  const bool stalls = r.stall_for.count() > 0;
  if (stalls && !progress.stalled && offset >= r.stall_after) {
    progress.stalled = true;
    clock::time_point before = clock::now();
    wait_until(before + r.stall_for);
    // A stall is not part of the paced time.
    progress.pace_start += clock::now() - before;
  }

  if (offset >= p.wire.size()) return false;
  std::size_t end = std::min({p.wire.size(), offset + max_write_chunk, r.drop_after});
  if (stalls && !progress.stalled) end = std::min(end, r.stall_after);
  if (r.trickle_bytes > 0) {
    if (wait_for_trickle(r, offset - progress.first_offset, progress)) return false;
    end = std::min(end, offset + r.trickle_bytes);
  }
  if (r.bytes_per_second > 0) {
    std::size_t pace_chunk = std::max<std::size_t>(1, r.bytes_per_second / pace_chunks_per_second);
    end = std::min(end, offset + pace_chunk);
    // The bytes sent so far may have taken sent / bytes_per_second seconds.
    std::chrono::duration<double> due(static_cast<double>(offset - progress.first_offset) /
                                      static_cast<double>(r.bytes_per_second));
    wait_until(progress.pace_start + std::chrono::duration_cast<clock::duration>(due));
  }
  return sink.write(p.wire.data() + offset, end - offset);
}

void server::impl::handle(const httplib::Request& req, httplib::Response& res) {
  request_record record;
  record.method = req.method;
  record.target = req.target;
  record.remote_port = req.remote_port;
  for (const std::pair<const std::string, std::string>& h : req.headers) {
    if (!is_added_by_library(h.first)) record.headers.emplace_back(h.first, h.second);
  }

  std::shared_ptr<const prepared_reply> p;
  {
    std::lock_guard<std::mutex> lock(data_mutex);
    log.push_back(std::move(record));
    std::map<std::string, std::shared_ptr<const prepared_reply>>::const_iterator found =
        routes.find(req.target);
    p = found == routes.end() ? not_found : found->second;
  }

  const bool full_body = p->r.status == 200 && !p->wire.empty();
  if (full_body && !req.ranges.empty() && !ranges_fit(req.ranges, p->wire.size())) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(p->wire.size()));
    return;
  }
  // Left unset, cpp-httplib answers a range request with 206 and others with 200.
  res.status = full_body ? -1 : p->r.status;
  for (const std::pair<std::string, std::string>& h : p->r.headers) {
    res.set_header(h.first, h.second);
  }
  if (!p->r.content_encoding.empty()) res.set_header("Content-Encoding", p->r.content_encoding);

  if (!p->r.generated.empty()) {
    res.status = p->r.status;
    std::shared_ptr<send_progress> progress = std::make_shared<send_progress>();
    std::shared_ptr<generated_send> body = std::make_shared<generated_send>(p->r);
    res.set_chunked_content_provider(
        p->r.content_type, [this, p, progress, body](std::size_t, httplib::DataSink& sink) {
          return provide_generated(p->r, *body, sink, *progress);
        });
    return;
  }
  if (p->wire.empty()) {
    if (!p->r.content_type.empty()) res.set_header("Content-Type", p->r.content_type);
    return;  // cpp-httplib announces Content-Length: 0 itself
  }
  // A body given with a known length is never compressed by cpp-httplib, so the
  // bytes go out as prepared.
  std::shared_ptr<send_progress> progress = std::make_shared<send_progress>();
  res.set_content_provider(
      p->wire.size(), p->r.content_type,
      [this, p, progress](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        return provide(*p, offset, sink, *progress);
      });
}

server::server() : impl_(std::make_unique<impl>()) {}

server::~server() { stop(); }

void server::route(const std::string& target, reply r) {
  std::shared_ptr<const prepared_reply> p = prepare(std::move(r));
  std::lock_guard<std::mutex> lock(impl_->data_mutex);
  impl_->routes[target] = std::move(p);
}

void server::clear_routes() {
  std::lock_guard<std::mutex> lock(impl_->data_mutex);
  impl_->routes.clear();
}

void server::start() {
  impl& m = *impl_;
  if (m.http) throw std::logic_error("standin::server already started");
  {
    std::lock_guard<std::mutex> lock(m.stop_mutex);
    m.stopping = false;
    m.listen_finished = false;
  }
  m.http =
      std::make_unique<httplib::SSLServer>(m.certs.server_cert.get(), m.certs.server_key.get());
  if (!m.http->is_valid()) {
    m.http.reset();
    throw std::runtime_error("standin::server: TLS setup failed");
  }
  // Without it every reply waits on Nagle and the client's delayed ACK, some 40 ms.
  m.http->set_tcp_nodelay(true);
  m.http->set_keep_alive_max_count(1000000);
  m.http->set_keep_alive_timeout(30);
  m.http->set_read_timeout(5);
  m.http->set_write_timeout(5);
  m.http->new_task_queue = [] { return new httplib::ThreadPool(worker_threads); };

  httplib::Server::Handler handler = [&m](const httplib::Request& req, httplib::Response& res) {
    m.handle(req, res);
  };
  // Matched against the decoded path; routing itself goes by the raw target.
  const std::string any = "[\\s\\S]*";
  m.http->Get(any, handler);
  m.http->Post(any, handler);
  m.http->Put(any, handler);
  m.http->Patch(any, handler);
  m.http->Delete(any, handler);
  m.http->Options(any, handler);

  m.port = m.http->bind_to_any_port("127.0.0.1");
  if (m.port < 0) {
    m.http.reset();
    throw std::runtime_error("standin::server: cannot bind 127.0.0.1");
  }
  m.listener = std::thread([&m] {
    // A client that hangs up while a reply is written would raise SIGPIPE through
    // OpenSSL's write(); the worker threads inherit this mask and get EPIPE instead.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    m.http->listen_after_bind();
    std::lock_guard<std::mutex> lock(m.stop_mutex);
    m.listen_finished = true;
    m.wake.notify_all();
  });
  while (!m.http->is_running()) {
    {
      std::lock_guard<std::mutex> lock(m.stop_mutex);
      if (m.listen_finished) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!m.http->is_running()) {
    m.listener.join();
    m.http.reset();
    throw std::runtime_error("standin::server: listening failed");
  }
}

void server::stop() {
  impl& m = *impl_;
  if (!m.http) return;
  {
    std::lock_guard<std::mutex> lock(m.stop_mutex);
    m.stopping = true;
  }
  m.wake.notify_all();
  m.http->stop();
  // Connections accepted around now may still reach their keep-alive wait, so keep
  // waking them until the listener has joined its workers.
  std::unique_lock<std::mutex> lock(m.stop_mutex);
  while (!m.listen_finished) {
    lock.unlock();
    shut_down_connections(m.port);
    lock.lock();
    m.wake.wait_for(lock, std::chrono::milliseconds(20), [&m] { return m.listen_finished; });
  }
  lock.unlock();
  m.listener.join();
  m.http.reset();
}

int server::port() const { return impl_->port; }

std::string server::base_url() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }

const std::string& server::ca_pem() const { return impl_->certs.ca_pem; }

void server::write_ca_file(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << impl_->certs.ca_pem;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<request_record> server::requests() const {
  std::lock_guard<std::mutex> lock(impl_->data_mutex);
  return impl_->log;
}

void server::clear_requests() {
  std::lock_guard<std::mutex> lock(impl_->data_mutex);
  impl_->log.clear();
}

std::vector<repeated_text> zero_bytes(std::uint64_t size) { return {{std::string(1, '\0'), size}}; }

std::vector<repeated_text> listing_of_ff_bytes(std::uint64_t size) {
  return {
      {R"({"data":{"items":[{"description":")", 1}, {"\xFF", size}, {R"(","pictures":[]}]}})", 1}};
}

std::vector<repeated_text> listing_of_nested_brackets(std::uint64_t depth) {
  return {{R"({"data":{"items":)", 1}, {"[", depth}, {"]", depth}, {"}}", 1}};
}

std::string listing_with_raw_description(std::string_view escaped_description,
                                         const std::vector<std::string>& img_srcs) {
  nlohmann::json pictures = nlohmann::json::array();
  for (const std::string& img_src : img_srcs) pictures.push_back({{"img_src", img_src}});
  return R"({"code":0,"message":"0","ttl":1,"data":{"items":[{"description":")" +
         std::string(escaped_description) + R"(","pictures":)" + pictures.dump() + "}]}}";
}

}  // namespace standin
