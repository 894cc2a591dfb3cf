#include "service/service_pages.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure_of.h"
#include "service/text/text_decode.h"

namespace {

using namespace std::string_literals;

using service::is_end_text;
using service::listing_items;
using service::loads_jsonp;

TEST(owner_name_in, reads_the_first_tag_that_closes_on_its_line) {
  struct case_ {
    std::string_view page;
    std::optional<std::string> want;
  };
  const case_ cases[] = {
      {R"(<meta name="keywords" content="alpha,beta"/>)", "alpha"},
      {R"(<meta name="keywords" content=",beta"/>)", ""},
      {R"(<meta name="keywords" content="alpha"/>)", "alpha"},
      {R"(<meta name="keywords" content=""/>)", ""},
      {"<html>\n<meta name=\"keywords\" content=\"a\nb\"/>\n"
       "<meta name=\"keywords\" content=\"later,x\"/>",
       "later"},
      {"<meta name=\"keywords\" content=\"car\rriage,x\"/>", "car\rriage"},
      {R"(<meta name="keywords" content="say "hi",x"/>)", "say \"hi\""},
      {R"(<meta name="keywords" content="a&amp;b , c"/>)", "a&amp;b "},
      // A second opening before the first closing still belongs to the first.
      {R"(<meta name="keywords" content="x<meta name="keywords" content="y"/>)",
       R"(x<meta name="keywords" content="y)"},
      {R"(<meta name="Keywords" content="alpha"/>)", std::nullopt},
      {R"(<meta name="keywords" content='alpha'/>)", std::nullopt},
      {"<meta name=\"keywords\" content=\"never closes\n\"/>", std::nullopt},
      {"", std::nullopt},
  };
  for (const case_& c : cases) {
    EXPECT_EQ(c.want, service::owner_name_in(c.page)) << c.page;
  }
}

TEST(is_end_text, holds_only_for_the_exact_text) {
  EXPECT_TRUE(is_end_text(R"({"code":0,"message":"0","ttl":1,"data":{"items":null}})"));
  for (const std::string_view near_miss : {
           "{\"code\":0,\"message\":\"0\",\"ttl\":1,\"data\":{\"items\":null}}\n",
           R"({"message":"0","code":0,"ttl":1,"data":{"items":null}})",
           R"({"code": 0, "message": "0", "ttl": 1, "data": {"items": null}})",
           R"({"code":0,"message":"0","ttl":1,"data":{"items":[]}})",
           R"(jsonp({"code":0,"message":"0","ttl":1,"data":{"items":null}});)",
           "",
       }) {
    EXPECT_FALSE(is_end_text(near_miss)) << near_miss;
  }
}

TEST(loads_jsonp, reads_the_object_between_the_first_and_last_brace) {
  struct case_ {
    std::string_view text;
    std::string_view want;  // the first item's description
  };
  const case_ cases[] = {
      {R"(jsonp({"data":{"items":[{"description":"a"}]}});)", "a"},
      {" \n\t{\"data\":{\"items\":[{\"description\":\"}\",\"pictures\":[]}]}} \n", "}"},
      {R"(x{"data":{"items":[{"description":"{b}"}]}}y)", "{b}"},
      // A member named twice keeps its last value.
      {R"({"data":{"items":[{"description":"a","description":"b"}]}})", "b"},
      {R"({"data":{"items":[{"description":"a"}]},"data":{"items":[{"description":"c"}]}})", "c"},
  };
  for (const case_& c : cases) {
    const service::listing_record record = loads_jsonp(std::string(c.text));
    const service::post_list items = listing_items(record, 0);
    ASSERT_FALSE(items.empty()) << c.text;
    EXPECT_EQ(c.want, items[0].description()) << c.text;
  }
}

TEST(loads_jsonp, refuses_with_invalid_input_whatever_the_cause) {
  for (const std::string_view text : {
           "",
           "no braces at all",
           "} before {",
           "{ never closed",
           R"(jsonp({"a":1}); // trailing } brace)",
           R"({"a":1} {"b":2})",
           R"({"a":1,})",
           R"({'a':1})",
           R"({"a":01})",
           R"({"data":{"items":[]}} and a later })",
           "{\"data\":{\"items\":[{\"description\":\"\xFF\"}]}}",
           R"({"data":{"items":[{"description":"a"}]},)",
       }) {
    EXPECT_EQ("Invalid Input", failure_of([&] { (void)loads_jsonp(std::string(text)); })) << text;
  }
}

TEST(listing_items, gives_the_items_in_order) {
  const service::listing_record record = loads_jsonp(
      R"({"data":{"items":[{"description":"one","pictures":[]},{"description":"two","pictures":[]}]}})");
  const service::post_list items = listing_items(record, 0);
  ASSERT_EQ(2u, items.size());
  EXPECT_EQ("one", items[0].description());
  EXPECT_EQ("two", items[1].description());
  const service::listing_record empty = loads_jsonp(R"({"data":{"items":[]}})");
  EXPECT_TRUE(listing_items(empty, 0).empty());
}

TEST(listing_items, fails_on_the_wrong_shape_naming_the_page) {
  struct case_ {
    std::string_view text, want;
  };
  const case_ cases[] = {
      {R"({})", R"(page 3: the listing has no member "data" that is an object)"},
      {R"({"data":[]})", R"(page 3: the listing has no member "data" that is an object)"},
      {R"({"data":{}})", R"(page 3: the listing has no member "data"."items")"},
      {R"({"data":{"items":null}})",
       R"(page 3: the listing's "data"."items" is null, not an array)"},
      {R"({"data":{"items":{}}})",
       R"(page 3: the listing's "data"."items" is object, not an array)"},
      {R"({"data":{"items":"[]"}})",
       R"(page 3: the listing's "data"."items" is string, not an array)"},
  };
  for (const case_& c : cases) {
    const service::listing_record record = loads_jsonp(std::string(c.text));
    EXPECT_EQ(c.want, failure_of([&] { (void)listing_items(record, 3); })) << c.text;
  }
}

// What the run reads of a listing, in its order: each post's description, its picture
// count and each picture's address, until a read fails.
std::vector<std::string> read_like_the_run(const std::string& listing, int page) {
  std::vector<std::string> read;
  const service::listing_record record = loads_jsonp(listing);
  const service::post_list items = listing_items(record, page);
  try {
    for (std::size_t post = 0; post < items.size(); ++post) {
      const service::post_item item = items[post];
      read.push_back("description " + item.description());
      const std::size_t pictures = item.picture_count();
      read.push_back(std::to_string(pictures) + " pictures");
      for (std::size_t number = 0; number < pictures; ++number) {
        read.push_back("img_src " + item.img_src(number));
      }
    }
  } catch (const album_error& failure) {
    read.push_back(failure.what());
  }
  return read;
}

// Each member is read when the run reaches it, and a missing one or one of the wrong kind
// fails then, after everything before it was read, whatever stands after it.
TEST(post_item, reads_each_member_when_the_run_reaches_it_and_fails_on_the_wrong_kind) {
  struct case_ {
    std::string_view name;
    std::string items;
    std::vector<std::string> want;
  };
  const std::string ok = R"({"description":"ok","pictures":[{"img_src":"a"}]})";
  const case_ cases[] = {
      {"whole",
       ok + "," + ok,
       {"description ok", "1 pictures", "img_src a", "description ok", "1 pictures", "img_src a"}},
      {"an_img_src_of_the_wrong_kind",
       R"({"description":"p","pictures":[{"img_src":"a"},{"img_src":7},"x"]},)" + ok,
       {"description p", "3 pictures", "img_src a",
        R"(page 2, post 1, picture 2: "img_src" is number, not a string)"}},
      {"a_picture_that_is_no_object",
       R"({"description":"p","pictures":["x",{}]})",
       {"description p", "2 pictures",
        "page 2, post 1, picture 1: the picture is string, not an object"}},
      {"no_img_src",
       R"({"description":"p","pictures":[{"src":"a"}]})",
       {"description p", "1 pictures", R"(page 2, post 1, picture 1: no member "img_src")"}},
      {"a_description_of_the_wrong_kind",
       ok + R"(,{"description":5,"pictures":{}})",
       {"description ok", "1 pictures", "img_src a",
        R"(page 2, post 2: "description" is number, not a string)"}},
      {"pictures_of_the_wrong_kind",
       R"({"description":"d","pictures":{}})",
       {"description d", R"(page 2, post 1: "pictures" is object, not an array)"}},
      {"pictures_null",
       R"({"description":"d","pictures":null})",
       {"description d", R"(page 2, post 1: "pictures" is null, not an array)"}},
      {"no_description", R"({"pictures":[]})", {R"(page 2, post 1: no member "description")"}},
      {"no_pictures",
       R"({"description":"d"},"after")",
       {"description d", R"(page 2, post 1: no member "pictures")"}},
      {"a_post_that_is_no_object",
       R"("not an object")",
       {"page 2, post 1: the post is string, not an object"}},
      {"a_description_that_is_an_array",
       R"({"description":[],"pictures":[{"img_src":null}]})",
       {R"(page 2, post 1: "description" is array, not a string)"}},
      // A member named twice keeps its last value, whatever the first was.
      {"members_named_twice",
       R"({"description":1,"pictures":7,"description":"b","pictures":[{"img_src":2,"img_src":"c"}]})",
       {"description b", "1 pictures", "img_src c"}},
      // What the run does not read is passed over, however deep.
      {"members_the_run_does_not_read",
       R"({"extra":[[[{"description":"no"}]]],"description":"d","pictures":[{"img_src":"e","w":{"x":[1]}}]})",
       {"description d", "1 pictures", "img_src e"}},
  };
  for (const case_& c : cases) {
    EXPECT_EQ(read_like_the_run(R"({"data":{"items":[)" + c.items + "]}}", 2), c.want) << c.name;
  }
}

// Every item counts, though the items after one the run cannot read in full are not kept.
TEST(post_list, counts_every_item_and_keeps_them_up_to_the_first_that_cannot_be_read) {
  const service::listing_record record = loads_jsonp(
      R"({"data":{"items":[{"description":"a","pictures":[]},{"description":"b"},1,2,{"x":3}]}})");
  const service::post_list items = listing_items(record, 0);
  EXPECT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].description(), "a");
  EXPECT_EQ(items[1].description(), "b");
  EXPECT_EQ(failure_of([&] { (void)items[2]; }),
            "page 0, post 3: not read, as it comes after a post that cannot be read");
}

TEST(addresses, carry_the_uid_percent_encoded) {
  struct case_ {
    std::string_view uid, want;
  };
  const case_ cases[] = {
      {"12345", "12345"},
      {"", ""},
      {"aZ09-._~", "aZ09-._~"},
      {"12 ", "12%20"},
      {"1&page_num=7", "1%26page_num%3D7"},
      {"../x/y?z#w", "..%2Fx%2Fy%3Fz%23w"},
      {"张", "%E5%BC%A0"},
      {std::string_view("a\0b", 3), "a%00b"},
      {"%41\r", "%2541%0D"},
  };
  for (const case_& c : cases) {
    EXPECT_EQ(c.want, service::encode_uid(c.uid)) << c.uid;
  }

  const service::service_bases bases{"https://p.test", "https://api.test"};
  EXPECT_EQ("https://p.test/12%20", service::profile_url(bases, "12 "));
  EXPECT_EQ(
      "https://api.test/x/dynamic/feed/draw/doc_list?uid=12%20&page_num=37&page_size=50"
      "&biz=all&jsonp=jsonp",
      service::listing_url(bases, "12 ", 37));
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
      // A string outside any object is repaired alike.
      {R"(["\ud800"])", R"([")" + f + R"("])"},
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
        R"({"d":"a" "\ud800"})"}) {
    const std::string repaired = service::repair_lone_surrogates(text);
    EXPECT_TRUE(nlohmann::json::parse(repaired, nullptr, false).is_discarded()) << text;
  }
}

TEST(loads_jsonp, reads_a_lone_surrogate_in_a_description_as_the_replacement_character) {
  const service::listing_record record =
      service::loads_jsonp(R"(jsonp({"data":{"items":[{"description":"cut \ud83d","pictures":[]},)"
                           R"({"description":"\ud83d\ude00 whole","pictures":[]}]}});)");
  const service::post_list items = service::listing_items(record, 0);
  ASSERT_EQ(2u, items.size());
  EXPECT_EQ("cut \xEF\xBF\xBD", items[0].description());
  EXPECT_EQ("\xF0\x9F\x98\x80 whole", items[1].description());
  // Anything else wrong with the grammar still refuses the page.
  EXPECT_EQ("Invalid Input", failure_of([] { (void)service::loads_jsonp(R"({"d":"\ud800\x"})"); }));
}

}  // namespace
