// How a picture's address from a listing is made fit to be requested.
#include "service/picture_address.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "store/album_store.h"

namespace {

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
