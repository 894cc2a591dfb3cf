#include "listing.h"

#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace service {

bool is_end_text(std::string_view text) { return text == end_text; }

namespace {

// The value of the `\uXXXX` escape at `text[at]`, or -1 when none stands there.
int unicode_escape_at(std::string_view text, std::size_t at) {
  if (at > text.size() || text.size() - at < 6 || text[at] != '\\' || text[at + 1] != 'u') {
    return -1;
  }
  int value = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const char c = text[k];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Replaces, in `out`, the lone surrogate escapes of repair_lone_surrogates().
void repair_in_place(std::string& out) {
  // Strings are followed as the JSON grammar reads them, so an escaped backslash before
  // "u" or an escaped quote is no escape of its own. Where the text breaks the grammar
  // earlier, the parser stops there, so what this changes after that point never counts.
  std::size_t i = out.find('"');
  while (i != std::string::npos) {
    // A plain loop: find_first_of() calls memchr once for every byte of every string, which
    // took 7.7 million instructions where this takes 4 on 50 listing pages (callgrind).
    std::size_t at = i + 1;
    while (at < out.size() && out[at] != '"' && out[at] != '\\') ++at;
    if (at >= out.size()) break;
    if (out[at] == '"') {
      i = out.find('"', at + 1);  // the string ended; on to the next one
      continue;
    }
    const int unit = unicode_escape_at(out, at);
    if (is_high_surrogate(unit) && is_low_surrogate(unicode_escape_at(out, at + 6))) {
      i = at + 11;  // a whole pair: its last hex digit
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      out.replace(at + 2, 4, "FFFD");
      i = at + 5;
    } else {
      // Any other escape: the backslash and the character it escapes.
      i = at + 1;
    }
  }
}

}  // namespace

std::string repair_lone_surrogates(std::string_view json_text) {
  std::string out(json_text);
  repair_in_place(out);
  return out;
}

// How a member the run reads was found: missing, of another kind (named as the JSON
// library names kinds), or as wanted.
struct member_found {
  bool present = false;
  const char* wrong_kind = nullptr;  ///< the kind it has, when not the wanted one
};

// One post, as far as the run reads it.
struct listed_post {
  const char* not_object = nullptr;  ///< the post's kind, when it is not an object
  member_found description;
  std::string description_text;
  member_found pictures;
  std::size_t picture_count = 0;  ///< every element of `pictures`
  /// The addresses of the pictures before the first that cannot be read.
  std::vector<std::string> img_srcs;
  /// The first picture that cannot be read, which stands at img_srcs.size(): its kind when
  /// it is not an object, else how its `img_src` was found.
  bool has_bad_picture = false;
  const char* bad_picture_not_object = nullptr;
  member_found bad_img_src;

  /// True when the run can read all of it.
  [[nodiscard]] bool whole() const {
    return not_object == nullptr && description.present && description.wrong_kind == nullptr &&
           pictures.present && pictures.wrong_kind == nullptr && !has_bad_picture;
  }
};

// What the record keeps of `data` and `data`.`items`.
struct listing_data {
  const char* data_kind = nullptr;   ///< nullptr: no `data`
  const char* items_kind = nullptr;  ///< nullptr: no `items` in an object `data`
  std::size_t item_count = 0;        ///< every element of `items`
  /// The items up to the first that cannot be read in full, that one included.
  std::vector<listed_post> posts;
};

namespace {

using json = nlohmann::json;

// Reads the record's events and keeps what listing_data holds. Containers that the run
// does not read are passed over by their depth alone.
class listing_reader : public nlohmann::json_sax<json> {
 public:
  explicit listing_reader(listing_data& data) : data_(data) {}

  bool null() override { return scalar("null"); }
  bool boolean(bool) override { return scalar("boolean"); }
  bool number_integer(number_integer_t) override { return scalar("number"); }
  bool number_unsigned(number_unsigned_t) override { return scalar("number"); }
  bool number_float(number_float_t, const string_t&) override { return scalar("number"); }
  bool binary(binary_t&) override { return scalar("binary"); }
  // The reader's own string is taken, not copied: a long description is held once.
  bool string(string_t& text) override {
    if (skipped_ > 0) return true;
    const role r = next_value();
    if (r == role::description) {
      post_.description = {true, nullptr};
      post_.description_text = std::move(text);
    } else if (r == role::img_src) {
      img_src_ = {true, nullptr};
      img_src_text_ = std::move(text);
    } else {
      (void)found(r, "string");
    }
    return true;
  }

  bool start_object(std::size_t) override { return container("object"); }
  bool start_array(std::size_t) override { return container("array"); }
  bool end_object() override { return end_container(); }
  bool end_array() override { return end_container(); }

  bool key(string_t& name) override {
    if (skipped_ > 0) return true;
    pending_ = role::skipped;
    switch (open_.back()) {
      case container_role::root:
        if (name == "data") pending_ = role::data;
        break;
      case container_role::data:
        if (name == "items") pending_ = role::items;
        break;
      case container_role::post:
        if (name == "description") pending_ = role::description;
        if (name == "pictures") pending_ = role::pictures;
        break;
      case container_role::picture:
        if (name == "img_src") pending_ = role::img_src;
        break;
      default:
        break;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // What a value stands for, by where it stands.
  enum class role { root, data, items, post, description, pictures, picture, img_src, skipped };
  // The containers that are read rather than passed over.
  enum class container_role { root, data, items, post, pictures, picture };

  // The role of the value that comes now.
  role next_value() {
    if (open_.empty()) return role::root;
    switch (open_.back()) {
      case container_role::items:
        return role::post;
      case container_role::pictures:
        return role::picture;
      default:
        return std::exchange(pending_, role::skipped);
    }
  }

  bool scalar(const char* kind) {
    if (skipped_ > 0) return true;
    found(next_value(), kind);
    return true;
  }

  bool container(const char* kind) {
    if (skipped_ > 0) {
      ++skipped_;
      return true;
    }
    const role r = next_value();
    if (const std::optional<container_role> read = found(r, kind)) {
      open_.push_back(*read);
    } else {
      skipped_ = 1;
    }
    return true;
  }

  bool end_container() {
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    const container_role closed = open_.back();
    open_.pop_back();
    if (closed == container_role::picture) end_picture();
    if (closed == container_role::post) end_post();
    return true;
  }

  // Notes a value of `kind` in role `r`: the container role to read it in when it is a
  // container worth reading, else nullopt.
  std::optional<container_role> found(role r, const char* kind) {
    const bool is_object = kind == std::string_view("object");
    const bool is_array = kind == std::string_view("array");
    switch (r) {
      case role::root:
        return container_role::root;
      case role::data:
        // A member named twice keeps its last value: what the first held goes.
        data_ = listing_data{};
        data_.data_kind = kind;
        stopped_ = false;
        if (is_object) return container_role::data;
        break;
      case role::items:
        data_.items_kind = kind;
        data_.item_count = 0;
        data_.posts.clear();
        stopped_ = false;
        if (is_array) return container_role::items;
        break;
      case role::post:
        ++data_.item_count;
        if (stopped_) break;
        post_ = listed_post{};
        if (is_object) return container_role::post;
        post_.not_object = kind;
        end_post();
        break;
      case role::description:
        post_.description = {true, kind};
        post_.description_text.clear();
        break;
      case role::pictures:
        post_.pictures = {true, is_array ? nullptr : kind};
        post_.picture_count = 0;
        post_.img_srcs.clear();
        post_.has_bad_picture = false;
        if (is_array) return container_role::pictures;
        break;
      case role::picture:
        ++post_.picture_count;
        if (post_.has_bad_picture) break;
        img_src_ = {};
        img_src_text_.clear();
        if (is_object) return container_role::picture;
        post_.has_bad_picture = true;
        post_.bad_picture_not_object = kind;
        break;
      case role::img_src:
        img_src_ = {true, kind};
        break;
      case role::skipped:
        break;
    }
    return std::nullopt;
  }

  void end_picture() {
    if (img_src_.present && img_src_.wrong_kind == nullptr) {
      post_.img_srcs.push_back(std::move(img_src_text_));
    } else {
      post_.has_bad_picture = true;
      post_.bad_img_src = img_src_;
    }
  }

  void end_post() {
    // Past the first post the run cannot read in full, it never goes: nothing more is kept.
    stopped_ = !post_.whole();
    data_.posts.push_back(std::move(post_));
  }

  listing_data& data_;
  std::vector<container_role> open_;
  std::size_t skipped_ = 0;  ///< depth inside a container that is passed over
  role pending_ = role::skipped;
  bool stopped_ = false;
  listed_post post_;
  member_found img_src_;
  std::string img_src_text_;
};

}  // namespace

listing_record::listing_record(std::unique_ptr<listing_data> data) : data_(std::move(data)) {}
listing_record::listing_record(listing_record&&) noexcept = default;
listing_record& listing_record::operator=(listing_record&&) noexcept = default;
listing_record::~listing_record() = default;

listing_record loads_jsonp(std::string text) {
  const std::size_t first = text.find('{');
  const std::size_t last = text.rfind('}');
  if (first == std::string::npos || last == std::string::npos || last < first) {
    throw album_error("Invalid Input");
  }
  try {
    repair_in_place(text);
    auto data = std::make_unique<listing_data>();
    listing_reader reader(*data);
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    if (!json::sax_parse(begin, end, &reader)) {
      throw album_error("Invalid Input");
    }
    return listing_record(std::move(data));
  } catch (const std::bad_alloc&) {
    throw album_error("there was not enough memory to read the listing page");
  }
}

post_list listing_items(const listing_record& record, int page) {
  const listing_data& data = *record.data_;
  const std::string place = "page " + std::to_string(page) + ": ";
  if (data.data_kind == nullptr || data.data_kind != std::string_view("object")) {
    throw album_error(place + "the listing has no member \"data\" that is an object");
  }
  if (data.items_kind == nullptr) {
    throw album_error(place + "the listing has no member \"data\".\"items\"");
  }
  if (data.items_kind != std::string_view("array")) {
    throw album_error(place + "the listing's \"data\".\"items\" is " + data.items_kind +
                      ", not an array");
  }
  return post_list(data, page);
}

post_list::post_list(const listing_data& data, int page)
    : data_(&data), page_(page), size_(data.item_count) {}

post_item post_list::operator[](std::size_t index) const {
  if (index >= data_->posts.size()) {
    throw album_error("page " + std::to_string(page_) + ", post " + std::to_string(index + 1) +
                      ": not read, as it comes after a post that cannot be read");
  }
  return post_item(data_->posts[index], page_, index);
}

std::string post_item::place() const {
  // Pages as the service numbers them, from 0; posts and pictures from 1, as the progress
  // line counts them.
  return "page " + std::to_string(page_) + ", post " + std::to_string(index_ + 1);
}

std::string post_item::place(std::size_t picture) const {
  return place() + ", picture " + std::to_string(picture + 1);
}

namespace {

// Throws, naming `where`, unless `member` was found as a `wanted` ("a string").
void require(const member_found& member, const std::string& where, const char* name,
             const char* wanted) {
  if (!member.present) throw album_error(where + ": no member \"" + name + "\"");
  if (member.wrong_kind != nullptr) {
    throw album_error(where + ": \"" + name + "\" is " + member.wrong_kind + ", not " + wanted);
  }
}

}  // namespace

const std::string& post_item::description() const {
  if (post_->not_object != nullptr) {
    throw album_error(place() + ": the post is " + post_->not_object + ", not an object");
  }
  require(post_->description, place(), "description", "a string");
  return post_->description_text;
}

std::size_t post_item::picture_count() const {
  if (post_->not_object != nullptr) {
    throw album_error(place() + ": the post is " + post_->not_object + ", not an object");
  }
  require(post_->pictures, place(), "pictures", "an array");
  return post_->picture_count;
}

const std::string& post_item::img_src(std::size_t number) const {
  (void)picture_count();
  if (number < post_->img_srcs.size()) return post_->img_srcs[number];
  if (number == post_->img_srcs.size() && post_->has_bad_picture) {
    if (post_->bad_picture_not_object != nullptr) {
      throw album_error(place(number) + ": the picture is " + post_->bad_picture_not_object +
                        ", not an object");
    }
    require(post_->bad_img_src, place(number), "img_src", "a string");
  }
  throw album_error(place(number) + ": not read, as it comes after a picture that cannot be read");
}

}  // namespace service
