#include "console.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "album_error.h"
#include "terminal.h"
#include "termination.h"

namespace {

constexpr std::string_view erase_line = "\r\x1b[K";
constexpr std::chrono::milliseconds redraw_interval{100};

// What the termination cleanup writes, set by the console as the run goes; the cleanup
// only reads it. Whether the progress line stands on the terminal at this moment (drawn and
// not erased since), and the line that says how to go on, whose length is 0 while no run
// goes.
volatile std::sig_atomic_t progress_on_screen = 0;
char interrupted_line[160];
volatile std::sig_atomic_t interrupted_line_length = 0;

// A process told to end leaves the terminal without the progress line, and with the line
// that says how to go on when a run was going.
void on_ending() {
  if (progress_on_screen) terminal::write_from_cleanup(erase_line);
  const std::size_t length = static_cast<std::size_t>(interrupted_line_length);
  if (length > 0) terminal::write_from_cleanup(std::string_view(interrupted_line, length));
}

}  // namespace

console::console()
    : streams_(terminal::start()),
      // Lines still in a pipe would reach the terminal after a progress line drawn later,
      // and land inside it.
      progress_(streams_.draws_in_place && streams_.stdout_in_step ? progress_line::not_drawn
                                                                   : progress_line::none) {
  if (streams_.stderr_terminal) termination::on_termination(on_ending);
}

console::~console() {
  end_progress();
  std::fflush(stdout);
  terminal::finish();
}

void console::prompt(std::string_view text) {
  terminal::write(stdout, streams_.stdout_terminal, text);
  flush();
}

std::optional<std::string> console::answer() {
  std::optional<std::string> line;
  if (!terminal::read_terminal_line(line)) line = read_line(stdin);
  prompt_open_ = streams_.stdout_terminal && !streams_.stdin_terminal;
  return line;
}

void console::run_started(std::string_view uid) {
  if (!streams_.stderr_terminal) return;
  interrupted_text_ = interrupted_text(uid);
  prepare_interrupted_line();
}

void console::prepare_interrupted_line() {
  if (interrupted_text_.empty()) return;
  // The line starts a line of its own: after the prompt when it is still open, and in
  // place of what the terminal echoed for Ctrl-C where the line can be redrawn.
  std::string text = prompt_open_                       ? "\n"
                     : progress_ != progress_line::none ? std::string(erase_line)
                                                        : "";
  text += interrupted_text_;
  interrupted_line_length = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const std::size_t length = std::min(text.size(), sizeof interrupted_line);
  std::memcpy(interrupted_line, text.data(), length);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  interrupted_line_length = static_cast<std::sig_atomic_t>(length);
}

void console::line(std::string_view text) {
  erase_progress();
  write(stdout, streams_.stdout_terminal, text);
  // Each line goes out whole when it is made, whatever standard output is: the log of a
  // run that was stopped holds every line it printed, and a reader that has gone is
  // noticed at the next line, not at the end of the run.
  flush();
  if (prompt_open_) {
    prompt_open_ = false;
    prepare_interrupted_line();
  }
  if (progress_ == progress_line::drawn) draw_progress();
}

void console::flush() {
  std::fflush(stdout);
  if (std::ferror(stdout)) {
    const int error = errno;
    throw album_error(std::string("cannot write to standard output: ") + std::strerror(error));
  }
}

void console::error(std::string_view description) {
  end_progress();
  // The description starts a line of its own on the terminal, not after the prompt.
  if (prompt_open_) terminal::write(stdout, streams_.stdout_terminal, "\n");
  prompt_open_ = false;
  std::fflush(stdout);
  std::string text = "album-dl: ";
  text.append(description);
  write(stderr, streams_.stderr_terminal, text);
  std::fflush(stderr);
  // A run that failed before its first page has nothing to sum up.
  if (state_.page >= 0) write_summary(false);
}

void console::page_started(int page) {
  state_.page = page;
  post_started(0, 0);
}

void console::post_started(std::size_t post, std::size_t posts) {
  state_.post = post;
  state_.posts = posts;
  picture_started(0, 0);
}

void console::picture_started(std::size_t picture, std::size_t pictures) {
  state_.picture = picture;
  state_.pictures = pictures;
  picture_bytes(-1, 0);
}

void console::picture_bytes(long long received, long long total) {
  state_.received = received;
  state_.total = total;
  show_progress();
}

void console::picture_skipped() {
  ++state_.skipped;
  show_progress();
}

void console::picture_fetched() {
  ++state_.fetched;
  show_progress();
}

void console::picture_failed() {
  ++state_.failed;
  show_progress();
}

void console::finish(bool listing_went_on) {
  end_progress();
  write_summary(listing_went_on);
}

void console::write_summary(bool listing_went_on) {
  if (progress_ != progress_line::erased) return;
  progress_ = progress_line::summary_shown;
  terminal::write(stderr, true, summary_lines(state_, listing_went_on));
  std::fflush(stderr);
}

void console::show_progress() {
  if (prompt_open_ || !progress_ongoing()) return;
  const auto now = std::chrono::steady_clock::now();
  if (progress_ == progress_line::drawn && now - last_draw_ < redraw_interval) return;
  last_draw_ = now;
  // Lines already written to standard output come first on the terminal.
  flush();
  draw_progress();
}

void console::end_progress() {
  interrupted_text_.clear();
  interrupted_line_length = 0;
  erase_progress();
  if (progress_ongoing()) progress_ = progress_line::erased;
}

void console::erase_progress() {
  if (progress_ != progress_line::drawn) return;
  terminal::write(stderr, true, erase_line);
  std::fflush(stderr);
  progress_on_screen = 0;
}

void console::draw_progress() {
  // A line that wrapped could not be erased in place, and one that fills the last column
  // leaves the cursor waiting to wrap on some terminals, so the last column stays free.
  const std::size_t terminal_width = terminal::columns();
  const std::string shown =
      std::string(erase_line) +
      (terminal_width == 0 ? progress_text(state_) : progress_text(state_, terminal_width - 1));
  // Set first, so a signal arriving while the line goes out still erases it.
  progress_on_screen = 1;
  terminal::write(stderr, true, shown);
  std::fflush(stderr);
  progress_ = progress_line::drawn;
}

void console::write(std::FILE* stream, bool on_terminal, std::string_view text) {
  std::string shown = on_terminal ? escape_controls(text) : std::string(text);
  shown.push_back('\n');
  terminal::write(stream, on_terminal, shown);
}
