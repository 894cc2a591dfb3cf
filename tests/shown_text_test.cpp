#include "shown_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(shown, keeps_a_value_up_to_its_bound_and_cuts_a_longer_one_between_characters) {
  struct case_ {
    std::string_view name;
    std::string text;
    std::string want;
  };
  const std::string ascii_200(200, 'a');
  const case_ cases[] = {
      {"short", "20260401", "20260401"},
      {"at_the_bound", ascii_200, ascii_200},
      {"one_byte_past_it", ascii_200 + "b", ascii_200 + "…(201 bytes)"},
      // A character of three bytes that the 200th byte would split is left out whole.
      {"a_character_across_the_bound", std::string(199, 'a') + "张三",
       std::string(199, 'a') + "…(205 bytes)"},
      {"ten_mib", std::string(10 << 20, '7'), std::string(200, '7') + "…(10485760 bytes)"},
  };
  for (const case_& c : cases) EXPECT_EQ(shown(c.text), c.want) << c.name;
}

TEST(shown_address, shows_a_password_as_stars_and_keeps_the_user_name) {
  struct case_ {
    std::string_view address;
    std::string_view want;
  };
  const case_ cases[] = {
      {"https://ann:s3cret@127.0.0.1:8443/u/1", "https://ann:***@127.0.0.1:8443/u/1"},
      {"http://ann:s3cret@proxy.test:3128", "http://ann:***@proxy.test:3128"},
      {"socks5h://ann:s3cret@proxy.test", "socks5h://ann:***@proxy.test"},
      {"ann:s3cret@proxy.test:3128", "ann:***@proxy.test:3128"},
      {"https://ann:p@ss@host/", "https://ann:***@host/"},
      {"https://ann@host/", "https://ann@host/"},
      {"https://ann:@host/", "https://ann:@host/"},
      {"https://host/a:b@c", "https://host/a:b@c"},
      {"https://host/?q=a:b@c", "https://host/?q=a:b@c"},
      {"no address at all", "no address at all"},
  };
  for (const case_& c : cases) EXPECT_EQ(shown_address(c.address), c.want) << c.address;
  EXPECT_EQ(shown_address("https://ann:s3cret@host/" + std::string(300, 'p')),
            "https://ann:***@host/" + std::string(179, 'p') + "…(321 bytes)");
}

TEST(without_passwords, hides_the_passwords_of_given_addresses_wherever_they_stand) {
  EXPECT_EQ(without_passwords("Unsupported proxy scheme for 'ftp://ann:s3cret@p:1' or ann:s3cret@p",
                              {"ftp://ann:s3cret@p:1", "https://no-password/"}),
            "Unsupported proxy scheme for 'ftp://ann:***@p:1' or ann:***@p");
  EXPECT_EQ(without_passwords("a:***@b", {"x://a:***@b"}), "a:***@b");
}

}  // namespace
