// The console's text rules, which need no terminal: how text from the service is shown, the
// typed line read from a stream, and the progress, summary and interruption lines made from
// where the run is. Pure functions, so that tables test them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

/// `text` with its control characters (C0 but tab, DEL, C1) written as visible escapes
/// such as "\x1b", and its bidirectional controls (U+200E, U+200F, U+202A to U+202E,
/// U+2066 to U+2069) as "\u202e", so that text from the service cannot steer a terminal.
[[nodiscard]] std::string escape_controls(std::string_view text);

/// Reads one line from `in` without its line end (LF, or CR LF). A last line without a
/// line end counts; nullopt when the input ends before any character.
[[nodiscard]] std::optional<std::string> read_line(std::FILE* in);

/// Where the run is, for the progress line.
struct progress_state {
  int page = -1;             ///< the listing page in hand, -1 before the first
  std::size_t post = 0;      ///< the post in hand, from 1; 0 while the page is fetched
  std::size_t posts = 0;     ///< the posts of the page
  std::size_t picture = 0;   ///< the picture in hand, from 1; 0 when none
  std::size_t pictures = 0;  ///< the pictures of the post
  long long received = -1;   ///< bytes of the picture in hand so far; -1 when none
  long long total = 0;       ///< its size when known, else 0
  std::size_t fetched = 0;   ///< pictures stored in this run
  std::size_t skipped = 0;   ///< pictures already present
  std::size_t failed = 0;    ///< pictures that got their failure line
};

/// The progress line's text in at most `most_columns` columns, such as
/// "page 2 | post 17/50 | picture 3/9 | 1.2/3.4 MiB | 120 fetched | 30 already present".
/// It is ASCII, so each byte takes one column on every terminal. When the whole line is
/// wider, whole fields are left out, the least useful first: the already-present count,
/// the fetched count, the bytes, the picture, the post, and the page last; a field is never
/// cut, so the text may be empty.
[[nodiscard]] std::string progress_text(
    const progress_state& state,
    std::size_t most_columns = std::numeric_limits<std::size_t>::max());

/// The lines, each with its line end, that stay in the progress line's place at the end:
/// "120 fetched | 30 already present | 2 failed", and when `listing_went_on` (the last page
/// was handled and the listing had not ended) a note that later posts were not fetched.
/// Never fitted to a width: they may wrap, and they are the one place a user learns them.
[[nodiscard]] std::string summary_lines(const progress_state& state, bool listing_went_on);

/// The line, with its line end, that tells a user how to go on after the run for `uid` was
/// interrupted: run again with the same UID, named when it is short enough to read at a
/// glance, escaped as escape_controls() does.
[[nodiscard]] std::string interrupted_text(std::string_view uid);
