// Runs album-dl.exe through Wine with its standard streams on pseudo-terminals, which Wine
// presents to the exe as a Windows console: the console's own write and read calls, the
// progress line decided by the console mode, and the window kept open at the end when the
// program is alone on its console (as after a double-click; under Wine a program started
// from a terminal always is).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "service_fixture.h"

namespace fs = std::filesystem;
using namespace album_test;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr std::string_view pause_text = "按回车键关闭窗口";

/// Two posts with Chinese descriptions; the second one's picture takes about a second, so
/// that the progress line is drawn while it arrives.
class wine_console : public service_test {
 protected:
  void SetUp() override {
    std::mt19937_64 random(3);
    std::string first = picture_bytes(3000, random);
    std::string second = picture_bytes(256 * 1024, random);
    serve_owner("王小明");
    serve_listing(
        0, listing_json({{"春天的花园", {serve_picture("/pics/a.jpg", first)}},
                         {"老街夜景 night", {serve_picture("/pics/b.jpg", second, 256 * 1024)}}}));
    serve_end(1);
    expected_ = {{"王小明", "/"},
                 {"王小明/春天的花园", "/"},
                 {"王小明/春天的花园/a.jpg", first},
                 {"王小明/老街夜景 night", "/"},
                 {"王小明/老街夜景 night/b.jpg", second}};
  }

  /// One console holds standard input, output and error, as in a window opened for the
  /// program; the input is typed once the prompt is there.
  static console_setup window_of_its_own() {
    console_setup setup;
    setup.out = stream_end::terminal;
    setup.err = stream_end::terminal;
    setup.one_terminal = true;
    setup.type_input_after = std::string(prompt);
    setup.raw_typing = true;
    return setup;
  }

  /// Collects output until `text` has appeared on standard output, or the child ended.
  static bool wait_for(child_process& child, std::string_view text) {
    return child.run_until([&] { return child.collected().out.find(text) != std::string::npos; },
                           100ms, 90s);
  }

  tree expected_;
};

// No TERM is set: the console mode, not TERM, decides that the progress line is drawn.
TEST_F(wine_console, a_window_of_its_own_shows_the_run_and_stays_open_until_enter) {
  const fs::path work = make_folder("work");
  const console_setup setup = window_of_its_own();
  child_process child(launch(work, std::string(uid) + "\r"), setup);

  ASSERT_TRUE(wait_for(child, pause_text)) << describe(child.collected());
  // The run is over, but the window waits for Enter.
  EXPECT_TRUE(child.run_for(1500ms));
  EXPECT_EQ(tree_difference(expected_, tree_of(work)), "");
  child.type("\r");
  const program_result result = child.finish();

  SCOPED_TRACE(describe(result));
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out, HasSubstr("page 0 | post 2/2 | picture 1/1"));
  const screen shown = screen_of(result.out);
  EXPECT_EQ(shown.lines,
            (std::vector<std::string>{
                std::string(prompt) + std::string(uid), "春天的花园", "老街夜景 night", "下载完毕",
                "2 fetched | 0 already present | 0 failed", std::string(pause_text)}));
}

// The UID is read from the console as Unicode and sent as UTF-8, percent-encoded.
TEST_F(wine_console, a_uid_typed_in_chinese_reaches_the_service_as_utf_8) {
  const console_setup setup = window_of_its_own();
  child_process child(launch(make_folder("work"), "用户１\r"), setup);

  ASSERT_TRUE(wait_for(child, pause_text)) << describe(child.collected());
  child.type("\r");
  const program_result result = child.finish();

  SCOPED_TRACE(describe(result));
  EXPECT_EQ(result.status, 1);
  ASSERT_FALSE(requests().empty());
  EXPECT_EQ(requests().front(), get("/%E7%94%A8%E6%88%B7%EF%BC%91"));
}

// Ctrl-C in the window ends the run: the progress line is erased and a line says how to go
// on, the picture being written leaves nothing, and the status is STATUS_CONTROL_C_EXIT (a
// POSIX parent sees its low byte), not a success. Wine takes Ctrl-C from a terminal as SIGINT; a
// 0x03 typed on its console is only read while the program reads the console.
TEST_F(wine_console, ctrl_c_in_the_window_ends_the_run_and_leaves_nothing_half_made) {
  const fs::path work = make_folder("work");
  const console_setup setup = window_of_its_own();
  child_process child(launch(work, std::string(uid) + "\r"), setup);

  ASSERT_TRUE(wait_for(child, "picture 1/1 | ")) << describe(child.collected());
  child.send(SIGINT);
  const program_result result = child.finish();

  SCOPED_TRACE(describe(result));
  EXPECT_EQ(result.status, 0xC000013A & 0xFF);
  EXPECT_EQ(screen_of(result.out).lines,
            (std::vector<std::string>{std::string(prompt) + std::string(uid), "春天的花园",
                                      "老街夜景 night",
                                      "album-dl: interrupted; run again with the UID \"" +
                                          std::string(uid) + "\" to fetch the rest"}));
  expected_.erase("王小明/老街夜景 night/b.jpg");
  EXPECT_EQ(tree_difference(expected_, tree_of(work)), "");
}

// Escape codes in a description are shown as text on the console, as on a terminal: the
// console under Wine passes on only its own cursor and erase codes. On Windows such a name
// is refused, so the refusal line quotes it too.
TEST_F(wine_console, text_from_the_service_cannot_steer_the_console) {
  const std::string hostile = "\x1b[2J\x1b]0;title\x07 red\x1b[31m";
  const std::string shown = R"(\x1b[2J\x1b]0;title\x07 red\x1b[31m)";
  server_.clear_routes();
  serve_owner("Ann");
  serve_listing(0, listing_json({{hostile, {}}}));
  serve_end(1);
  console_setup setup;
  setup.out = stream_end::terminal;

  const program_result result = run_with_console(launch(make_folder("work")), setup);

  SCOPED_TRACE(describe(result));
  EXPECT_EQ(result.status, 0);
  const screen on_console = screen_of(result.out);
  EXPECT_THAT(on_console.unknown, ::testing::IsEmpty());
  EXPECT_EQ(on_console.lines,
            (std::vector<std::string>{std::string(prompt) + shown,
                                      "cannot create directory 'Ann/" + shown +
                                          "': Windows does not allow control characters in a name",
                                      "下载完毕"}));
}

class wine_console_layouts : public wine_console,
                             public ::testing::WithParamInterface<layout_case> {};

// With the UID coming through a pipe the program does not own its window, so it ends by
// itself. The progress line is drawn on a console on standard error only when standard
// output is that console (above) or a file: lines still in a pipe would land inside it.
// Output that is not a console is UTF-8 with "\n" line ends.
TEST_P(wine_console_layouts, draw_the_progress_line_only_where_standard_output_keeps_in_step) {
  const layout_case& c = GetParam();
  const fs::path work = make_folder("work");
  const console_setup setup = c.setup();

  const program_result result = run_with_console(launch(work), setup);

  SCOPED_TRACE(describe(result));
  EXPECT_EQ(result.status, 0);
  const std::vector<std::string> lines = {"春天的花园", "老街夜景 night", "下载完毕"};
  if (c.out != stream_end::terminal) {
    EXPECT_EQ(result.out, console_lines(lines));
  } else {
    std::vector<std::string> shown = {std::string(prompt) + lines[0]};
    shown.insert(shown.end(), lines.begin() + 1, lines.end());
    EXPECT_EQ(screen_of(result.out).lines, shown);
    EXPECT_THAT(result.out, Not(HasSubstr("page 0")));
  }
  if (c.out == stream_end::file && c.err == stream_end::terminal) {
    EXPECT_THAT(result.err, HasSubstr("page 0 | post 2/2 | picture 1/1"));
    // The progress line is replaced by the summary, which stays.
    EXPECT_EQ(screen_of(result.err).lines,
              std::vector<std::string>{"2 fetched | 0 already present | 0 failed"});
  } else {
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(tree_difference(expected_, tree_of(work)), "");
}

INSTANTIATE_TEST_SUITE_P(
    cases, wine_console_layouts,
    ::testing::Values(layout_case{"stdout_in_a_file", stream_end::file, stream_end::terminal},
                      layout_case{"stdout_through_a_pipe", stream_end::pipe, stream_end::terminal},
                      layout_case{"stdout_on_the_console", stream_end::terminal, stream_end::pipe}),
    [](const ::testing::TestParamInfo<layout_case>& info) { return info.param.name; });

}  // namespace
