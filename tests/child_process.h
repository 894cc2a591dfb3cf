// Runs a program as a child process with a given working folder, environment and standard
// input, its standard output and standard error each on a pipe, a pseudo-terminal or a
// regular file, collects what it wrote and how it ended, and lets a test stop it with a
// signal while it runs; and a tiny model of a terminal screen to read what was written to
// a terminal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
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

/// A file is an unnamed regular file in the temporary folder, read back as the child
/// writes it.
enum class stream_end { pipe, terminal, file };

struct console_setup {
  stream_end out = stream_end::pipe;
  stream_end err = stream_end::pipe;
  /// Standard output and standard error are one terminal (both ends must be terminal).
  /// Its bytes are collected in program_result::out; err stays empty.
  bool one_terminal = false;
  /// When not empty, the input is typed on standard output's terminal (which then is
  /// standard input too, and echoes it) once this text has appeared there. When empty,
  /// the input comes through a pipe.
  std::string type_input_after;
  /// The terminal input is typed on passes each key as it is, with no line editing, echo or
  /// "\r" to "\n", for a program that does its own, as Wine's console does.
  bool raw_typing = false;
  unsigned short columns = 200;
};

/// Where standard output and standard error go, for a test run once per layout.
struct layout_case {
  std::string name;
  stream_end out;
  stream_end err;

  /// A console_setup with this layout and everything else as it comes.
  [[nodiscard]] console_setup setup() const {
    console_setup made;
    made.out = out;
    made.err = err;
    return made;
  }
};

inline void PrintTo(const layout_case& c, std::ostream* os) { *os << c.name; }

/// A started child. Its terminals do not translate output ("\n" stays "\n"), so the bytes
/// collected are the bytes the child wrote, plus the echo of typed input.
class child_process {
 public:
  child_process(const program_run& run, const console_setup& setup = {});
  /// Kills the child with SIGKILL if it still runs, and reaps it.
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  /// Collects output for `span`, or less when the child ends first. True when the child
  /// still runs afterwards.
  bool run_for(std::chrono::milliseconds span);
  /// Collects output, a `step` at a time, until `done()` holds, the child has ended or
  /// `limit` has passed. Returns whether done() held at the last look, which comes after
  /// the last output was collected.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds step,
                 std::chrono::seconds limit = std::chrono::seconds(60));
  /// What the child has written so far (status and timed_out not yet set).
  [[nodiscard]] const program_result& collected() const;
  /// Types `text` now on the terminal that input is typed on (type_input_after), after
  /// the input typed there first.
  void type(std::string_view text);
  /// Sends `signal_number` to the child unless it has been reaped.
  void send(int signal_number);
  /// Collects output until the child has ended and every stream is closed, killing it
  /// once the run's limit (counted from its start) has passed; then reaps it.
  [[nodiscard]] program_result finish();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

/// Starts the program with both outputs on pipes, feeds its input, reads both outputs
/// until it ends.
[[nodiscard]] program_result run_program(const program_run& run);

/// Starts the program with `setup` and waits for it, like run_program().
[[nodiscard]] program_result run_with_console(const program_run& run, const console_setup& setup);

/// What a terminal shows after it received some bytes, by a tiny model of one: "\r" goes
/// to column 0, "\n" to column 0 of the next line, "\x1b[K" clears from the cursor to the
/// end of the line, "\x1b[?25l" and "\x1b[?25h" hide and show the cursor (a Windows
/// console under Wine wraps each write in them), and every other character takes one
/// column, overwriting what is there.
struct screen {
  std::vector<std::string> lines;  ///< trailing empty lines dropped
  /// Control characters and sequences the model does not know, as they came.
  std::vector<std::string> unknown;
};

[[nodiscard]] screen screen_of(std::string_view bytes);
