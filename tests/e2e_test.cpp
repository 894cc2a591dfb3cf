// Runs the built album-dl against the stand-in service over real HTTPS on 127.0.0.1 and
// checks, run by run, its console output, exit status, the tree it leaves in its working
// folder and the requests the server received.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "service_fixture.h"
#include "standin.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::string_literals;

namespace {

using album_test::console_lines;
using album_test::end_text;
using album_test::get;
using album_test::item_json;
using album_test::listing_json;
using album_test::listing_json_of_items;
using album_test::listing_target;
using album_test::picture_bytes;
using album_test::post;
using album_test::profile_html;
using album_test::prompt;
using album_test::tree;
using album_test::tree_difference;
using album_test::windows_program;
constexpr std::string_view user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/89.0.4389.114 Safari/537.36 Edg/89.0.774.68";

// What album-dl.exe says of a name that Windows refuses or would alter.
constexpr std::string_view windows_control = "Windows does not allow control characters in a name";
constexpr std::string_view windows_forbidden =
    "Windows does not allow < > : \" / \\ | ? * in a name";
constexpr std::string_view windows_trailing =
    "Windows does not keep a full stop or a space at the end of a name";

/// The end of the line in `out` that begins with `start`: the reason a refusal gives in the
/// system's own words. "" when there is no such line.
std::string reason_after(const std::string& out, const std::string& start) {
  const std::size_t at = out.find("\n" + start);
  if (at == std::string::npos) return "";
  const std::size_t from = at + 1 + start.size();
  return out.substr(from, out.find('\n', from) - from);
}

/// What one run should give: its status, its standard output and standard error, the tree
/// it leaves in the working folder and the requests it made, in order.
struct expected_run {
  int status = 0;
  std::string out{};
  std::string err{};  ///< byte for byte, unless err_holds is set
  /// Where the words are the system's or a library's: a part of the line "album-dl: …"
  /// that standard error holds instead.
  std::optional<std::string> err_holds{};
  tree files{};
  std::vector<std::string> requests{};
};

class album_dl_run : public album_test::service_test {
 protected:
  void SetUp() override { fs::create_directory(work()); }

  void TearDown() override {
    while (!traces_.empty()) traces_.pop_back();
  }

  [[nodiscard]] fs::path work() const { return root() / "work"; }
  [[nodiscard]] tree files() const { return tree_of(work()); }

  /// Runs album-dl in the work folder with `input` on its standard input. The request
  /// log is cleared first, so afterwards it holds this run's requests only. A failing
  /// assertion after the run shows what the run wrote and the requests it made.
  program_result run(std::string input, std::optional<fs::path> trusted = std::nullopt) {
    server_.clear_requests();
    program_run how = launch(work(), std::move(input));
    how.environment["SSL_CERT_FILE"] = trusted.value_or(ca_file()).string();
    program_result result = run_program(how);
    traces_.push_back(std::make_unique<::testing::ScopedTrace>(
        __FILE__, __LINE__, "run " + std::to_string(traces_.size() + 1) + ": " + describe(result)));
    EXPECT_FALSE(result.timed_out);
    return result;
  }

  /// Checks what a run gave and left, and the requests it made, against `want`.
  void expect_run(const program_result& result, const expected_run& want) const {
    EXPECT_EQ(result.status, want.status);
    EXPECT_EQ(result.out, want.out);
    if (want.err_holds) {
      EXPECT_THAT(result.err, StartsWith("album-dl: "));
      EXPECT_THAT(result.err, HasSubstr(*want.err_holds));
    } else {
      EXPECT_EQ(result.err, want.err);
    }
    EXPECT_EQ(tree_difference(want.files, files()), "");
    EXPECT_EQ(requests(), want.requests);
  }

  /// Every request carries the program's user agent and nothing of a browser session,
  /// and all came over one kept-alive connection.
  void expect_plain_requests_over_one_connection() const {
    const std::vector<standin::request_record> log = server_.requests();
    ASSERT_FALSE(log.empty());
    std::set<int> connections;
    for (const standin::request_record& r : log) {
      EXPECT_EQ(r.method, "GET") << r.target;
      EXPECT_EQ(r.header("user-agent"), user_agent) << r.target;
      EXPECT_FALSE(r.has_header("cookie")) << r.target << ": " << r.header("cookie");
      EXPECT_FALSE(r.has_header("referer")) << r.target << ": " << r.header("referer");
      EXPECT_FALSE(r.has_header("authorization")) << r.target;
      connections.insert(r.remote_port);
    }
    EXPECT_EQ(connections.size(), 1u) << "the requests came over more than one connection";
  }

 private:
  std::vector<std::unique_ptr<::testing::ScopedTrace>> traces_;
};

// ---------------------------------------------------------------------------------------
// A whole album over two pages.

class two_page_album : public album_dl_run {
 protected:
  static constexpr std::string_view owner = "张三";
  // 张三 in GBK.
  static constexpr std::string_view owner_gbk = "\xD5\xC5\xC8\xFD";

  /// Two listing pages and the end text: page 0 gzip-encoded inside a callback call,
  /// page 1 deflate-encoded; a profile page in GBK; posts with banned characters, an
  /// empty description, a shared folder, a picture address with a query, a redirected
  /// picture, a gzip-encoded picture and a description holding terminal escapes.
  expected_run serve_two_page_album() {
    // The title holds the owner's name as well, in GBK: "张三的主页".
    serve_profile("<!DOCTYPE html>\n<html><head>\n<meta charset=\"gbk\">\n<title>"s +
                      std::string(owner_gbk) + "\xB5\xC4\xD6\xF7\xD2\xB3</title>\n" +
                      "<meta name=\"keywords\" content=\"" + std::string(owner_gbk) +
                      ",\xCF\xE0\xB2\xE1\"/>\n</head><body></body></html>\n",
                  "text/html; charset=gbk");

    const std::string a = picture_bytes("a");
    const std::string big = picture_bytes("big", 300000);
    const std::string c = picture_bytes("c");
    const std::string d = picture_bytes("d");
    const std::string e = picture_bytes("e");
    const std::string f = picture_bytes("f");
    const std::string g = picture_bytes("g");
    serve_picture("/pics/c-real.jpg", c);
    serve_redirect("/old/c.jpg", base() + "/pics/c-real.jpg");

    const std::string page_0 = listing_json({
        {"晚霞<b>/海边\\?*:|\n第一天",
         {serve_picture("/pics/a.jpg", a),
          serve_picture("/pics/big.png", big, /*bytes_per_second=*/0, "gzip"),
          base() + "/old/c.jpg"}},
        {"", {serve_picture("/pics/d.png", d)}},
        {"旅行", {serve_picture("/pics/e.jpg?w=1", e)}},
    });
    serve_listing(0, "jsonp(" + page_0 + ");", "gzip");
    serve_listing(1,
                  listing_json({
                      {"旅:行", {serve_picture("/pics/f.jpg", f)}},
                      {"\x1b[31m红\x1b[0m", {serve_picture("/pics/g.jpg", g)}},
                  }) + "\n",
                  "deflate");
    serve_end(2);

    const std::string owner_folder(owner);
    const std::string sunset = owner_folder + "/晚霞b海边第一天";
    const std::string travel = owner_folder + "/旅行";
    const std::string red_name = "\x1b[31m红\x1b[0m";
    // Windows refuses "e.jpg?w=1" as a file name, so that picture gets its failure line
    // and is never asked for, and refuses the escapes as a folder name, so the last post
    // takes the fallback folder.
    const std::string red = owner_folder + "/" + (windows_program ? "rename0" : red_name);

    std::vector<std::string> lines = {"晚霞b海边第一天", "", "旅行"};
    if (windows_program) lines.push_back(travel + "/e.jpg?w=1下载失败");
    lines.insert(lines.end(), {"旅行", red_name});
    if (windows_program) {
      lines.push_back("cannot create directory '" + owner_folder + "/" + red_name +
                      "': " + std::string(windows_control));
    }
    lines.push_back("下载完毕");

    tree files = {
        {owner_folder, "/"},
        {sunset, "/"},
        {sunset + "/a.jpg", a},
        {sunset + "/big.png", big},
        {sunset + "/c.jpg", c},
        {owner_folder + "/d.png", d},
        {travel, "/"},
        {travel + "/f.jpg", f},
        {red, "/"},
        {red + "/g.jpg", g},
    };
    if (!windows_program) files[travel + "/e.jpg?w=1"] = e;

    std::vector<std::string> requests = {
        get("/20260401"),  get(listing_target(0)),  get("/pics/a.jpg"), get("/pics/big.png"),
        get("/old/c.jpg"), get("/pics/c-real.jpg"), get("/pics/d.png"),
    };
    if (!windows_program) requests.push_back(get("/pics/e.jpg?w=1"));
    requests.insert(requests.end(), {get(listing_target(1)), get("/pics/f.jpg"), get("/pics/g.jpg"),
                                     get(listing_target(2))});
    return {
        .out = console_lines(lines), .files = std::move(files), .requests = std::move(requests)};
  }
};

TEST_F(two_page_album, stores_every_post_and_ends_at_the_end_text) {
  expect_run(run("20260401\n"), serve_two_page_album());
  expect_plain_requests_over_one_connection();
}

TEST_F(two_page_album, a_second_run_fetches_only_the_missing_picture) {
  expected_run expected = serve_two_page_album();
  ASSERT_EQ(run("20260401\n").status, 0);
  // Windows never stores e.jpg?w=1; there the picture in the fallback folder goes, and the
  // second run must take the same fallback for the refused folder name.
  const std::string missing = windows_program ? "张三/rename0/g.jpg" : "张三/旅行/e.jpg?w=1";
  ASSERT_TRUE(fs::remove(work() / missing));

  expected.requests = windows_program
                          ? std::vector<std::string>{get("/20260401"), get(listing_target(0)),
                                                     get(listing_target(1)), get("/pics/g.jpg"),
                                                     get(listing_target(2))}
                          : std::vector<std::string>{get("/20260401"), get(listing_target(0)),
                                                     get("/pics/e.jpg?w=1"), get(listing_target(1)),
                                                     get(listing_target(2))};
  expect_run(run("20260401\n"), expected);
  expect_plain_requests_over_one_connection();
}

// ---------------------------------------------------------------------------------------
// Where the listing ends.

TEST_F(album_dl_run, end_text_on_the_first_page_makes_only_the_owner_folder) {
  serve_owner("Ann");
  serve_end(0);

  expect_run(run("20260401\n"), {.out = console_lines({"下载完毕"}),
                                 .files = {{"Ann", "/"}},
                                 .requests = {get("/20260401"), get(listing_target(0))}});
}

TEST_F(album_dl_run, stops_after_a_hundred_pages_without_the_end_text) {
  serve_owner("Ann");
  std::vector<std::string> expected_requests = {get("/20260401")};
  for (int page = 0; page <= 100; ++page) {
    serve_listing(page, R"({"code":0,"message":"0","ttl":1,"data":{"items":[]}})");
    if (page < 100) expected_requests.push_back(get(listing_target(page)));
  }

  expect_run(run("20260401\n"),
             {.out = std::string(prompt), .files = {{"Ann", "/"}}, .requests = expected_requests});
}

// ---------------------------------------------------------------------------------------
// Listing bodies that end the run. Pages 0 to 2 hold two posts of two pictures each, which
// all stay on disk; page 3 is the page under test.

struct listing_case {
  std::string name;
  std::optional<std::string> body;  ///< nullopt: the page is not served (a 404 page)
  std::string stderr_part;          ///< "" when stderr must be exactly "album-dl: Invalid Input\n"
};

void PrintTo(const listing_case& c, std::ostream* os) { *os << c.name; }

class refused_listing : public album_dl_run, public ::testing::WithParamInterface<listing_case> {};

TEST_P(refused_listing, ends_the_run_with_the_earlier_pages_complete) {
  const listing_case& c = GetParam();
  serve_owner("Ann");
  tree expected = {{"Ann", "/"}};
  std::vector<std::string> lines;
  std::vector<std::string> expected_requests = {get("/20260401")};
  for (int page = 0; page < 3; ++page) {
    std::vector<post> posts;
    expected_requests.push_back(get(listing_target(page)));
    for (int p = 0; p < 2; ++p) {
      const std::string description = "page " + std::to_string(page) + " post " + std::to_string(p);
      lines.push_back(description);
      expected["Ann/" + description] = "/";
      post item{description, {}};
      for (int i = 0; i < 2; ++i) {
        const std::string name =
            std::to_string(page) + "_" + std::to_string(p) + "_" + std::to_string(i) + ".jpg";
        const std::string bytes = picture_bytes(name, 3000 + 1000 * i);
        item.img_srcs.push_back(serve_picture("/pics/" + name, bytes));
        expected["Ann/" + description + "/" + name] = bytes;
        expected_requests.push_back(get("/pics/" + name));
      }
      posts.push_back(std::move(item));
    }
    serve_listing(page, listing_json(posts));
  }
  if (c.body) serve_listing(3, *c.body);
  serve_end(4);
  expected_requests.push_back(get(listing_target(3)));

  expected_run want{
      .status = 1, .out = console_lines(lines), .files = expected, .requests = expected_requests};
  if (c.stderr_part.empty()) {
    want.err = "album-dl: Invalid Input\n";
  } else {
    want.err_holds = c.stderr_part;
  }
  expect_run(run("20260401\n"), want);
}

INSTANTIATE_TEST_SUITE_P(
    cases, refused_listing,
    ::testing::Values(
        // One case per kind of failure; the parser's own cases are in its unit tables.
        listing_case{"no_brace", "no listing today", ""},
        listing_case{"error_page_404", std::nullopt, ""},
        listing_case{"html_page", "<html><body>busy, try later</body></html>", ""},
        listing_case{"a_cut_record", R"({"code":0,"data":{"items":[{"description":"x")", ""},
        listing_case{"end_text_with_a_line_feed", std::string(end_text) + "\n", "page 3: "},
        listing_case{"no_data", R"({"code":0,"message":"0","ttl":1})", "data"},
        listing_case{"items_an_object", R"({"code":0,"data":{"items":{}}})", "items"},
        listing_case{"items_null_beside_other_members",
                     R"({"code":0,"message":"0","ttl":1,"data":{"items":null,"has_more":0}})",
                     "items"}),
    [](const ::testing::TestParamInfo<listing_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// A malformed post after two good ones: the good ones are stored in full, the run ends at
// the member that cannot be read, and the post after it is never reached.

struct malformed_post_case {
  std::string name;
  std::string third_item;  ///< JSON; "@BASE@" stands for the server's base address
  std::vector<std::string> third_lines;
  tree third_files;
  std::vector<std::string> third_requests;
  std::string stderr_part;
};

void PrintTo(const malformed_post_case& c, std::ostream* os) { *os << c.name; }

class malformed_post : public album_dl_run,
                       public ::testing::WithParamInterface<malformed_post_case> {};

TEST_P(malformed_post, ends_the_run_after_the_posts_before_it) {
  const malformed_post_case& c = GetParam();
  serve_owner("Ann");
  const std::string one = picture_bytes("one");
  const std::string two = picture_bytes("two");
  const std::string three = picture_bytes("three");
  serve_picture("/pics/three.jpg", three);
  std::string third = c.third_item;
  for (std::size_t at = third.find("@BASE@"); at != std::string::npos; at = third.find("@BASE@")) {
    third.replace(at, 6, base());
  }
  serve_listing(0, listing_json_of_items({
                       item_json({"one", {serve_picture("/pics/one.jpg", one)}}, 1),
                       item_json({"two", {serve_picture("/pics/two.jpg", two)}}, 2),
                       third,
                       item_json({"four", {serve_picture("/pics/four.jpg", "4")}}, 4),
                   }));
  serve_end(1);

  const program_result result = run("20260401\n");

  std::vector<std::string> lines = {"one", "two"};
  lines.insert(lines.end(), c.third_lines.begin(), c.third_lines.end());
  expected_run want{.status = 1,
                    .out = console_lines(lines),
                    .err_holds = c.stderr_part,
                    .files = {{"Ann", "/"},
                              {"Ann/one", "/"},
                              {"Ann/one/one.jpg", one},
                              {"Ann/two", "/"},
                              {"Ann/two/two.jpg", two}},
                    .requests = {get("/20260401"), get(listing_target(0)), get("/pics/one.jpg"),
                                 get("/pics/two.jpg")}};
  for (const auto& [path, bytes] : c.third_files) {
    want.files[path] = bytes == "@THREE@" ? three : bytes;
  }
  for (const std::string& target : c.third_requests) want.requests.push_back(get(target));
  expect_run(result, want);
}

INSTANTIATE_TEST_SUITE_P(
    cases, malformed_post,
    ::testing::Values(
        malformed_post_case{"no_pictures",
                            R"({"description":"three"})",
                            {"three"},
                            {{"Ann/three", "/"}},
                            {},
                            "page 0, post 3: no member \"pictures\""},
        malformed_post_case{"item_not_an_object", R"("three")", {}, {}, {}, "object"},
        malformed_post_case{
            "img_src_missing_after_a_good_picture",
            R"({"description":"three","pictures":[{"img_src":"@BASE@/pics/three.jpg"},{"src":"x.jpg"}]})",
            {"three"},
            {{"Ann/three", "/"}, {"Ann/three/three.jpg", "@THREE@"}},
            {"/pics/three.jpg"},
            "page 0, post 3, picture 2: no member \"img_src\""}),
    [](const ::testing::TestParamInfo<malformed_post_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// Pictures that are not stored.

TEST_F(album_dl_run, error_status_pictures_are_not_stored_and_are_asked_for_again) {
  serve_owner("Ann");
  const std::string b = picture_bytes("b");
  const std::string e = picture_bytes("e");
  standin::reply server_error;
  server_error.status = 500;
  server_error.content_type = "text/plain";
  server_error.body = "oops";
  serve("/pics/c.jpg", server_error);
  serve_redirect("/pics/d.jpg", base() + "/pics/gone.jpg");
  // x.jpg, a.jpg and gone.jpg have no route: the server answers 404 "not found".
  serve_listing(
      0, listing_json({
             {"", {base() + "/pics/x.jpg"}},
             {"p",
              {base() + "/pics/a.jpg", serve_picture("/pics/b.jpg", b), base() + "/pics/c.jpg",
               base() + "/pics/d.jpg", serve_picture("/pics/e.jpg", e)}},
         }));
  serve_end(1);

  expect_run(
      run("20260401\n"),
      {.out = console_lines({"", "Ann//x.jpg下载失败", "p", "Ann/p/a.jpg下载失败",
                             "Ann/p/c.jpg下载失败", "Ann/p/d.jpg下载失败", "下载完毕"}),
       .files = {{"Ann", "/"}, {"Ann/p", "/"}, {"Ann/p/b.jpg", b}, {"Ann/p/e.jpg", e}},
       .requests = {get("/20260401"), get(listing_target(0)), get("/pics/x.jpg"),
                    get("/pics/a.jpg"), get("/pics/b.jpg"), get("/pics/c.jpg"), get("/pics/d.jpg"),
                    get("/pics/gone.jpg"), get("/pics/e.jpg"), get(listing_target(1))}});

  const std::string a = picture_bytes("a");
  serve_picture("/pics/a.jpg", a);

  expect_run(run("20260401\n"),
             {.out = console_lines({"", "Ann//x.jpg下载失败", "p", "Ann/p/c.jpg下载失败",
                                    "Ann/p/d.jpg下载失败", "下载完毕"}),
              .files = {{"Ann", "/"},
                        {"Ann/p", "/"},
                        {"Ann/p/a.jpg", a},
                        {"Ann/p/b.jpg", b},
                        {"Ann/p/e.jpg", e}},
              .requests = {get("/20260401"), get(listing_target(0)), get("/pics/x.jpg"),
                           get("/pics/a.jpg"), get("/pics/c.jpg"), get("/pics/d.jpg"),
                           get("/pics/gone.jpg"), get(listing_target(1))}});
}

TEST_F(album_dl_run, entries_at_picture_paths_are_neither_requested_nor_replaced) {
  serve_owner("Ann");
  fs::create_directories(work() / "Ann/p/folder.jpg");
  write_file(work() / "Ann/p/old.jpg", "old bytes");
  // An empty file is what an interrupted write of another program may leave.
  write_file(work() / "Ann/p/short.jpg", "");
  std::vector<std::string> names = {"folder.jpg", "old.jpg", "short.jpg"};
  // Windows has no dangling POSIX link, and Wine's file calls follow links, so to the exe
  // under Wine one is no entry at all (an NTFS link is an entry to GetFileAttributesW).
  if (!windows_program) {
    fs::create_symlink("nowhere", work() / "Ann/p/link.jpg");
    names.push_back("link.jpg");
  }
  const tree before = files();
  const std::string fresh = picture_bytes("fresh");
  std::vector<std::string> addresses;
  for (const std::string& name : names) {
    addresses.push_back(serve_picture("/pics/" + name, "new bytes"));
  }
  // An address that ends in a slash names the post folder itself.
  addresses.push_back(serve_picture("/pics/", "new bytes"));
  addresses.push_back(serve_picture("/pics/fresh.jpg", fresh));
  serve_listing(0, listing_json({{"p", addresses}}));
  serve_end(1);

  tree expected = before;
  expected["Ann/p/fresh.jpg"] = fresh;
  expect_run(run("20260401\n"), {.out = console_lines({"p", "下载完毕"}),
                                 .files = expected,
                                 .requests = {get("/20260401"), get(listing_target(0)),
                                              get("/pics/fresh.jpg"), get(listing_target(1))}});
}

// A post's first picture is tested together with its folder; it must fare exactly as any
// later picture of the same name would.
TEST_F(album_dl_run, a_posts_first_picture_is_left_alone_or_fetched_as_any_other) {
  serve_owner("Ann");
  fs::create_directories(work() / "Ann/kept");
  write_file(work() / "Ann/kept/k1.jpg", "kept bytes");
  const std::string a = picture_bytes("a"), k2 = picture_bytes("k2"), b = picture_bytes("b");
  serve_listing(
      0,
      listing_json({
          // new folder: the first picture is fetched, a later one of its name is present
          {"new",
           {serve_picture("/pics/a.jpg", a), serve_picture("/alt/a.jpg", "other"),
            serve_picture("/pics/", "folder"), serve_picture("/pics/.", "dot")}},
          // complete first picture: its folder is used as it is
          {"kept", {serve_picture("/pics/k1.jpg", "new bytes"), serve_picture("/pics/k2.jpg", k2)}},
          // a first picture that names the new folder itself
          {"dot-first", {serve_picture("/pics/.", "dot"), serve_picture("/pics/b.jpg", b)}},
      }));
  serve_end(1);

  expect_run(run("20260401\n"),
             {.out = console_lines({"new", "kept", "dot-first", "下载完毕"}),
              .files = {{"Ann", "/"},
                        {"Ann/new", "/"},
                        {"Ann/new/a.jpg", a},
                        {"Ann/kept", "/"},
                        {"Ann/kept/k1.jpg", "kept bytes"},
                        {"Ann/kept/k2.jpg", k2},
                        {"Ann/dot-first", "/"},
                        {"Ann/dot-first/b.jpg", b}},
              .requests = {get("/20260401"), get(listing_target(0)), get("/pics/a.jpg"),
                           get("/pics/k2.jpg"), get("/pics/b.jpg"), get(listing_target(1))}});
}

// ---------------------------------------------------------------------------------------
// Names from the service that cannot be used as they are.

// A NUL would cut a path short at the system call, so that "c\0d" could pass for the folder
// "c" and "ok.jpg\0.png" for the file "ok.jpg"; both exist here when those names come.
TEST_F(album_dl_run, nul_characters_take_the_fallback_folder_or_fail_the_picture) {
  serve_owner("Ann");
  const std::string ok = picture_bytes("ok");
  const std::string n = picture_bytes("n");
  serve_picture("/pics/x\\y.jpg", "backslash");
  serve_listing(0, listing_json({
                       {"c",
                        {base() + "/pics/x\0y.jpg"s, base() + "/pics/x\\y.jpg",
                         serve_picture("/pics/ok.jpg", ok), base() + "/pics/ok.jpg\0.png"s}},
                       {"c\0d"s, {serve_picture("/pics/n.jpg", n)}},
                   }));
  serve_end(1);

  const program_result result = run("20260401\n");

  // The refusal's wording is the program's own; it names the refused path, NUL and all. It
  // is the line after the post's line "c\0d".
  const std::string refusal = reason_after(result.out, "c\0d\n"s);
  EXPECT_THAT(refusal, StartsWith("cannot create directory 'Ann/c\0d'"s));
  expect_run(result,
             {.out = console_lines({"c", "Ann/c/x\0y.jpg下载失败"s, "Ann/c/x\\y.jpg下载失败",
                                    "Ann/c/ok.jpg\0.png下载失败"s, "c\0d"s, refusal, "下载完毕"}),
              .files = {{"Ann", "/"},
                        {"Ann/c", "/"},
                        {"Ann/c/ok.jpg", ok},
                        {"Ann/rename0", "/"},
                        {"Ann/rename0/n.jpg", n}},
              .requests = {get("/20260401"), get(listing_target(0)), get("/pics/ok.jpg"),
                           get("/pics/n.jpg"), get(listing_target(1))}});
}

TEST_F(album_dl_run, a_nul_inside_a_picture_address_is_requested_encoded_not_cut) {
  serve_owner("Ann");
  const std::string ok = picture_bytes("ok");
  const std::string b = picture_bytes("b");
  serve_picture("/wrong", "the wrong picture");
  serve_picture("/wrong%00/b.jpg", b);
  serve_listing(
      0, listing_json({{"p", {serve_picture("/pics/ok.jpg", ok), base() + "/wrong\0/b.jpg"s}}}));
  serve_end(1);

  // The address cut at its NUL would name another picture, stored as b.jpg for good.
  expect_run(run("20260401\n"),
             {.out = console_lines({"p", "下载完毕"}),
              .files = {{"Ann", "/"}, {"Ann/p", "/"}, {"Ann/p/ok.jpg", ok}, {"Ann/p/b.jpg", b}},
              .requests = {get("/20260401"), get(listing_target(0)), get("/pics/ok.jpg"),
                           get("/wrong%00/b.jpg"), get(listing_target(1))}});
}

TEST_F(album_dl_run, refused_folder_names_take_fallbacks_counted_per_page) {
  serve_owner("Ann");
  const std::string long_x(300, 'x');
  // Linux limits a name to 255 bytes, so 100 characters of 3 bytes are too many. Windows
  // counts UTF-16 units and takes them; Wine, which keeps names in UTF-8 on the Linux file
  // system, cuts any longer in bytes to 255 bytes and makes that folder, so it cannot show
  // a name too long in characters. Under Wine the second long name is ASCII.
  std::string long_y;
  if (windows_program) {
    long_y.assign(270, 'y');
  } else {
    for (int i = 0; i < 100; ++i) long_y += "长";
  }
  const std::string long_z(256, 'z');
  const std::string x = picture_bytes("x");
  const std::string ok = picture_bytes("ok");
  const std::string y = picture_bytes("y");
  const std::string z = picture_bytes("z");
  serve_listing(0, listing_json({
                       {long_x, {serve_picture("/pics/x.jpg", x)}},
                       {"ok", {serve_picture("/pics/ok.jpg", ok)}},
                       {long_y, {serve_picture("/pics/y.jpg", y)}},
                   }));
  serve_listing(1, listing_json({{long_z, {serve_picture("/pics/z.jpg", z)}}}));
  serve_end(2);
  // The reason is the system's description of its error. Linux says "File name too long";
  // Windows words it otherwise (Wine: "File not found"), and the line is compared up to
  // its reason there.
  const auto expected_out = [&](const program_result& result) {
    const auto refusal = [&](const std::string& dir_name) {
      const std::string start = "cannot create directory 'Ann/" + dir_name + "': ";
      if (!windows_program) return start + "File name too long";
      const std::string reason = reason_after(result.out, start);
      EXPECT_NE(reason, "") << "no refusal line with a reason for " << dir_name;
      return start + reason;
    };
    return console_lines({long_x, refusal(long_x), "ok", long_y, refusal(long_y), long_z,
                          refusal(long_z), "下载完毕"});
  };
  const tree expected_files = {
      {"Ann", "/"},    {"Ann/rename0", "/"},  {"Ann/rename0/x.jpg", x}, {"Ann/rename0/z.jpg", z},
      {"Ann/ok", "/"}, {"Ann/ok/ok.jpg", ok}, {"Ann/rename1", "/"},     {"Ann/rename1/y.jpg", y}};

  const program_result first = run("20260401\n");
  expect_run(first, {.out = expected_out(first),
                     .files = expected_files,
                     .requests = {get("/20260401"), get(listing_target(0)), get("/pics/x.jpg"),
                                  get("/pics/ok.jpg"), get("/pics/y.jpg"), get(listing_target(1)),
                                  get("/pics/z.jpg"), get(listing_target(2))}});

  const program_result second = run("20260401\n");
  expect_run(second, {.out = expected_out(second),
                      .files = expected_files,
                      .requests = {get("/20260401"), get(listing_target(0)), get(listing_target(1)),
                                   get(listing_target(2))}});
}

TEST_F(album_dl_run, descriptions_name_post_folders_as_cleaned) {
  serve_owner("Ann");
  struct folder_case {
    std::string description;
    std::string line;    ///< the cleaned description, as printed
    std::string folder;  ///< the folder the post's picture lands in
    /// Why Windows refuses the folder's name, so that the post takes the next renameN
    /// there; empty where Windows takes it.
    std::string_view windows_refusal = {};
  };
  const std::vector<folder_case> cases = {
      {"..", "..", "Ann"},
      {".", ".", "Ann"},
      {"<>|", "", "Ann"},
      {" lead and trail . ", " lead and trail . ", "Ann/ lead and trail . ", windows_trailing},
      {"tab\there", "tab\there", "Ann/tab\there", windows_control},
      {"a \"quote\"", "a \"quote\"", "Ann/a \"quote\"", windows_forbidden},
      {"cr\rhere", "cr\rhere", "Ann/cr\rhere", windows_control},
      {"全角：？＊", "全角：？＊", "Ann/全角：？＊"},
      {"a\n\nb\\c", "abc", "Ann/abc"},
  };
  std::vector<post> posts;
  std::vector<std::string> lines;
  tree expected = {{"Ann", "/"}};
  std::vector<std::string> requests = {get("/20260401"), get(listing_target(0))};
  int rename = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string bytes = picture_bytes("picture " + std::to_string(i));
    const std::string file = "p" + std::to_string(i) + ".jpg";
    posts.push_back({cases[i].description, {serve_picture("/pics/" + file, bytes)}});
    requests.push_back(get("/pics/" + file));
    lines.push_back(cases[i].line);
    std::string folder = cases[i].folder;
    if (windows_program && !cases[i].windows_refusal.empty()) {
      lines.push_back("cannot create directory '" + folder +
                      "': " + std::string(cases[i].windows_refusal));
      folder = "Ann/rename" + std::to_string(rename++);
    }
    if (folder != "Ann") expected[folder] = "/";
    expected[folder + "/" + file] = bytes;
  }
  // A failure line shows the folder's path as the post named it.
  posts.push_back({".", {base() + "/pics/missing.jpg"}});
  lines.push_back(".");
  lines.push_back("Ann/./missing.jpg下载失败");
  lines.push_back("下载完毕");
  serve_listing(0, listing_json(posts));
  serve_end(1);

  requests.insert(requests.end(), {get("/pics/missing.jpg"), get(listing_target(1))});

  expect_run(run("20260401\n"),
             {.out = console_lines(lines), .files = expected, .requests = requests});
}

struct owner_case {
  std::string name;
  std::string content_type;
  std::string profile;
  std::string owner;  ///< "" when no owner folder can be made and the run fails
  /// Why Windows cannot take `owner` as a folder name, so that the run fails there; empty
  /// where it can.
  std::string_view windows_refusal = {};
};

void PrintTo(const owner_case& c, std::ostream* os) { *os << c.name; }

class owner_name : public album_dl_run, public ::testing::WithParamInterface<owner_case> {};

TEST_P(owner_name, names_the_owner_folder_or_ends_the_run) {
  const owner_case& c = GetParam();
  serve_profile(c.profile, c.content_type);
  serve_end(0);

  const bool refused_by_windows = windows_program && !c.windows_refusal.empty();
  if (c.owner.empty() || refused_by_windows) {
    expected_run want{.status = 1, .out = std::string(prompt), .requests = {get("/20260401")}};
    if (refused_by_windows) {
      want.err = "album-dl: cannot use the owner name '" + c.owner +
                 "' as a folder in the working folder: " + std::string(c.windows_refusal) + "\n";
    } else {
      want.err_holds = "";
    }
    expect_run(run("20260401\n"), want);
  } else {
    expect_run(run("20260401\n"), {.out = console_lines({"下载完毕"}),
                                   .files = {{c.owner, "/"}},
                                   .requests = {get("/20260401"), get(listing_target(0))}});
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, owner_name,
    ::testing::Values(
        owner_case{"first_of_a_list", "text/html; charset=utf-8", profile_html("alpha,beta,gamma"),
                   "alpha"},
        owner_case{"no_comma", "text/html; charset=UTF-8", profile_html("alpha"), "alpha"},
        owner_case{"spaces_and_references_kept", "text/html", profile_html(" a &amp; b ,c"),
                   " a &amp; b ", windows_trailing},
        owner_case{"quote_inside", "text/html", profile_html("al\"pha,beta"), "al\"pha",
                   windows_forbidden},
        owner_case{"utf8_without_charset", "text/html", profile_html("Zoë,x"), "Zoë"},
        owner_case{
            "tag_over_a_line_feed_passed_over", "text/html",
            "<meta name=\"keywords\" content=\"wrong,\nstill\"/>\n" + profile_html("right,x"),
            "right"},
        owner_case{"single_full_stop", "text/html", profile_html(".,x"), ""},
        owner_case{"two_full_stops", "text/html", profile_html("..,x"), ""},
        // A folder whose name begins with a full stop is where programs keep settings.
        owner_case{"leading_full_stop", "text/html", profile_html(".ssh,x"), ""},
        owner_case{"empty", "text/html", profile_html(",x"), ""},
        owner_case{"slash", "text/html", profile_html("a/b,x"), ""},
        owner_case{"backslash", "text/html", profile_html("a\\b,x"), ""},
        owner_case{"no_keywords_tag", "text/html", "<html><head></head></html>\n", ""}),
    [](const ::testing::TestParamInfo<owner_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// A hostile or broken service.

struct not_whole_case {
  std::string name;
  standin::reply reply;
};

void PrintTo(const not_whole_case& c, std::ostream* os) { *os << c.name; }

standin::reply picture_reply(int status, std::string body, std::string encoding = "") {
  standin::reply r;
  r.status = status;
  r.content_type = "image/jpeg";
  r.body = std::move(body);
  r.content_encoding = std::move(encoding);
  return r;
}

standin::reply picture_bomb(std::string encoding) {
  standin::reply r;
  r.content_type = "image/jpeg";
  r.content_encoding = std::move(encoding);
  // One byte over the picture limit of 1 GiB, a few MiB on the wire at most.
  r.generated = standin::zero_bytes((std::uint64_t{1} << 30) + 1);
  return r;
}

class not_a_whole_picture : public album_dl_run,
                            public ::testing::WithParamInterface<not_whole_case> {};

TEST_P(not_a_whole_picture, gets_the_failure_line_is_not_stored_and_is_asked_for_again) {
  serve_owner("Ann");
  const std::string a = picture_bytes("a");
  const std::string c = picture_bytes("c");
  serve("/pics/b.jpg", GetParam().reply);
  serve_listing(0, listing_json({{"p",
                                  {serve_picture("/pics/a.jpg", a), base() + "/pics/b.jpg",
                                   serve_picture("/pics/c.jpg", c)}}}));
  serve_end(1);

  expect_run(run("20260401\n"),
             {.out = console_lines({"p", "Ann/p/b.jpg下载失败", "下载完毕"}),
              .files = {{"Ann", "/"}, {"Ann/p", "/"}, {"Ann/p/a.jpg", a}, {"Ann/p/c.jpg", c}},
              .requests = {get("/20260401"), get(listing_target(0)), get("/pics/a.jpg"),
                           get("/pics/b.jpg"), get("/pics/c.jpg"), get(listing_target(1))}});

  const std::string b = picture_bytes("b");
  serve_picture("/pics/b.jpg", b);

  expect_run(run("20260401\n"), {.out = console_lines({"p", "下载完毕"}),
                                 .files = {{"Ann", "/"},
                                           {"Ann/p", "/"},
                                           {"Ann/p/a.jpg", a},
                                           {"Ann/p/b.jpg", b},
                                           {"Ann/p/c.jpg", c}},
                                 .requests = {get("/20260401"), get(listing_target(0)),
                                              get("/pics/b.jpg"), get(listing_target(1))}});
}

INSTANTIATE_TEST_SUITE_P(
    cases, not_a_whole_picture,
    ::testing::Values(not_whole_case{"no_content_204", picture_reply(204, "")},
                      not_whole_case{"partial_content_206", picture_reply(206, "first")},
                      not_whole_case{"gzip_bomb_over_1_gib", picture_bomb("gzip")},
                      not_whole_case{"br_bomb_over_1_gib", picture_bomb("br")},
                      not_whole_case{"zstd_bomb_over_1_gib", picture_bomb("zstd")}),
    [](const ::testing::TestParamInfo<not_whole_case>& info) { return info.param.name; });

TEST_F(album_dl_run, a_listing_page_over_16_mib_ends_the_run_saying_it_was_too_large) {
  serve_owner("Ann");
  const std::string a = picture_bytes("a");
  serve_listing(0, listing_json({{"p", {serve_picture("/pics/a.jpg", a)}}}));
  standin::reply bomb;
  bomb.content_type = "application/json; charset=utf-8";
  bomb.content_encoding = "gzip";
  bomb.generated = standin::listing_of_ff_bytes((std::uint64_t{16} << 20) + 1);
  serve(listing_target(1), bomb);

  expect_run(run("20260401\n"), {.status = 1,
                                 .out = console_lines({"p"}),
                                 .err = "album-dl: cannot fetch " + base() + listing_target(1) +
                                        ": the page is larger than 16 MiB\n",
                                 .files = {{"Ann", "/"}, {"Ann/p", "/"}, {"Ann/p/a.jpg", a}},
                                 .requests = {get("/20260401"), get(listing_target(0)),
                                              get("/pics/a.jpg"), get(listing_target(1))}});
}

TEST_F(album_dl_run, a_lone_surrogate_and_a_space_in_an_address_do_not_block_the_album) {
  serve_owner("Ann");
  const std::string a = picture_bytes("a");
  const std::string b = picture_bytes("b");
  serve_picture("/pics/my%20a.jpg", a);
  serve_listing(
      0, standin::listing_with_raw_description(R"(cut \ud800 here)", {base() + "/pics/my a.jpg"}));
  serve_listing(1, listing_json({{"q", {serve_picture("/pics/b.jpg", b)}}}));
  serve_end(2);

  expect_run(run("20260401\n"),
             {.out = console_lines({"cut \uFFFD here", "q", "下载完毕"}),
              .files = {{"Ann", "/"},
                        {"Ann/cut \uFFFD here", "/"},
                        {"Ann/cut \uFFFD here/my a.jpg", a},
                        {"Ann/q", "/"},
                        {"Ann/q/b.jpg", b}},
              .requests = {get("/20260401"), get(listing_target(0)), get("/pics/my%20a.jpg"),
                           get(listing_target(1)), get("/pics/b.jpg"), get(listing_target(2))}});
}

// ---------------------------------------------------------------------------------------
// Addresses and transport.

TEST_F(album_dl_run, http_picture_addresses_are_requested_over_https) {
  serve_owner("Ann");
  const std::string h = picture_bytes("h");
  const std::string i = picture_bytes("i");
  serve_picture("/pics/h.jpg", h);
  serve_picture("/pics/i.jpg", i);
  const std::string plain = "http://127.0.0.1:" + std::to_string(server_.port());
  const std::string shouting = "HTTP://127.0.0.1:" + std::to_string(server_.port());
  serve_listing(0, listing_json({{"p", {plain + "/pics/h.jpg", shouting + "/pics/i.jpg"}}}));
  serve_end(1);

  expect_run(run("20260401\n"),
             {.out = console_lines({"p", "下载完毕"}),
              .files = {{"Ann", "/"}, {"Ann/p", "/"}, {"Ann/p/h.jpg", h}, {"Ann/p/i.jpg", i}},
              .requests = {get("/20260401"), get(listing_target(0)), get("/pics/h.jpg"),
                           get("/pics/i.jpg"), get(listing_target(1))}});
}

// Only the UID's own addresses go out as built: a picture address and a redirect's target
// are read as any client reads them, their dot segments resolved.
TEST_F(album_dl_run, picture_and_redirect_addresses_lose_their_dot_segments_as_before) {
  serve_owner("Ann");
  const std::string h = picture_bytes("h");
  const std::string i = picture_bytes("i");
  serve_picture("/pics/h.jpg", h);
  serve_picture("/pics/i.jpg", i);
  serve_redirect("/pics/r.jpg", "/x/../pics/./i.jpg");
  serve_listing(0, listing_json({{"p", {base() + "/a/../pics/./h.jpg", base() + "/pics/r.jpg"}}}));
  serve_end(1);

  expect_run(run("20260401\n"),
             {.out = console_lines({"p", "下载完毕"}),
              .files = {{"Ann", "/"}, {"Ann/p", "/"}, {"Ann/p/h.jpg", h}, {"Ann/p/r.jpg", i}},
              .requests = {get("/20260401"), get(listing_target(0)), get("/pics/h.jpg"),
                           get("/pics/r.jpg"), get("/pics/i.jpg"), get(listing_target(1))}});
}

TEST_F(album_dl_run, a_redirect_to_http_ends_the_run) {
  serve_owner("Ann");
  serve_picture("/pics/real.jpg", picture_bytes("real"));
  serve_redirect("/pics/r.jpg",
                 "http://127.0.0.1:" + std::to_string(server_.port()) + "/pics/real.jpg");
  serve_listing(0, listing_json({{"p", {base() + "/pics/r.jpg"}}}));
  serve_end(1);

  expect_run(run("20260401\n"),
             {.status = 1,
              .out = console_lines({"p"}),
              .err_holds = base() + "/pics/r.jpg",
              .files = {{"Ann", "/"}, {"Ann/p", "/"}},
              .requests = {get("/20260401"), get(listing_target(0)), get("/pics/r.jpg")}});
}

// Each leg of a loop is a request of its own; the twenty-first redirect is not followed,
// and nothing is asked for after it.
TEST_F(album_dl_run, a_picture_that_redirects_in_a_loop_ends_the_run_after_20_redirects) {
  serve_owner("Ann");
  const std::string a = picture_bytes("a");
  serve_redirect("/pics/loop-a.jpg", base() + "/pics/loop-b.jpg");
  serve_redirect("/pics/loop-b.jpg", "/pics/loop-a.jpg");
  serve_listing(0, listing_json({{"p",
                                  {serve_picture("/pics/a.jpg", a), base() + "/pics/loop-a.jpg",
                                   serve_picture("/pics/c.jpg", picture_bytes("c"))}}}));
  serve_end(1);

  expected_run want{.status = 1,
                    .out = console_lines({"p"}),
                    .err = "album-dl: cannot fetch " + base() +
                           "/pics/loop-a.jpg: more than 20 redirects, the last to " + base() +
                           "/pics/loop-b.jpg\n",
                    .files = {{"Ann", "/"}, {"Ann/p", "/"}, {"Ann/p/a.jpg", a}},
                    .requests = {get("/20260401"), get(listing_target(0)), get("/pics/a.jpg")}};
  for (int leg = 0; leg < 21; ++leg) {
    want.requests.push_back(get(leg % 2 == 0 ? "/pics/loop-a.jpg" : "/pics/loop-b.jpg"));
  }
  expect_run(run("20260401\n"), want);
}

TEST_F(album_dl_run, a_server_signed_by_an_untrusted_authority_is_refused) {
  serve_owner("Ann");
  serve_end(0);
  standin::server stranger;
  const fs::path stranger_ca = ca_file().parent_path() / "stranger-ca.pem";
  stranger.write_ca_file(stranger_ca);

  expect_run(run("20260401\n", stranger_ca),
             {.status = 1, .out = std::string(prompt), .err_holds = base() + "/20260401"});
}

// ---------------------------------------------------------------------------------------
// The typed line.

TEST_F(album_dl_run, end_of_input_at_the_prompt_ends_the_run_before_any_request) {
  serve_owner("Ann");
  serve_end(0);

  expect_run(run(""), {.status = 1, .out = std::string(prompt), .err_holds = ""});
}

struct uid_case {
  std::string name;
  std::string input;
  std::string encoded;  ///< the UID as it stands in both addresses
};

void PrintTo(const uid_case& c, std::ostream* os) { *os << c.name; }

class typed_uid : public album_dl_run, public ::testing::WithParamInterface<uid_case> {};

TEST_P(typed_uid, goes_into_both_addresses) {
  const uid_case& c = GetParam();
  serve_owner("Ann", c.encoded);
  serve_end(0, c.encoded);

  expect_run(run(c.input), {.out = console_lines({"下载完毕"}),
                            .files = {{"Ann", "/"}},
                            .requests = {get("/" + c.encoded), get(listing_target(0, c.encoded))}});
}

INSTANTIATE_TEST_SUITE_P(
    cases, typed_uid,
    ::testing::Values(uid_case{"line_feed", "1234\n", "1234"},
                      uid_case{"carriage_return_and_line_feed", "1234\r\n", "1234"},
                      uid_case{"no_line_end", "1234", "1234"},
                      uid_case{"only_the_first_line", "1234\n5678\n", "1234"},
                      uid_case{"trailing_space_kept", "1234 \n", "1234%20"},
                      uid_case{"leading_space_kept", " 1234\n", "%201234"},
                      uid_case{"carriage_return_kept_before_crlf", "1234\r\r\n", "1234%0D"},
                      uid_case{"empty_line", "\n", ""},
                      uid_case{"unreserved_characters", "a-b.c_d~E\n", "a-b.c_d~E"},
                      uid_case{"non_ascii", "张三\n", "%E5%BC%A0%E4%B8%89"},
                      uid_case{"address_characters", "1&page_num=7#x/?\n",
                               "1%26page_num%3D7%23x%2F%3F"},
                      // Dot segments are asked for as typed, not taken away.
                      uid_case{"a_single_dot", ".\n", "."}, uid_case{"two_dots", "..\n", ".."},
                      uid_case{"dot_segments", "1/../2\n", "1%2F..%2F2"},
                      uid_case{"escaped_dots", "%2e%2e\n", "%252e%252e"},
                      uid_case{"query_and_fragment", "a?b#c\n", "a%3Fb%23c"},
                      uid_case{"user_information", "@host\n", "%40host"},
                      uid_case{"nul",
                               std::string("1\0"
                                           "2\n",
                                           4),
                               "1%002"},
                      uid_case{"invalid_utf8", "\xff\xfe\n", "%FF%FE"}),
    [](const ::testing::TestParamInfo<uid_case>& info) { return info.param.name; });

}  // namespace
