// The program's console: the prompt, the typed line, and the lines written to standard
// output and standard error.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

/// `text` with its control characters (C0 but tab, DEL, C1) written as visible escapes
/// such as "\x1b", so that text from the service cannot steer a terminal.
[[nodiscard]] std::string escape_controls(std::string_view text);

/// Reads one line from `in` without its line end (LF, or CR LF). A last line without a
/// line end counts; nullopt when the input ends before any character.
[[nodiscard]] std::optional<std::string> read_line(std::FILE* in);

class console {
 public:
  /// Looks once at whether standard output and standard error are terminals.
  console();

  /// Writes `text` with no line end and flushes, so the typed line follows it.
  void prompt(std::string_view text);
  /// Writes a line on standard output. Text that may come from the service is escaped
  /// when standard output is a terminal, and written byte for byte otherwise.
  void line(std::string_view text);
  /// Writes "album-dl: " + `description` as a line on standard error, after everything
  /// written to standard output so far.
  void error(std::string_view description);

 private:
  void write(std::FILE* stream, bool terminal, std::string_view text);

  bool stdout_terminal_;
  bool stderr_terminal_;
};
