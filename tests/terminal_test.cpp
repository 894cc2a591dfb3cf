// Runs the built album-dl with its standard output and standard error on pseudo-terminals,
// on pipes and in files: text from the service must not steer a terminal, the progress line
// must appear only on a terminal that no pipe writes to behind it, fit its width and leave
// nothing behind, and what goes through a pipe must be the same bytes whatever the other
// stream is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "service_fixture.h"

namespace fs = std::filesystem;
using namespace album_test;
using namespace std::string_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

constexpr std::string_view erase_line = "\r\x1b[K";

/// The control characters of `bytes` (C0 but tab and line feed, DEL, C1) that are not part
/// of the progress line's "\r\x1b[K".
std::vector<std::string> stray_controls(std::string_view bytes) {
  std::vector<std::string> found;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes.substr(i, erase_line.size()) == erase_line) {
      i += erase_line.size() - 1;
      continue;
    }
    const auto byte = static_cast<unsigned char>(bytes[i]);
    const bool c1 = byte == 0xC2 && i + 1 < bytes.size() &&
                    static_cast<unsigned char>(bytes[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(bytes[i + 1]) <= 0x9F;
    if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F || c1) {
      found.push_back(std::string(bytes.substr(i, 8)));
    }
  }
  return found;
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// ---------------------------------------------------------------------------------------
// Control characters from the service.

// Clears the screen, sets the window title, turns text red, returns the carriage, a C1 CSI
// and DEL; the tab and the Chinese letter are harmless and stay.
const std::string hostile = "\x1b[2J\x1b]0;title\x07 red\x1b[31m\r\xC2\x9B\x7F 红\tend";
const std::string hostile_shown =
    R"(\x1b[2J\x1b]0;title\x07 red\x1b[31m\x0d\x9b\x7f 红)"s + "\tend";
// Too long a name for a folder: refused, and the refusal line quotes it.
const std::string hostile_long = hostile + std::string(300, 'x');
const std::string hostile_long_shown = hostile_shown + std::string(300, 'x');
// A picture address that can never be requested, for its host is no host name: its
// failure line stands on standard output.
const std::string hostile_host = "\x1b[31mred.invalid";
// A content coding that no program undoes, for the next listing page, so that the run
// ends with it quoted on standard error.
const std::string hostile_coding = "\x1b[31mred";
const std::string hostile_coding_shown = R"(\x1b[31mred)";

class control_characters : public service_test,
                           public ::testing::WithParamInterface<layout_case> {};

TEST_P(control_characters, are_escaped_on_a_terminal_and_kept_through_a_pipe) {
  const layout_case& c = GetParam();
  const fs::path work = make_folder("work");
  std::mt19937_64 random(5);
  const std::string a = picture_bytes(4000, random);
  const std::string b = picture_bytes(4000, random);
  serve_owner("Ann");
  serve_listing(
      0, listing_json({{hostile, {serve_picture("/pics/a.jpg", a), base() + "/pics/gone.jpg"}},
                       {hostile_long, {serve_picture("/pics/b.jpg", b)}},
                       {"last", {"https://" + hostile_host + "/pics/c.jpg"}}}));
  standin::reply fatal;
  fatal.content_type = "application/json; charset=utf-8";
  fatal.body = end_text;
  fatal.headers = {{"Content-Encoding", hostile_coding}};
  serve(listing_target(1), fatal);

  const program_result result = run_with_console(launch_on_xterm(work), c.setup());

  SCOPED_TRACE(describe(result));
  EXPECT_EQ(result.status, 1);
  const bool out_terminal = c.out == stream_end::terminal;
  const std::string& description = out_terminal ? hostile_shown : hostile;
  const std::string& long_description = out_terminal ? hostile_long_shown : hostile_long;
  EXPECT_EQ(
      result.out,
      console_lines({description, "Ann/" + description + "/gone.jpg下载失败", long_description,
                     "cannot create directory 'Ann/" + long_description + "': File name too long",
                     "last", "Ann/last/c.jpg下载失败"}));
  if (c.err == stream_end::terminal) {
    EXPECT_THAT(stray_controls(result.err), IsEmpty());
    const screen shown = screen_of(result.err);
    EXPECT_THAT(shown.unknown, IsEmpty());
    // After the failure, the summary of what the run did stays below it, where the
    // progress line was drawn.
    const bool summed_up = c.out == stream_end::file;
    ASSERT_EQ(shown.lines.size(), summed_up ? 2u : 1u);
    EXPECT_THAT(shown.lines[0], StartsWith("album-dl: "));
    EXPECT_THAT(shown.lines[0], HasSubstr("\"" + hostile_coding_shown + "\""));
    if (summed_up) {
      EXPECT_EQ(shown.lines[1], "2 fetched | 0 already present | 2 failed");
    }
  } else {
    EXPECT_THAT(result.err, StartsWith("album-dl: "));
    EXPECT_THAT(result.err, HasSubstr("\"" + hostile_coding + "\""));
  }
  EXPECT_EQ(tree_difference(tree{{"Ann", "/"},
                                 {"Ann/" + hostile, "/"},
                                 {"Ann/" + hostile + "/a.jpg", a},
                                 {"Ann/rename0", "/"},
                                 {"Ann/rename0/b.jpg", b},
                                 {"Ann/last", "/"}},
                            tree_of(work)),
            "");
}

INSTANTIATE_TEST_SUITE_P(
    cases, control_characters,
    ::testing::Values(layout_case{"pipes", stream_end::pipe, stream_end::pipe},
                      layout_case{"stdout_terminal", stream_end::terminal, stream_end::pipe},
                      layout_case{"stderr_terminal", stream_end::pipe, stream_end::terminal},
                      layout_case{"both_terminals", stream_end::terminal, stream_end::terminal},
                      layout_case{"stdout_in_a_file", stream_end::file, stream_end::terminal}),
    [](const ::testing::TestParamInfo<layout_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// The progress line.

/// Three posts; the first picture of the first and of the last post are 1 MiB sent at
/// 2 MiB a second, long enough for the progress line to be drawn several times.
class progress_album : public service_test {
 protected:
  void SetUp() override { serve_album({"post one", "post two", "post three"}); }

  /// The album with its three posts described so.
  void serve_album(const std::vector<std::string>& descriptions) {
    std::mt19937_64 random(9);
    serve_owner("Ann");
    std::vector<post> posts;
    for (const std::string& description : descriptions) posts.push_back({description, {}});
    const auto add = [&](post& p, const std::string& name, std::size_t size, std::size_t pace) {
      std::string bytes = picture_bytes(size, random);
      p.img_srcs.push_back(serve_picture("/pics/" + name, bytes, pace));
      expected_["Ann/" + p.description + "/" + name] = std::move(bytes);
    };
    add(posts[0], "big1.jpg", 1024 * 1024, 2 * 1024 * 1024);
    add(posts[0], "small1.jpg", 3000, 0);
    add(posts[1], "small2.jpg", 3000, 0);
    add(posts[2], "big2.jpg", 1024 * 1024, 2 * 1024 * 1024);
    add(posts[2], "small3.jpg", 3000, 0);
    expected_["Ann"] = "/";
    for (const post& p : posts) expected_["Ann/" + p.description] = "/";
    serve_listing(0, listing_json(posts));
    serve_end(1);
  }

  tree expected_;
};

struct progress_case {
  std::string name;
  stream_end out;
  stream_end err;
  std::string term;  ///< TERM, or empty for none
  bool drawn;        ///< the progress line and the summary appear on standard error
};

void PrintTo(const progress_case& c, std::ostream* os) { *os << c.name; }

class progress_layouts : public progress_album,
                         public ::testing::WithParamInterface<progress_case> {};

// Standard error on a terminal gets the progress line only where nothing written to
// standard output can reach that terminal later, in the middle of the line: standard
// output in a file here, or the same terminal (one_terminal below). Lines still in a pipe,
// or on their way to another terminal, are not waited for; then neither the line nor the
// summary is written. Standard output is the same bytes either way.
TEST_P(progress_layouts, draw_the_line_only_where_standard_output_keeps_in_step) {
  const progress_case& c = GetParam();
  const fs::path work = make_folder("work");
  console_setup setup;
  setup.out = c.out;
  setup.err = c.err;
  program_run how = launch_on_xterm(work);
  if (c.term.empty()) {
    how.environment.erase("TERM");
  } else {
    how.environment["TERM"] = c.term;
  }

  const program_result result = run_with_console(how, setup);

  SCOPED_TRACE(describe(result));
  EXPECT_EQ(result.status, 0);
  const std::vector<std::string> lines = {"post one", "post two", "post three", "下载完毕"};
  if (c.out == stream_end::terminal) {
    // Nothing echoed the piped UID, so the first description follows the prompt.
    std::vector<std::string> shown = {std::string(prompt) + lines[0]};
    shown.insert(shown.end(), lines.begin() + 1, lines.end());
    EXPECT_EQ(screen_of(result.out).lines, shown);
  } else {
    EXPECT_EQ(result.out, console_lines(lines));
  }
  EXPECT_EQ(tree_difference(expected_, tree_of(work)), "");
  if (!c.drawn) {
    EXPECT_EQ(result.err, "");
    return;
  }
  EXPECT_THAT(result.err, HasSubstr("page 0 | post 1/3 | picture 1/2"));
  EXPECT_THAT(result.err, HasSubstr(" MiB | "));
  EXPECT_THAT(result.err, HasSubstr(" fetched | "));
  // Each drawing starts by erasing the line; a transfer of half a second gives several.
  EXPECT_GE(count_of(result.err, std::string(erase_line) + "page "), 3u);
  EXPECT_THAT(stray_controls(result.err), IsEmpty());
  // The progress line is replaced by the summary, which stays.
  const std::string summary = "5 fetched | 0 already present | 0 failed";
  EXPECT_THAT(result.err, testing::EndsWith(std::string(erase_line) + summary + "\n"));
  const screen shown = screen_of(result.err);
  EXPECT_THAT(shown.unknown, IsEmpty());
  EXPECT_EQ(shown.lines, std::vector<std::string>{summary});
}

INSTANTIATE_TEST_SUITE_P(
    cases, progress_layouts,
    ::testing::Values(
        progress_case{"stdout_in_a_file", stream_end::file, stream_end::terminal, "xterm", true},
        progress_case{"stdout_through_a_pipe", stream_end::pipe, stream_end::terminal, "xterm",
                      false},
        progress_case{"stdout_on_another_terminal", stream_end::terminal, stream_end::terminal,
                      "xterm", false},
        progress_case{"both_through_pipes", stream_end::pipe, stream_end::pipe, "xterm", false},
        progress_case{"both_in_files", stream_end::file, stream_end::file, "xterm", false},
        // A terminal that cannot redraw a line in place, or one that is not named, gets none.
        progress_case{"dumb_terminal", stream_end::file, stream_end::terminal, "dumb", false},
        progress_case{"unnamed_terminal", stream_end::file, stream_end::terminal, "", false}),
    [](const ::testing::TestParamInfo<progress_case>& info) { return info.param.name; });

struct shared_terminal_case {
  std::string name;
  bool typed;  ///< the UID is typed on the terminal (and echoed) rather than piped in
  std::string first_line;
};

void PrintTo(const shared_terminal_case& c, std::ostream* os) { *os << c.name; }

class one_terminal : public progress_album,
                     public ::testing::WithParamInterface<shared_terminal_case> {};

TEST_P(one_terminal, shows_the_program_lines_in_order_and_the_summary_last) {
  const shared_terminal_case& c = GetParam();
  console_setup setup;
  setup.out = stream_end::terminal;
  setup.err = stream_end::terminal;
  setup.one_terminal = true;
  if (c.typed) setup.type_input_after = std::string(prompt);

  const program_result result = run_with_console(launch_on_xterm(make_folder("work")), setup);

  SCOPED_TRACE(describe(result));
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out, HasSubstr("page 0 | post 1/3 | picture 1/2"));
  EXPECT_THAT(stray_controls(result.out), IsEmpty());
  const screen shown = screen_of(result.out);
  EXPECT_THAT(shown.unknown, IsEmpty());
  std::vector<std::string> expected_lines = {c.first_line};
  for (const char* line :
       {"post two", "post three", "下载完毕", "5 fetched | 0 already present | 0 failed"}) {
    expected_lines.push_back(line);
  }
  if (c.typed) expected_lines.insert(expected_lines.begin() + 1, "post one");
  EXPECT_EQ(shown.lines, expected_lines);
}

INSTANTIATE_TEST_SUITE_P(
    cases, one_terminal,
    ::testing::Values(
        shared_terminal_case{"uid_typed_on_the_terminal", true, std::string(prompt) + "20260401"},
        // Nothing is echoed, so the first description follows the prompt on its line.
        shared_terminal_case{"uid_through_a_pipe", false, std::string(prompt) + "post one"}),
    [](const ::testing::TestParamInfo<shared_terminal_case>& info) { return info.param.name; });

// A listing that has not ended by its last page: the run ends with status 0 and standard
// output as always, and on a terminal the summary says that later posts were not
// fetched; through pipes nothing of it is written. Standard output goes to a file, so that
// the terminal gets the summary.
TEST_F(service_test, the_summary_says_when_the_listing_went_on_after_its_last_page) {
  serve_owner("Ann");
  std::mt19937_64 random(99);
  for (int page = 0; page < 100; ++page) {
    serve_listing(
        page, page == 0 ? listing_json(
                              {{"first", {serve_picture("/a.jpg", picture_bytes(3000, random))}}})
                        : listing_json({}));
  }
  const program_result plain = run_with_console(launch(make_folder("pipe")), {});
  SCOPED_TRACE("both on pipes: " + describe(plain));
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, console_lines({"first"}));
  EXPECT_EQ(plain.err, "");
  // The note has a line of its own, and neither it nor the summary is fitted to the width:
  // lines that stay may wrap, and they are the one place a user learns what they say.
  for (const unsigned short columns : {200, 30}) {
    console_setup on_terminal;
    on_terminal.out = stream_end::file;
    on_terminal.err = stream_end::terminal;
    on_terminal.columns = columns;
    const program_result drawn = run_with_console(
        launch_on_xterm(make_folder("terminal-" + std::to_string(columns))), on_terminal);
    SCOPED_TRACE("stderr on a terminal of " + std::to_string(columns) +
                 " columns: " + describe(drawn));
    EXPECT_EQ(drawn.status, 0);
    EXPECT_EQ(drawn.out, plain.out);
    EXPECT_EQ(screen_of(drawn.err).lines,
              (std::vector<std::string>{"1 fetched | 0 already present | 0 failed",
                                        "the listing went on after page 99: later posts were "
                                        "not fetched"}));
  }
}

// Lines reach a pipe or a file when they are printed: a run ended by SIGTERM or SIGINT
// while a picture is received leaves every line it printed, whole and in order.
TEST_F(service_test, every_line_reaches_a_pipe_when_it_is_printed) {
  std::mt19937_64 random(18);
  serve_owner("Ann");
  // The third post's picture comes slowly enough to be cut by the signal.
  serve_listing(
      0,
      listing_json({{"one", {serve_picture("/one.jpg", picture_bytes(3000, random))}},
                    {"two", {serve_picture("/two.jpg", picture_bytes(3000, random))}},
                    {"three", {serve_picture("/three.jpg", picture_bytes(1 << 20, random), 4096)}},
                    {"four", {serve_picture("/four.jpg", picture_bytes(3000, random))}}}));
  serve_end(1);
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal_number));
    child_process child(launch(make_folder("work-" + std::to_string(signal_number))), {});
    child.run_until([&] { return child.collected().out.find("three\n") != std::string::npos; },
                    std::chrono::milliseconds(20));
    child.send(signal_number);
    const program_result result = child.finish();
    SCOPED_TRACE(describe(result));
    EXPECT_EQ(result.status, 128 + signal_number);
    EXPECT_EQ(result.out, console_lines({"one", "two", "three"}));
    EXPECT_EQ(result.err, "");
  }
}

// Ctrl-C on a terminal: the progress line goes, and one line says how to go on, also where
// no progress line was drawn; through a pipe nothing is written (see
// every_line_reaches_a_pipe_when_it_is_printed). The status is the signal's, as before.
TEST_F(service_test, an_interrupted_run_on_a_terminal_says_how_to_go_on) {
  std::mt19937_64 random(21);
  serve_owner("Ann");
  // The second post's picture comes slowly enough to be cut by the signal.
  const std::string slow = serve_picture("/two.jpg", picture_bytes(1 << 20, random), 4096);
  serve_listing(0, listing_json({{"one", {serve_picture("/one.jpg", picture_bytes(3000, random))}},
                                 {"two", {slow}}}));
  serve_end(1);
  struct case_ {
    std::string name;
    stream_end out;
    std::string term;
    std::string input;
    std::string line;
  };
  const std::string resume =
      "album-dl: interrupted; run again with the UID \"20260401\" to "
      "fetch the rest";
  const std::string long_uid(41, '7');
  for (const case_& c :
       {case_{"xterm", stream_end::file, "xterm", "20260401\n", resume},
        case_{"stdout_through_a_pipe", stream_end::pipe, "xterm", "20260401\n", resume},
        case_{"dumb", stream_end::file, "dumb", "20260401\n", resume},
        case_{"uid_with_an_escape", stream_end::file, "xterm",
              "2026\x1b"
              "0401\n",
              "album-dl: interrupted; run again with the UID \"2026\\x1b0401\" to fetch the rest"},
        case_{"long_uid", stream_end::file, "xterm", long_uid + "\n",
              "album-dl: interrupted; run again with the same UID to fetch the rest"}}) {
    SCOPED_TRACE(c.name);
    std::string encoded = c.input.substr(0, c.input.size() - 1);
    if (encoded.find('\x1b') != std::string::npos) encoded.replace(encoded.find('\x1b'), 1, "%1B");
    if (encoded != uid) {
      serve_owner("Ann", encoded);
      serve_listing(0, listing_json({{"two", {base() + "/two.jpg"}}}), "", encoded);
    }
    program_run how = launch(make_folder("work-" + c.name), c.input);
    how.environment["TERM"] = c.term;
    console_setup setup;
    setup.out = c.out;
    setup.err = stream_end::terminal;
    // Where the progress line is drawn, the signal comes once it shows the slow picture.
    const bool drawn = c.out == stream_end::file && c.term == "xterm";
    child_process child(how, setup);
    child.run_until(
        [&] {
          const program_result& so_far = child.collected();
          return so_far.out.find("two\n") != std::string::npos &&
                 (!drawn || so_far.err.find("/1.0 MiB") != std::string::npos);
        },
        std::chrono::milliseconds(20));
    child.send(SIGINT);
    const program_result result = child.finish();
    SCOPED_TRACE(describe(result));
    EXPECT_EQ(result.status, 128 + SIGINT);
    if (drawn) {
      EXPECT_THAT(result.err, HasSubstr("/1.0 MiB"));
    }
    EXPECT_EQ(screen_of(result.err).lines, std::vector<std::string>{c.line});
    EXPECT_THAT(result.err, testing::EndsWith(c.line + "\n"));
  }
}

// A reader that has gone is noticed at the next line: the run ends with status 1 and its
// message, without fetching the rest.
TEST_F(service_test, a_reader_that_has_gone_ends_the_run_at_the_next_line) {
  std::mt19937_64 random(19);
  serve_owner("Ann");
  std::vector<post> posts;
  for (const char* name : {"one", "two", "three", "four", "five"}) {
    posts.push_back(
        {name,
         {serve_picture("/" + std::string(name) + ".jpg", picture_bytes(3000, random), 30000)}});
  }
  serve_listing(0, listing_json(posts));
  serve_end(1);
  program_run how = launch(make_folder("work"));
  how.arguments = {"-c",
                   "printf '%s\\n' \"$UID_LINE\" | \"$PROGRAM\" | head -n 1 >/dev/null; "
                   "exit \"${PIPESTATUS[1]}\""};
  how.environment["UID_LINE"] = std::string(uid);
  how.environment["PROGRAM"] = how.program.string();
  how.program = "/bin/bash";
  const program_result result = run_program(how);
  SCOPED_TRACE(describe(result));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "album-dl: cannot write to standard output: Broken pipe\n");
  const std::vector<std::string> asked = requests();
  EXPECT_THAT(asked, ::testing::Not(::testing::Contains(get("/four.jpg"))));
  EXPECT_THAT(asked, ::testing::Not(::testing::Contains(get("/five.jpg"))));
}

// ---------------------------------------------------------------------------------------
// The progress line on narrow terminals.

/// The progress line's fields in the order they are shown.
const std::regex field_forms[] = {
    std::regex(R"(page \d+)"),        std::regex(R"(post \d+/\d+)"),
    std::regex(R"(picture \d+/\d+)"), std::regex(R"(\d+(\.\d)?(/\d+(\.\d)?)? (B|KiB|MiB))"),
    std::regex(R"(\d+ fetched)"),     std::regex(R"(\d+ already present)"),
};

const std::regex byte_count(R"(\| [0-9.]+(/[0-9.]+)? (B|KiB|MiB)( |$))");

/// Empty when `line` is whole fields joined by " | ", each in its place; else the first
/// part that is not.
std::string broken_field(const std::string& line) {
  std::size_t form = 0;
  for (std::size_t start = 0;;) {
    const std::size_t end = line.find(" | ", start);
    const std::string field = line.substr(start, end - start);
    while (form < std::size(field_forms) && !std::regex_match(field, field_forms[form])) ++form;
    if (form == std::size(field_forms)) return field;
    ++form;
    if (end == std::string::npos) return "";
    start = end + 3;
  }
}

/// Each progress line drawn in `bytes`: the text after an erasure that begins with "page ",
/// up to the next carriage return or line feed.
std::vector<std::string> progress_drawings(std::string_view bytes) {
  std::vector<std::string> drawn;
  for (std::size_t at = bytes.find(erase_line); at != std::string_view::npos;
       at = bytes.find(erase_line, at + 1)) {
    const std::size_t start = at + erase_line.size();
    const std::string_view text = bytes.substr(start, bytes.find_first_of("\r\n", start) - start);
    if (text.starts_with("page ")) drawn.emplace_back(text);
  }
  return drawn;
}

// Wider than any terminal below, so that a program line cut to the width would show.
const std::string long_description =
    "post two, whose description runs on well past the width of a narrow terminal, and on";

struct narrow_case {
  unsigned short columns;
  /// The line drawn while the first picture arrives: the most useful fields that fit.
  std::string first_picture;
};

void PrintTo(const narrow_case& c, std::ostream* os) { *os << c.columns << " columns"; }

class narrow_terminal : public progress_album, public ::testing::WithParamInterface<narrow_case> {
 protected:
  void SetUp() override { serve_album({"post one", long_description, "post three"}); }
};

// A progress line wider than the terminal could not be erased in place: whole fields are
// left out, the least useful first, and no field is ever cut. The program's own lines, the
// summary among them, stay whole.
TEST_P(narrow_terminal, gets_progress_lines_of_whole_fields_that_fit) {
  const narrow_case& c = GetParam();
  const fs::path work = make_folder("work");
  console_setup setup;
  setup.out = stream_end::terminal;
  setup.err = stream_end::terminal;
  setup.one_terminal = true;
  setup.columns = c.columns;

  const program_result result = run_with_console(launch_on_xterm(work), setup);

  SCOPED_TRACE(describe(result));
  EXPECT_EQ(result.status, 0);
  const std::vector<std::string> drawn = progress_drawings(result.out);
  EXPECT_GE(drawn.size(), 3u);
  for (const std::string& line : drawn) {
    // A line that fills the last column leaves the cursor waiting to wrap on some
    // terminals, and one that wraps cannot be erased in place. The line is ASCII, one
    // column a byte on every terminal.
    EXPECT_LT(line.size(), c.columns) << line;
    EXPECT_EQ(broken_field(line), "") << line;
    // A byte count stands only beside the picture it counts.
    if (std::regex_search(line, byte_count)) {
      EXPECT_THAT(line, HasSubstr(" | picture ")) << line;
    }
  }
  const std::regex first_picture(c.first_picture);
  EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [&](const std::string& line) {
    return std::regex_match(line, first_picture);
  })) << c.first_picture;
  EXPECT_THAT(stray_controls(result.out), IsEmpty());
  const screen shown = screen_of(result.out);
  EXPECT_THAT(shown.unknown, IsEmpty());
  EXPECT_EQ(shown.lines, (std::vector<std::string>{std::string(prompt) + "post one",
                                                   long_description, "post three", "下载完毕",
                                                   "5 fetched | 0 already present | 0 failed"}));
  EXPECT_EQ(tree_difference(expected_, tree_of(work)), "");
}

// The whole line, at most 77 columns with this album, fits in 80. Narrower, the counts go
// first, then the bytes, the picture and the post.
INSTANTIATE_TEST_SUITE_P(
    cases, narrow_terminal,
    ::testing::Values(
        narrow_case{80, R"(page 0 \| post 1/3 \| picture 1/2 \| \d\.\d/1\.0 MiB \| 0 fetched \| )"
                        R"(0 already present)"},
        narrow_case{60, R"(page 0 \| post 1/3 \| picture 1/2 \| \d\.\d/1\.0 MiB \| 0 fetched)"},
        narrow_case{40, R"(page 0 \| post 1/3 \| picture 1/2)"},
        narrow_case{24, R"(page 0 \| post 1/3)"}, narrow_case{12, R"(page 0)"}),
    [](const ::testing::TestParamInfo<narrow_case>& info) {
      return std::to_string(info.param.columns) + "_columns";
    });

}  // namespace
