// How a picture's address from a listing is made fit to be requested.
#include "service/picture_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "service/http/http_session.h"
#include "store/album_store.h"

namespace {

using namespace std::string_literals;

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

// Addresses that no request could ever fetch are known before any is made; the others are
// asked for over https, encoded, and without user information.
TEST(picture_request_address, refuses_what_can_never_be_requested_and_drops_credentials) {
  struct case_ {
    std::string in;
    std::optional<std::string> want;
  };
  const std::string longest = "https://h/" + std::string(service::address_limit - 10, 'a');
  const case_ cases[] = {
      {"https://h:8443/a.jpg", "https://h:8443/a.jpg"},
      {"http://h/a b.jpg", "https://h/a%20b.jpg"},
      {"https://h/a\0b.jpg"s, "https://h/a%00b.jpg"},
      {"https://user:secret@h/a.jpg", "https://h/a.jpg"},
      {"https://user@h/a.jpg", "https://h/a.jpg"},
      {longest, longest},
      {longest + "a", std::nullopt},
      {"ftp://h/a.jpg", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"data:image/png;base64,iVBORw0KGgo=", std::nullopt},
      {"//h/a.jpg", std::nullopt},
      {"h/a.jpg", std::nullopt},
      {"", std::nullopt},
      {"https://bad host/a.jpg", std::nullopt},
      {"https://h\0ost/a.jpg"s, std::nullopt},
  };
  for (const case_& c : cases) {
    EXPECT_EQ(c.want, service::picture_request_address(c.in)) << c.in;
  }
}

}  // namespace
