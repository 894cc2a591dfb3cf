#include "console.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <vector>

#include "album_error.h"
#include "terminal.h"
#include "termination.h"

namespace {

constexpr std::string_view erase_line = "\r\x1b[K";
// ASCII, so that every terminal gives it the same width; "·" is one column on most
// terminals and two on those set up for East Asian text.
constexpr std::string_view separator = " | ";
constexpr std::chrono::milliseconds redraw_interval{100};

bool needs_escape(unsigned char byte) { return (byte < 0x20 && byte != '\t') || byte == 0x7F; }

void append_escape(std::string& out, unsigned char code) {
  constexpr char hex[] = "0123456789abcdef";
  out.append("\\x");
  out.push_back(hex[code >> 4]);
  out.push_back(hex[code & 0x0F]);
}

// "received/total unit", or "received unit" when the total is not known, in the unit
// that suits the larger of the two.
std::string byte_counts(long long received, long long total) {
  const long long larger = std::max(received, total);
  const char* unit = "B";
  double scale = 1.0;
  if (larger >= 1024 * 1024) {
    unit = "MiB";
    scale = 1024.0 * 1024.0;
  } else if (larger >= 1024) {
    unit = "KiB";
    scale = 1024.0;
  }
  const auto shown = [&](long long bytes) {
    char text[32];
    if (scale == 1.0) {
      std::snprintf(text, sizeof text, "%lld", bytes);
    } else {
      std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / scale);
    }
    return std::string(text);
  };
  std::string text = shown(received);
  if (total > 0) text.append("/").append(shown(total));
  return text + " " + unit;
}

// Whether the progress line stands on the terminal now, for the signal handler.
volatile std::sig_atomic_t progress_visible = 0;

// The line that tells a user on a terminal how to go on after an interruption, made while
// the run goes; the handler only writes it. Its length is 0 while no run goes.
char interrupted_line[160];
volatile std::sig_atomic_t interrupted_line_length = 0;

// A process told to end leaves the terminal without the progress line, and with the line
// that says how to go on when a run was going.
void on_ending() {
  if (progress_visible) terminal::write_from_cleanup(erase_line);
  const std::size_t length = static_cast<std::size_t>(interrupted_line_length);
  if (length > 0) terminal::write_from_cleanup(std::string_view(interrupted_line, length));
}

// The summary line that replaces the progress line at the end, such as
// "120 fetched | 30 already present | 2 failed".
std::string summary_text(const progress_state& state) {
  return std::to_string(state.fetched) + " fetched" + std::string(separator) +
         std::to_string(state.skipped) + " already present" + std::string(separator) +
         std::to_string(state.failed) + " failed";
}

}  // namespace

std::string escape_controls(std::string_view text) {
  // The bidirectional controls U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069 would
  // let a text reorder what the terminal shows after it. In UTF-8 they are E2 80 8E,
  // E2 80 8F, E2 80 AA to AE and E2 81 A6 to A9; the code point, or 0 for none at `i`.
  const auto bidi_control_at = [&text](std::size_t i) -> unsigned {
    if (i + 2 >= text.size() || static_cast<unsigned char>(text[i]) != 0xE2) return 0;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    const auto third = static_cast<unsigned char>(text[i + 2]);
    const bool control =
        (second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE))) ||
        (second == 0x81 && third >= 0xA6 && third <= 0xA9);
    return control ? 0x2000u + ((second & 0x3Fu) << 6) + (third & 0x3Fu) : 0;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (needs_escape(byte)) {
      append_escape(out, byte);
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, the C1 controls, in UTF-8.
      append_escape(out, static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else if (const unsigned code = bidi_control_at(i); code != 0) {
      char escape[16];  // the code is below 0x10000: "\u" and four digits
      std::snprintf(escape, sizeof escape, "\\u%04x", code);
      out.append(escape);
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::string> read_line(std::FILE* in) {
  std::string line;
  int c = std::getc(in);
  if (c == EOF) return std::nullopt;
  while (c != EOF && c != '\n') {
    line.push_back(static_cast<char>(c));
    c = std::getc(in);
  }
  if (c == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string progress_text(const progress_state& state, std::size_t most_columns) {
  // The fields in the order they are shown, each with the rank it keeps its place by: the
  // lowest goes first when the line is too wide. The counts come back in the summary at
  // the end and the bytes only show that a picture is coming, while the page, the post
  // and the picture say how far the run has gone.
  struct field {
    std::string text;
    int rank;
  };
  std::vector<field> fields;
  fields.push_back({"page " + std::to_string(state.page), 5});
  if (state.post > 0) {
    fields.push_back({"post " + std::to_string(state.post) + "/" + std::to_string(state.posts), 4});
  }
  if (state.picture > 0) {
    fields.push_back(
        {"picture " + std::to_string(state.picture) + "/" + std::to_string(state.pictures), 3});
  }
  if (state.received >= 0) fields.push_back({byte_counts(state.received, state.total), 2});
  fields.push_back({std::to_string(state.fetched) + " fetched", 1});
  fields.push_back({std::to_string(state.skipped) + " already present", 0});

  const auto width = [&fields] {
    std::size_t total = 0;
    for (const field& f : fields) total += f.text.size();
    return fields.empty() ? 0 : total + separator.size() * (fields.size() - 1);
  };
  while (!fields.empty() && width() > most_columns) {
    fields.erase(std::min_element(fields.begin(), fields.end(),
                                  [](const field& a, const field& b) { return a.rank < b.rank; }));
  }
  std::string text;
  for (const field& f : fields) {
    if (!text.empty()) text += separator;
    text += f.text;
  }
  return text;
}

console::console()
    : streams_(terminal::start()),
      stdout_terminal_(streams_.stdout_terminal),
      stderr_terminal_(streams_.stderr_terminal),
      // Lines still in a pipe would reach the terminal after a progress line drawn later,
      // and land inside it.
      progress_shown_(streams_.draws_in_place && streams_.stdout_in_step) {
  if (stderr_terminal_) termination::on_termination(on_ending);
}

console::~console() {
  end_progress();
  std::fflush(stdout);
  terminal::finish();
}

void console::prompt(std::string_view text) {
  terminal::write(stdout, stdout_terminal_, text);
  flush();
}

std::optional<std::string> console::answer() {
  std::optional<std::string> line;
  if (!terminal::read_terminal_line(line)) line = read_line(stdin);
  prompt_open_ = stdout_terminal_ && !streams_.stdin_terminal;
  return line;
}

void console::run_started(std::string_view uid) {
  if (!stderr_terminal_) return;
  // A UID too long to read at a glance is not repeated.
  constexpr std::size_t longest_uid_shown = 40;
  const std::string shown = escape_controls(uid);
  interrupted_text_ =
      shown.size() <= longest_uid_shown
          ? "album-dl: interrupted; run again with the UID \"" + shown + "\" to fetch the rest\n"
          : std::string("album-dl: interrupted; run again with the same UID to fetch the rest\n");
  prepare_interrupted_line();
}

void console::prepare_interrupted_line() {
  if (interrupted_text_.empty() || progress_ended_) return;
  // The line starts a line of its own: after the prompt when it is still open, and in
  // place of what the terminal echoed for Ctrl-C where the line can be redrawn.
  std::string text = prompt_open_ ? "\n" : progress_shown_ ? std::string(erase_line) : "";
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
  write(stdout, stdout_terminal_, text);
  // Each line goes out whole when it is made, whatever standard output is: the log of a
  // run that was stopped holds every line it printed, and a reader that has gone is
  // noticed at the next line, not at the end of the run.
  flush();
  if (prompt_open_) {
    prompt_open_ = false;
    prepare_interrupted_line();
  }
  if (progress_drawn_) draw_progress();
}

void console::flush() {
  std::fflush(stdout);
  check_stdout();
}

void console::check_stdout() {
  if (std::ferror(stdout)) {
    const int error = errno;
    throw album_error(std::string("cannot write to standard output: ") + std::strerror(error));
  }
}

void console::error(std::string_view description) {
  end_progress();
  // The description starts a line of its own on the terminal, not after the prompt.
  if (prompt_open_) terminal::write(stdout, stdout_terminal_, "\n");
  prompt_open_ = false;
  std::fflush(stdout);
  std::string text = "album-dl: ";
  text.append(description);
  write(stderr, stderr_terminal_, text);
  std::fflush(stderr);
  // A run that failed before its first page has nothing to sum up.
  if (state_.page >= 0) write_summary(false);
}

void console::page_started(int page) {
  state_.page = page;
  state_.post = state_.posts = state_.picture = state_.pictures = 0;
  state_.received = -1;
  state_.total = 0;
  show_progress();
}

void console::post_started(std::size_t post, std::size_t posts) {
  state_.post = post;
  state_.posts = posts;
  state_.picture = state_.pictures = 0;
  state_.received = -1;
  state_.total = 0;
  show_progress();
}

void console::picture_started(std::size_t picture, std::size_t pictures) {
  state_.picture = picture;
  state_.pictures = pictures;
  state_.received = -1;
  state_.total = 0;
  show_progress();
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
  if (!progress_shown_ || summary_written_) return;
  summary_written_ = true;
  // Unlike the progress line, the summary and the note that posts were left out are
  // never fitted to the width: a line that stays may wrap, and they are the one place a
  // user learns the counts and the note.
  std::string text = summary_text(state_) + "\n";
  if (listing_went_on) {
    text += "the listing went on after page " + std::to_string(state_.page) +
            ": later posts were not fetched\n";
  }
  terminal::write(stderr, true, text);
  std::fflush(stderr);
}

void console::show_progress() {
  if (!progress_shown_ || progress_ended_ || prompt_open_) return;
  const auto now = std::chrono::steady_clock::now();
  if (progress_drawn_ && now - last_draw_ < redraw_interval) return;
  last_draw_ = now;
  // Lines already written to standard output come first on the terminal.
  flush();
  draw_progress();
}
void console::end_progress() {
  interrupted_line_length = 0;
  erase_progress();
  progress_drawn_ = false;
  progress_ended_ = true;
}

void console::erase_progress() {
  if (!progress_drawn_) return;
  terminal::write(stderr, true, erase_line);
  std::fflush(stderr);
  progress_visible = 0;
}

void console::draw_progress() {
  // A line that wrapped could not be erased in place, and one that fills the last column
  // leaves the cursor waiting to wrap on some terminals, so the last column stays free.
  const std::size_t terminal_width = terminal::columns();
  const std::string shown =
      std::string(erase_line) +
      (terminal_width == 0 ? progress_text(state_) : progress_text(state_, terminal_width - 1));
  // Set first, so a signal arriving while the line goes out still erases it.
  progress_visible = 1;
  terminal::write(stderr, true, shown);
  std::fflush(stderr);
  progress_drawn_ = true;
}

void console::write(std::FILE* stream, bool on_terminal, std::string_view text) {
  std::string shown = on_terminal ? escape_controls(text) : std::string(text);
  shown.push_back('\n');
  terminal::write(stream, on_terminal, shown);
}
