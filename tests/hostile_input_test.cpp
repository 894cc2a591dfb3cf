// Texts a hostile or broken service may send: owner names that would plant files where
// programs look, lone surrogate escapes, and picture addresses that libcurl would refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "service/picture_address.h"
#include "service/service_pages.h"
#include "service/text_decode.h"
#include "store/album_store.h"
#include "temp_folder.h"

namespace {

using tree_t = std::map<std::string, std::string>;

TEST(owner_folder, a_name_beginning_with_a_full_stop_is_refused_and_nothing_is_made) {
  temp_folder folder;
  working_folder cwd(folder.path());
  // Settings a program already keeps here must stay as they are.
  std::filesystem::create_directory(".ssh");
  write_file(".ssh/known_hosts", "keep");
  const tree_t before = tree_of(folder.path());

  struct case_ {
    std::string_view name;
    std::string want;
  };
  const std::string prefix = "cannot use the owner name '";
  const std::string dot =
      "' as a folder in the working folder: a name beginning with \".\" "
      "is where programs keep settings";
  const case_ cases[] = {
      {".ssh", prefix + ".ssh" + dot},
      {".config", prefix + ".config" + dot},
      {".hidden owner", prefix + ".hidden owner" + dot},
      {"...", prefix + "..." + dot},
      {".", prefix + "." +
                "' as a folder in the working folder: it names the working folder or the one "
                "above it"},
      {"..", prefix + ".." +
                 "' as a folder in the working folder: it names the working folder or the one "
                 "above it"},
      {"", prefix + "' as a folder in the working folder: the name is empty"},
      {"a/b", prefix + "a/b' as a folder in the working folder: the name holds \"/\", \"\\\" "
                       "or NUL"},
  };
  for (const case_& c : cases) {
    EXPECT_FALSE(store::is_usable_owner_name(c.name)) << c.name;
    try {
      store::open_owner_folder(c.name);
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const album_error& error) {
      EXPECT_EQ(c.want, error.what()) << c.name;
    }
  }
  EXPECT_EQ(before, tree_of(folder.path()));

  // A full stop anywhere else is an ordinary character.
  for (const std::string_view name : {"a.b", "Marta.", " .ssh", "a..b"}) {
    EXPECT_TRUE(store::is_usable_owner_name(name)) << name;
    store::open_owner_folder(name);
  }
  EXPECT_EQ(before.size() + 4, tree_of(folder.path()).size());
}

// The replacement character's escape, for readable cases.
constexpr std::string_view fffd = "\\uFFFD";

TEST(repair_lone_surrogates, replaces_only_escapes_that_are_no_half_of_a_pair) {
  struct case_ {
    std::string in, want;
  };
  const std::string f(fffd);
  const case_ cases[] = {
      {R"({"d":"a\ud800b"})", R"({"d":"a)" + f + R"(b"})"},
      {R"({"d":"\uDC00"})", R"({"d":")" + f + R"("})"},
      {R"({"d":"\udbff"})", R"({"d":")" + f + R"("})"},
      // Pairs stay, in either case of hex.
      {R"({"d":"\ud834\udd1e"})", R"({"d":"\ud834\udd1e"})"},
      {R"({"d":"\uD83D\uDE00x"})", R"({"d":"\uD83D\uDE00x"})"},
      // A low before a high is two lone halves.
      {R"({"d":"\udd1e\ud834"})", R"({"d":")" + f + f + R"("})"},
      // A high followed by another escape: the high alone is replaced, and the next
      // escape is judged on its own, here the high of a pair.
      {R"({"d":"\ud800\ud834\udd1e"})", R"({"d":")" + f + R"(\ud834\udd1e"})"},
      {R"({"d":"\ud800\n"})", R"({"d":")" + f + R"(\n"})"},
      {R"({"d":"\ud800\u0041"})", R"({"d":")" + f + R"(\u0041"})"},
      {R"({"d":"\ud800\\udc00"})", R"({"d":")" + f + R"(\\udc00"})"},
      // An escaped backslash makes the "u" a plain letter.
      {R"({"d":"\\ud800"})", R"({"d":"\\ud800"})"},
      {R"({"d":"\\\ud800"})", R"({"d":"\\)" + f + R"("})"},
      // An escaped quote does not end the string.
      {R"({"d":"\"\ud800"})", R"({"d":"\")" + f + R"("})"},
      // Keys are strings too; other escapes and text outside strings stay.
      {R"({"\udfaa":0})", R"({")" + f + R"(":0})"},
      {R"({"d":"\u00e9\t\/"})", R"({"d":"\u00e9\t\/"})"},
      {R"(cb({"d":1}) \ud800)", R"(cb({"d":1}) \ud800)"},
      // Escapes that are cut short are left for the parser to refuse.
      {R"({"d":"\ud800\udc"})", R"({"d":")" + f + R"(\udc"})"},
      {R"({"d":"\ud8"})", R"({"d":"\ud8"})"},
      {R"({"d":"\ud800)", R"({"d":")" + f},
      {R"({"d":"\)", R"({"d":"\)"},
      {"", ""},
  };
  for (const case_& c : cases) {
    EXPECT_EQ(c.want, service::repair_lone_surrogates(c.in)) << c.in;
  }
}

TEST(repair_lone_surrogates, makes_nlohmann_read_a_lone_half_as_the_replacement_character) {
  const nlohmann::json value =
      nlohmann::json::parse(service::repair_lone_surrogates(R"({"d":"a\ud800b"})"));
  EXPECT_EQ(
      "a\xEF\xBF\xBD"
      "b",
      value["d"].get<std::string>());
  const nlohmann::json pair =
      nlohmann::json::parse(service::repair_lone_surrogates(R"({"d":"\ud834\udd1e"})"));
  EXPECT_EQ("\xF0\x9D\x84\x9E", pair["d"].get<std::string>());
}

TEST(repair_lone_surrogates, leaves_invalid_json_invalid) {
  for (const std::string_view text :
       {R"({"d":"\ud800\u12"})", R"({"d":"\ud800\x"})", R"({"d":"\ud8"})", R"({"d":"\ud800)",
        "{\"d\":\"\\ud800\x01\"}", R"({"d":\ud800})", R"({"d":"\ud800"} x)",
        R"({"d":"a" "\ud800"})", R"(["\ud800"])"}) {
    const std::string repaired = service::repair_lone_surrogates(text);
    const nlohmann::json value = nlohmann::json::parse(repaired, nullptr, false);
    EXPECT_TRUE(value.is_discarded() || !value.is_object()) << text;
  }
}

TEST(loads_jsonp, reads_a_lone_surrogate_in_a_description_as_the_replacement_character) {
  const service::listing_record record =
      service::loads_jsonp(R"(jsonp({"data":{"items":[{"description":"cut \ud83d","pictures":[]},)"
                           R"({"description":"\ud83d\ude00 whole","pictures":[]}]}});)");
  const std::vector<service::post_item> items = service::listing_items(record, 0);
  ASSERT_EQ(2u, items.size());
  EXPECT_EQ("cut \xEF\xBF\xBD", items[0].description());
  EXPECT_EQ("\xF0\x9F\x98\x80 whole", items[1].description());
  // Anything else wrong with the grammar still refuses the page.
  EXPECT_THROW((void)service::loads_jsonp(R"({"d":"\ud800\x"})"), album_error);
}

TEST(request_address, encodes_spaces_controls_and_other_bytes_in_path_and_query_only) {
  struct case_ {
    std::string_view in, want;
  };
  const case_ cases[] = {
      {"https://127.0.0.1:8443/pics/a b.jpg", "https://127.0.0.1:8443/pics/a%20b.jpg"},
      {"https://127.0.0.1/pics/a.jpg?w=1 2&t=\t", "https://127.0.0.1/pics/a.jpg?w=1%202&t=%09"},
      {"https://127.0.0.1/p/\x7F\x01.jpg", "https://127.0.0.1/p/%7F%01.jpg"},
      {"https://127.0.0.1/p/\xE5\xBC\xA0.jpg", "https://127.0.0.1/p/%E5%BC%A0.jpg"},
      {"https://127.0.0.1/p/\xFF", "https://127.0.0.1/p/%FF"},
      // Escapes already there, and "%" itself, stay.
      {"https://127.0.0.1/p/a%20b%2Fc%zz%.jpg", "https://127.0.0.1/p/a%20b%2Fc%zz%.jpg"},
      // Nothing else changes: reserved characters, backslashes, quotes.
      {"https://127.0.0.1/p/[a]{b}|\\\"'<>^`.jpg?x=1&y=#f",
       "https://127.0.0.1/p/[a]{b}|\\\"'<>^`.jpg?x=1&y=#f"},
      {"https://127.0.0.1/p#a b", "https://127.0.0.1/p#a%20b"},
      // The scheme, the host and the port stay as they are, odd bytes and all.
      {"https://h\xC3\xA9 st.invalid:8443/a b", "https://h\xC3\xA9 st.invalid:8443/a%20b"},
      {"HTTP://127.0.0.1?q=a b", "HTTP://127.0.0.1?q=a%20b"},
      {"https://127.0.0.1", "https://127.0.0.1"},
      {"https://user@127.0.0.1:1/a b", "https://user@127.0.0.1:1/a%20b"},
      // A "://" after the host is part of the path.
      {"https://127.0.0.1/r?u=https://x/a b", "https://127.0.0.1/r?u=https://x/a%20b"},
      {"/pics/a b.jpg", "/pics/a%20b.jpg"},
      {"127.0.0.1/a b", "127.0.0.1/a%20b"},
      {"", ""},
  };
  for (const case_& c : cases) {
    EXPECT_EQ(c.want, service::request_address(c.in)) << c.in;
  }
}

TEST(request_address, leaves_the_file_name_to_the_address_as_given) {
  const std::string img_url = "https://127.0.0.1/pics/a b\xE5\xBC\xA0.jpg?w=1";
  EXPECT_EQ("a b\xE5\xBC\xA0.jpg?w=1", store::picture_file_name(img_url));
  EXPECT_EQ("https://127.0.0.1/pics/a%20b%E5%BC%A0.jpg?w=1", service::request_address(img_url));
}

}  // namespace
