#include "byte_pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

std::string joined(const byte_views& views) {
  std::string out;
  for (const std::string_view piece : views.pieces) out += piece;
  return out;
}

// A body grows piece by piece without a copy, and comes out in order, whole.
TEST(byte_pieces, holds_a_body_in_pieces_in_order) {
  std::string body;
  for (int i = 0; body.size() < 3 * byte_pieces::smallest_piece + 5; ++i) {
    body += "piece " + std::to_string(i) + ";";
  }
  byte_pieces pieces;
  for (std::size_t at = 0; at < body.size(); at += 1000)
    pieces.append(std::string_view(body).substr(at, 1000));
  EXPECT_EQ(pieces.size(), body.size());
  EXPECT_GT(pieces.views().pieces.size(), 1u);
  EXPECT_EQ(joined(pieces.views()), body);
  EXPECT_EQ(pieces.joined(), body);
  EXPECT_EQ(pieces.views().size(), body.size());
}

// A body whose length is known lies in one piece; the room of the first pieces is kept for
// the next body, up to what clear() is told.
TEST(byte_pieces, a_known_length_makes_one_piece_and_clear_keeps_room_for_the_next) {
  byte_pieces pieces;
  pieces.expect(300000);
  pieces.append(std::string(300000, 'a'));
  EXPECT_EQ(pieces.views().pieces.size(), 1u);
  pieces.clear();
  EXPECT_TRUE(pieces.empty());
  pieces.append("next");
  EXPECT_EQ(pieces.joined(), "next");
  pieces.clear(0);
  EXPECT_TRUE(pieces.views().pieces.empty());
}

TEST(byte_views, take_one_text_or_pieces_in_order) {
  EXPECT_EQ(joined(byte_views("one")), "one");
  EXPECT_EQ(joined(byte_views(std::string("two"))), "two");
  EXPECT_EQ(joined(byte_views(std::vector<std::string_view>{"a", "", "bc"})), "abc");
  EXPECT_EQ(byte_views(std::vector<std::string_view>{"a", "bc"}).size(), 3u);
}

}  // namespace
