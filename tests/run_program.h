// Runs a program as a child process with a given working folder, environment and
// standard input, and collects what it wrote and how it ended.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct program_result {
  std::string out;  ///< standard output, byte for byte
  std::string err;  ///< standard error, byte for byte
  int status = -1;  ///< exit status, or 128 + signal number when a signal ended it
  bool timed_out = false;
  /// The child's own peak resident memory (not its children's), as wait4 reports it.
  long peak_memory_kib = 0;
};

struct program_run {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::filesystem::path folder;                    ///< the child's working folder
  std::map<std::string, std::string> environment;  ///< the child's whole environment
  std::string input;                               ///< written to standard input, then closed
  std::chrono::seconds limit{120};                 ///< killed with SIGKILL after this long
};

/// Starts the program with both outputs on pipes, feeds its input, reads both outputs
/// until it ends (run_in_pty.cpp runs it).
[[nodiscard]] program_result run_program(const program_run& run);
