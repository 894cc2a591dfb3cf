#include "service/service_pages.h"

#include <gtest/gtest.h>

#include "listing_oracle.h"

#include <optional>
#include <string>
#include <string_view>

namespace {

using service::is_end_text;
using service::listing_items;
using service::loads_jsonp;

std::string what_of(auto&& call) {
  try {
    call();
  } catch (const album_error& error) {
    return error.what();
  }
  return "(no failure)";
}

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
           "",
       }) {
    EXPECT_FALSE(is_end_text(near_miss)) << near_miss;
  }
}

TEST(loads_jsonp, reads_the_object_between_the_first_and_last_brace) {
  struct case_ {
    std::string_view text;
    std::string_view want;  // the reading, as listing_oracle writes it
  };
  const case_ cases[] = {
      {R"(jsonp({"data":{"items":[]}});)", "items 0\n"},
      {" \n\t{\"data\":{\"items\":[{\"description\":\"}\",\"pictures\":[]}]}} \n",
       "items 1\ndescription }\nfirst (none)\npictures 0\n"},
      {R"(x{"data":{"items":[{"description":"a","pictures":[{"img_src":"u"}]}]}}y)",
       "items 1\ndescription a\nfirst u\npictures 1\nimg_src u\n"},
      {R"({"a":1})", "the listing has no member \"data\" that is an object\n"},
  };
  for (const case_& c : cases) {
    EXPECT_EQ(c.want, listing_oracle::reading_of(c.text)) << c.text;
  }
}

// The reader keeps only what the run reads, while walking everything else: whatever the
// shape, its reading must be the one of the whole tree, member for member.
TEST(loads_jsonp, reads_what_the_whole_tree_holds_whatever_the_shape) {
  for (const std::string_view text : {
           // a member named twice counts with its last value, at every level
           R"({"data":{"items":[{"description":"a"}]},"data":{"items":[]}})",
           R"({"data":{"items":[]},"data":7})",
           R"({"data":{"items":[{"description":"a"}],"items":null}})",
           R"({"data":{"items":[{"description":"a","description":"b","pictures":[1],)"
           R"("pictures":[{"img_src":"u","img_src":false}]}]}})",
           // the same names elsewhere are not the run's members
           R"({"x":{"data":{"items":[]}},"data":{"items":[{"items":[],"data":{},)"
           R"("pictures":[{"pictures":[],"img_src":"u","description":"d"}]}]}})",
           R"({"data":[{"items":[{"description":"a"}]}]})",
           R"({"data":{"items":{"0":{"description":"a"}}}})",
           R"({"data":{"items":[[{"description":"a"}],{"description":{"description":"a"}}]}})",
           R"({"data":{"items":[{"pictures":{"0":{"img_src":"u"}}},{"pictures":[[{"img_src":"u"}]]}]}})",
           // every kind where a string or an array is read
           R"({"data":{"items":[null,true,1,1.5,-1,"s",[],{}]}})",
           R"({"data":{"items":[{"description":null,"pictures":"[]"},{"description":[],)"
           R"("pictures":{}},{"description":{},"pictures":1e3}]}})",
           R"({"data":{"items":[{"pictures":[null,{"img_src":null},{"img_src":{}},)"
           R"({"img_src":[]},{"img_src":0},{"img_src":"\u00e9\ud83d\ude00"},{}]}]}})",
           R"({"data":{"items":true}})",
           R"({"data":null})",
       }) {
    const std::optional<std::string> reading = listing_oracle::reading_of(text);
    ASSERT_TRUE(reading) << text;
    EXPECT_EQ(listing_oracle::tree_reading_of(text), reading) << text;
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
       }) {
    EXPECT_EQ("Invalid Input", what_of([&] { (void)loads_jsonp(text); })) << text;
  }
}

TEST(listing_items, gives_the_items_in_order) {
  const service::listing_record record =
      loads_jsonp(R"({"data":{"items":[{"description":"one"},{"description":"two"}]}})");
  const std::vector<service::post_item> items = listing_items(record);
  ASSERT_EQ(2u, items.size());
  EXPECT_EQ("one", items[0].description());
  EXPECT_EQ("two", items[1].description());
  EXPECT_TRUE(listing_items(loads_jsonp(R"({"data":{"items":[]}})")).empty());
}

TEST(listing_items, fails_on_the_wrong_shape) {
  for (const std::string_view text : {
           R"({})",
           R"({"data":[]})",
           R"({"data":{}})",
           R"({"data":{"items":null}})",
           R"({"data":{"items":{}}})",
           R"({"data":{"items":"[]"}})",
       }) {
    const service::listing_record record = loads_jsonp(text);
    EXPECT_NE("(no failure)", what_of([&] { (void)listing_items(record); })) << text;
  }
}

TEST(post_item, reads_each_member_only_when_asked_and_fails_on_the_wrong_kind) {
  const service::listing_record record = loads_jsonp(R"({"data":{"items":[
      {"description":"ok","pictures":[{"img_src":"https://h/a.jpg"},{"img_src":7},"x",{}]},
      {"description":5,"pictures":{}},
      {"pictures":[]},
      "not an object"]}})");
  const std::vector<service::post_item> items = listing_items(record);
  ASSERT_EQ(4u, items.size());

  const auto& pictures = items[0].pictures();
  EXPECT_EQ("https://h/a.jpg", items[0].img_src(pictures[0], 0));
  EXPECT_EQ("listing item 0, picture 1: \"img_src\" is number, not a string",
            what_of([&] { (void)items[0].img_src(pictures[1], 1); }));
  EXPECT_EQ("listing item 0, picture 2 is string, not an object",
            what_of([&] { (void)items[0].img_src(pictures[2], 2); }));
  EXPECT_EQ("listing item 0, picture 3 has no \"img_src\"",
            what_of([&] { (void)items[0].img_src(pictures[3], 3); }));

  EXPECT_EQ("listing item 1: \"description\" is number, not a string",
            what_of([&] { (void)items[1].description(); }));
  EXPECT_EQ("listing item 1: \"pictures\" is object, not an array",
            what_of([&] { (void)items[1].pictures(); }));
  EXPECT_EQ("listing item 2 has no \"description\"",
            what_of([&] { (void)items[2].description(); }));
  EXPECT_TRUE(items[2].pictures().empty());
  EXPECT_EQ("listing item 3 is string, not an object",
            what_of([&] { (void)items[3].description(); }));
}

TEST(post_item, looks_ahead_at_the_first_picture_without_failing) {
  const service::listing_record record = loads_jsonp(R"({"data":{"items":[
      {"pictures":[{"img_src":"https://h/a.jpg"},{"img_src":7}]},
      {"pictures":[{"img_src":7},{"img_src":"https://h/b.jpg"}]},
      {"pictures":["x"]},
      {"pictures":[{}]},
      {"pictures":[]},
      {"pictures":{"img_src":"https://h/c.jpg"}},
      {},
      "not an object"]}})");
  const std::vector<service::post_item> items = listing_items(record);
  ASSERT_EQ(8u, items.size());
  ASSERT_NE(nullptr, items[0].first_img_src());
  EXPECT_EQ("https://h/a.jpg", *items[0].first_img_src());
  for (std::size_t i = 1; i < items.size(); ++i) {
    EXPECT_EQ(nullptr, items[i].first_img_src()) << i;
  }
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

TEST(picture_request_url, asks_for_http_addresses_over_https) {
  struct case_ {
    std::string_view in, want;
  };
  const case_ cases[] = {
      {"https://h:8443/a.jpg", "https://h:8443/a.jpg"},
      {"http://h:8080/p/a.jpg?w=1", "https://h:8080/p/a.jpg?w=1"},
      {"HTTP://h/a.jpg", "https://h/a.jpg"},
      {"ftp://h/a.jpg", "ftp://h/a.jpg"},
      {"http:/h", "http:/h"},
  };
  for (const case_& c : cases) {
    EXPECT_EQ(c.want, service::picture_request_url(c.in)) << c.in;
  }
}

}  // namespace
