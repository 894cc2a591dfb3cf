// A body held in pieces: it grows without ever being copied, so a picture of 1 GiB takes
// 1 GiB and a little, where one buffer that doubles holds the old copy beside the new one.
// The transport fills it and the store writes it, piece by piece, in order.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// Bytes to be written, in one piece or several, in order.
struct byte_views {
  /// One piece: any text (a string, a literal, a view).
  template <typename text>
  requires std::convertible_to<const text&, std::string_view> byte_views(const text& bytes)
      : pieces{std::string_view(bytes)} {}  // NOLINT: implicit
  explicit byte_views(std::vector<std::string_view> in_order) : pieces(std::move(in_order)) {}

  [[nodiscard]] std::size_t size() const {
    std::size_t total = 0;
    for (const std::string_view piece : pieces) total += piece.size();
    return total;
  }

  std::vector<std::string_view> pieces;
};

class byte_pieces {
 public:
  /// The largest piece: past it, a body grows by pieces of this size, so that the room
  /// made and not yet filled stays below it.
  static constexpr std::size_t largest_piece = std::size_t{64} << 20;
  /// The smallest piece made.
  static constexpr std::size_t smallest_piece = std::size_t{64} << 10;

  /// Empties it, keeping its first pieces, up to `keep` bytes of room, for the next body.
  void clear(std::size_t keep = largest_piece) {
    std::size_t kept = 0;
    std::size_t count = 0;
    while (count < pieces_.size() && kept + pieces_[count].room <= keep) {
      kept += pieces_[count].room;
      pieces_[count].used = 0;
      ++count;
    }
    pieces_.resize(count);
    size_ = 0;
  }

  /// Makes room for `bytes` more in one piece, when none is being filled: a body whose
  /// length is known then lies in one piece. At most largest_piece.
  void expect(std::size_t bytes) {
    if (size_ == 0 && (pieces_.empty() || pieces_.front().room < bytes)) {
      pieces_.clear();
      add_piece(std::min(std::max(bytes, smallest_piece), largest_piece));
    }
  }

  /// Appends `bytes`. Throws std::bad_alloc when a piece cannot be made.
  void append(std::string_view bytes) {
    while (!bytes.empty()) {
      piece* open = open_piece();
      if (open == nullptr) {
        // As large as the body so far, within the bounds: few pieces for a large body.
        add_piece(std::clamp(size_, smallest_piece, largest_piece));
        open = &pieces_.back();
      }
      const std::size_t taken = std::min(bytes.size(), open->room - open->used);
      std::memcpy(open->data.get() + open->used, bytes.data(), taken);
      open->used += taken;
      size_ += taken;
      bytes.remove_prefix(taken);
    }
  }

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }

  /// The bytes, piece by piece, in order.
  [[nodiscard]] byte_views views() const {
    std::vector<std::string_view> out;
    for (const piece& p : pieces_) {
      if (p.used > 0) out.emplace_back(p.data.get(), p.used);
    }
    return byte_views(std::move(out));
  }

  /// The bytes in one string.
  [[nodiscard]] std::string joined() const {
    std::string out;
    out.reserve(size_);
    for (const piece& p : pieces_) out.append(p.data.get(), p.used);
    return out;
  }

 private:
  struct piece {
    std::unique_ptr<char[]> data;
    std::size_t room = 0;
    std::size_t used = 0;
  };

  // The piece being filled: the first with room, after every full one.
  piece* open_piece() {
    for (piece& p : pieces_) {
      if (p.used < p.room) return &p;
    }
    return nullptr;
  }

  void add_piece(std::size_t room) {
    pieces_.push_back(piece{std::make_unique_for_overwrite<char[]>(room), room, 0});
  }

  std::vector<piece> pieces_;
  std::size_t size_ = 0;
};
