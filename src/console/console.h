// The program's console: the prompt, the typed line, the lines written to standard
// output and standard error, and the live progress line on a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "console_text.h"
#include "terminal.h"

/// The program's console: the prompt, the typed line, the lines written to standard output
/// and standard error, and the progress line, which it draws from the events the run
/// reports. A failed write or flush of standard output throws album_error: the run cannot
/// report what it does, so it ends.
class console {
 public:
  /// Looks once at whether the standard streams are terminals, and whether the terminal
  /// on standard error can take a progress line (see terminal.h): it is drawn only when
  /// standard output is that same terminal or a regular file, so that no line still on
  /// its way through a pipe can land in it. A closed pipe is a failed write; where
  /// standard error is a terminal, the events that end the process erase the progress
  /// line first and say how to go on (see run_started() and termination.h).
  console();
  /// Erases the progress line and gives the standard streams back as they were.
  ~console();
  console(const console&) = delete;
  console& operator=(const console&) = delete;

  /// Writes `text` with no line end and flushes, so the typed line follows it.
  void prompt(std::string_view text);
  /// Reads the answer to the prompt: one line of standard input, as read_line() does.
  [[nodiscard]] std::optional<std::string> answer();
  /// The run for `uid` starts: from now until finish() or error(), an event that ends the
  /// process writes, where standard error is a terminal, a line saying that
  /// the run was interrupted and that the same UID run again fetches the rest.
  void run_started(std::string_view uid);
  /// Writes a line on standard output and flushes it, so that it goes out whole at once.
  /// Text that may come from the service is escaped when standard output is a terminal,
  /// and written byte for byte otherwise.
  void line(std::string_view text);
  /// Flushes standard output; throws album_error when it cannot be written.
  void flush();
  /// Writes "album-dl: " + `description` as a line on standard error, after everything
  /// written to standard output so far, and below it the summary line (see finish()).
  void error(std::string_view description);

  // The run's events, for the progress line. Pages count from 0, as the service numbers
  // them; posts and pictures from 1, as the progress line shows them.
  void page_started(int page);
  void post_started(std::size_t post, std::size_t posts);
  void picture_started(std::size_t picture, std::size_t pictures);
  /// The bytes of the picture in hand received so far, and its size when known (else 0).
  void picture_bytes(long long received, long long total);
  void picture_skipped();
  void picture_fetched();
  void picture_failed();
  /// The walk is over: where the progress line is drawn, it is replaced by a summary line
  /// that stays, such as "120 fetched | 30 already present | 2 failed"; elsewhere nothing
  /// is written. `listing_went_on`: the last page was handled and the listing had not
  /// ended.
  void finish(bool listing_went_on = false);

 private:
  /// The progress line on standard error, from the start of the run to its end.
  enum class progress_line {
    none,          ///< this run draws none and writes no summary
    not_drawn,     ///< drawn at the next event, unless the prompt's line is still open
    drawn,         ///< drawn, and drawn again after each line written to standard output
    erased,        ///< erased for good at the end of the run; the summary is still to come
    summary_shown  ///< the summary stands in its place
  };

  [[nodiscard]] bool progress_ongoing() const {
    return progress_ == progress_line::not_drawn || progress_ == progress_line::drawn;
  }
  /// The progress line is erased for good, and no interruption line is written any more.
  void end_progress();
  void write(std::FILE* stream, bool on_terminal, std::string_view text);
  void show_progress();
  void erase_progress();
  void draw_progress();
  void write_summary(bool listing_went_on);
  void prepare_interrupted_line();

  const terminal::streams streams_;
  progress_line progress_;
  // The prompt's line is still open on the terminal: the answer came through a pipe, so
  // nothing echoed a line end. A progress line would erase it, so none is drawn until
  // the first line of output closes it.
  bool prompt_open_ = false;
  progress_state state_;
  /// What an interruption of the run writes on the terminal; empty before and after the run.
  std::string interrupted_text_;
  std::chrono::steady_clock::time_point last_draw_{};
};
