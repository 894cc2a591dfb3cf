// album-standin: serves the sample album over HTTPS on 127.0.0.1 for the demo, or an album
// holding one bomb for the memory check (bench/bombs.sh).
//
// album-standin --demo --ready-file PATH [--ca-file PATH] [--seconds N] [--pace MS_PER_PICTURE]
// album-standin --bomb KIND [--bomb-size N] --ready-file PATH [--ca-file PATH] [--seconds N]
//
// KIND is one of bomb_album.h's kinds (such as picture-gzip); --bomb-size replaces its
// decoded size in bytes (the depth for listing-brackets). The kinds whose picture needs
// exact bytes (such as picture-trailers) get a second server for the picture.
// Writes the CA certificates (one for each server) to the CA file (default: the ready
// file's path plus ".ca.pem"), then the ready file holding the base address, and serves
// until SIGTERM or SIGINT, until its parent dies, or for N seconds (default 120).
// Each request is printed to stderr as "METHOD TARGET".
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bomb_album.h"
#include "demo_album.h"
#include "raw_server.h"
#include "standin.h"

namespace {

struct options {
  bool demo = false;
  std::string bomb;             ///< the bomb's kind; "" for none
  std::uint64_t bomb_size = 0;  ///< 0: the kind's own size
  std::filesystem::path ready_file;
  std::filesystem::path ca_file;
  long seconds = 120;
  long pace = 0;  ///< milliseconds each picture of the demo takes; 0 is full speed
};

constexpr const char* usage =
    "usage: album-standin --demo --ready-file PATH [--ca-file PATH] [--seconds N] [--pace "
    "MS_PER_PICTURE]\n"
    "       album-standin --bomb KIND [--bomb-size N] --ready-file PATH [--ca-file PATH] "
    "[--seconds N]\n";

options parse_options(int argc, char** argv) {
  options opts;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--demo") {
      opts.demo = true;
      continue;
    }
    if (i + 1 >= argc) throw std::invalid_argument("missing value after " + arg);
    std::string value = argv[++i];
    if (arg == "--ready-file") {
      opts.ready_file = value;
    } else if (arg == "--ca-file") {
      opts.ca_file = value;
    } else if (arg == "--seconds") {
      std::size_t used = 0;
      opts.seconds = std::stol(value, &used);
      if (used != value.size() || opts.seconds <= 0) {
        throw std::invalid_argument("--seconds needs a positive whole number");
      }
    } else if (arg == "--bomb") {
      opts.bomb = value;
    } else if (arg == "--bomb-size") {
      std::size_t used = 0;
      opts.bomb_size = std::stoull(value, &used);
      if (used != value.size() || opts.bomb_size == 0 || value.front() == '-') {
        throw std::invalid_argument("--bomb-size needs a positive whole number");
      }
    } else if (arg == "--pace") {
      std::size_t used = 0;
      const long pace = std::stol(value, &used);
      if (used != value.size() || pace < 0) {
        throw std::invalid_argument("--pace needs a whole number of milliseconds a picture");
      }
      opts.pace = pace;
    } else {
      throw std::invalid_argument("unknown option " + arg);
    }
  }
  if (opts.demo == !opts.bomb.empty()) {
    throw std::invalid_argument("either --demo or --bomb is required");
  }
  if (opts.ready_file.empty()) throw std::invalid_argument("--ready-file is required");
  if (opts.ca_file.empty()) opts.ca_file = opts.ready_file.string() + ".ca.pem";
  return opts;
}

// Readers poll for the file, so it must never be seen half written.
void write_atomically(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path temp = path;
  temp += ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + temp.string());
  }
  std::filesystem::rename(temp, path);
}

void print_new_requests(const std::vector<standin::request_record>& log, std::size_t& printed) {
  for (; printed < log.size(); ++printed) {
    std::cerr << log[printed].method << ' ' << log[printed].target << '\n';
  }
  std::cerr.flush();
}

int run(const options& opts, const sigset_t& stop_signals) {
  standin::server srv;
  srv.start();
  // Runs only for the bombs it serves.
  std::optional<standin::raw_server> raw;
  std::string ca_pems = srv.ca_pem();
  if (opts.demo) {
    standin::add_demo_album(srv, std::chrono::milliseconds(opts.pace));
  } else {
    raw.emplace();
    if (standin::is_raw_bomb(opts.bomb)) {
      raw->start();
      ca_pems += raw->ca_pem();
    }
    standin::add_bomb_album(srv, *raw, opts.bomb, opts.bomb_size);
  }
  write_atomically(opts.ca_file, ca_pems);
  write_atomically(opts.ready_file, srv.base_url() + "\n");
  std::cerr << "album-standin: serving " << srv.base_url() << " for at most " << opts.seconds
            << " s\n";

  const timespec poll_interval{0, 100'000'000};
  const std::chrono::steady_clock::time_point deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(opts.seconds);
  std::size_t printed = 0;
  std::size_t printed_raw = 0;
  int signal_number = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    signal_number = sigtimedwait(&stop_signals, nullptr, &poll_interval);
    print_new_requests(srv.requests(), printed);
    if (raw) print_new_requests(raw->requests(), printed_raw);
    if (signal_number > 0) break;
  }
  srv.stop();
  if (raw) raw->stop();
  print_new_requests(srv.requests(), printed);
  if (raw) print_new_requests(raw->requests(), printed_raw);
  if (signal_number > 0) {
    std::cerr << "album-standin: stopped by signal " << signal_number << '\n';
  } else {
    std::cerr << "album-standin: time is up after " << opts.seconds << " s\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  options opts;
  try {
    opts = parse_options(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "album-standin: " << e.what() << '\n' << usage;
    return 2;
  }

  // Blocked in every thread so that only sigtimedwait below takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent may have gone before prctl took effect.
  if (getppid() != parent) return 0;

  try {
    return run(opts, stop_signals);
  } catch (const std::exception& e) {
    std::cerr << "album-standin: " << e.what() << '\n';
    return 1;
  }
}
