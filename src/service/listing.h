// A listing page's record: the JSON object cut out of the page's text, read once by a
// streaming reader that keeps only what the run reads of it (each post's description and
// its pictures' addresses) in the order it reads them, so that no page within the text
// bound can take memory beyond a few times its size.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "album_error.h"

namespace service {

struct listing_data;
struct listed_post;
class post_list;

/// The listing body that says there are no more pages, exactly as the service sends it.
inline constexpr std::string_view end_text =
    R"({"code":0,"message":"0","ttl":1,"data":{"items":null}})";

/// True when `text` is exactly the end text.
[[nodiscard]] bool is_end_text(std::string_view text);

/// The record of one listing page: what its `data`.`items` holds, as far as the run can
/// read it. A member named twice in one object keeps its last value.
class listing_record {
 public:
  listing_record(listing_record&&) noexcept;
  listing_record& operator=(listing_record&&) noexcept;
  ~listing_record();

 private:
  friend listing_record loads_jsonp(std::string text);
  friend class post_list;
  friend post_list listing_items(const listing_record& record, int page);
  explicit listing_record(std::unique_ptr<listing_data> data);

  std::unique_ptr<listing_data> data_;
};

/// One element of the listing's items. Its members are read in the run's order: the
/// description, then the pictures, then each picture's address; a read throws
/// album_error naming the page (from 0), the post and the picture (from 1) when the member
/// is missing or of another kind, at the moment the run reaches it.
class post_item {
 public:
  /// The post's `description`.
  [[nodiscard]] const std::string& description() const;
  /// How many elements the post's `pictures` array holds.
  [[nodiscard]] std::size_t picture_count() const;
  /// The `img_src` of the `number`th (from 0) element of `pictures`.
  [[nodiscard]] const std::string& img_src(std::size_t number) const;

 private:
  friend class post_list;
  post_item(const listed_post& post, int page, std::size_t index)
      : post_(&post), page_(page), index_(index) {}

  /// Where the post, or its `number`th picture (from 0), stands, for a failure.
  [[nodiscard]] std::string place(std::size_t picture) const;
  [[nodiscard]] std::string place() const;

  const listed_post* post_;
  int page_;
  std::size_t index_;
};

/// The items of a listing page, in order; they refer into their listing_record, which
/// must outlive them. Every item counts in size(), but items after the first one that
/// cannot be read in full are not kept: the run ends at that one.
class post_list {
 public:
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  /// The `index`th item (from 0). Throws album_error for one after the first item that
  /// cannot be read in full, which the run never reaches.
  [[nodiscard]] post_item operator[](std::size_t index) const;

 private:
  friend post_list listing_items(const listing_record& record, int page);
  post_list(const listing_data& data, int page);

  const listing_data* data_;
  int page_;
  std::size_t size_;
};

/// `json_text` with every `\uXXXX` escape of a UTF-16 surrogate (D800 to DFFF, hex in
/// either case) that stands inside a JSON string and is not half of a high-then-low pair
/// replaced by `\uFFFD`, the replacement character; every other byte stays as it is. A
/// high surrogate followed by an escape that is no low surrogate is replaced alone, and
/// that next escape is judged on its own. The result has the same length; JSON that was
/// invalid for any other reason stays invalid. Some services cut text at a UTF-16 code
/// unit, and one such string must not make a whole listing unreadable.
[[nodiscard]] std::string repair_lone_surrogates(std::string_view json_text);

/// Reads the JSON object that runs from the first "{" to the last "}" of `text`,
/// ignoring what stands around it (a callback wrapper, white space). The whole object
/// must be valid JSON, except that a lone surrogate escape in a string reads as U+FFFD
/// (see repair_lone_surrogates): every failure throws album_error("Invalid Input"). The
/// text is repaired in place, so no second copy of it is made. Throws album_error when
/// memory runs out.
[[nodiscard]] listing_record loads_jsonp(std::string text);

/// The elements of `data`.`items` of listing page `page`. Throws album_error naming the
/// page when `data` or `items` is missing, or `items` is not an array.
[[nodiscard]] post_list listing_items(const listing_record& record, int page);
/// The items would refer into a record about to go.
post_list listing_items(listing_record&& record, int page) = delete;

}  // namespace service
