// What the run reads from a listing, written out as text two ways: through the listing
// reader (loads_jsonp, listing_items, post_item), and straight from nlohmann's whole
// tree of the same object, read member by member. The two must agree on every body.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "service/service_pages.h"
#include "service/text_decode.h"

namespace listing_oracle {

/// The reading through the listing reader; nullopt when it refuses the body.
inline std::optional<std::string> reading_of(std::string_view text) {
  service::listing_record record;
  try {
    // Only an album_error counts as a refusal; an exception of another type passes through to the
    // caller.
    record = service::loads_jsonp(text);
  } catch (const album_error&) {
    return std::nullopt;
  }
  std::string out;
  std::vector<service::post_item> items;
  try {
    items = service::listing_items(record);
  } catch (const album_error& failure) {
    // Nothing has been added to `out` yet, so the failure's text is the whole reading. It is
    // returned as text, not as nullopt, which keeps a readable body with unusable items apart from
    // a refused one.
    return out + failure.what() + "\n";
  }
  out += "items " + std::to_string(items.size()) + "\n";
  for (const service::post_item& item : items) {
    // Each part of an item has its own try, so a bad description adds one line and the pictures
    // are still read.
    try {
      out += "description " + item.description() + "\n";
    } catch (const album_error& failure) {
      out += std::string(failure.what()) + "\n";
    }
    const std::string* first = item.first_img_src();
    out += "first " + (first ? *first : std::string("(none)")) + "\n";
    try {
      const auto& pictures = item.pictures();
      out += "pictures " + std::to_string(pictures.size()) + "\n";
      for (std::size_t number = 0; number < pictures.size(); ++number) {
        // Caught inside the loop: one bad picture costs its own line, and the pictures after it
        // are still written.
        try {
          out += "img_src " + item.img_src(pictures[number], number) + "\n";
        } catch (const album_error& failure) {
          out += std::string(failure.what()) + "\n";
        }
      }
    } catch (const album_error& failure) {
      out += std::string(failure.what()) + "\n";
    }
  }
  return out;
}

namespace detail {

using json = nlohmann::json;

// Both numbers count from 0: index 2 with number 1 gives "listing item 2, picture 1", and without
// a number just "listing item 2".
inline std::string place_of(std::size_t index, std::optional<std::size_t> number) {
  std::string place = "listing item " + std::to_string(index);
  if (number) place += ", picture " + std::to_string(*number);
  return place;
}

// The member `name` of `value`, or the failure of reading it, as text.
inline const json* member(const json& value, std::size_t index,
                          std::optional<std::size_t> number, const char* name,
                          json::value_t kind, std::string& failure) {
  // This check has to come first: nlohmann's find on a value that is not an object returns end(),
  // which would be reported as a missing member.
  if (!value.is_object()) {
    failure = place_of(index, number) + " is " + value.type_name() + ", not an object";
    return nullptr;
  }
  const auto found = value.find(name);
  if (found == value.end()) {
    failure = place_of(index, number) + " has no \"" + name + "\"";
    return nullptr;
  }
  // The type must match exactly, so a null member is a failure too: a null description in item 0
  // gives `listing item 0: "description" is null, not a string`.
  if (found->type() != kind) {
    failure = place_of(index, number) + ": \"" + name + "\" is " + found->type_name() +
              ", not " + (kind == json::value_t::array ? "an array" : "a string");
    return nullptr;
  }
  // Points into the caller's tree, so it is valid only while that tree lives. `failure` is left
  // untouched on success.
  return &*found;
}

}  // namespace detail

/// The same reading from nlohmann's tree of the object between the first "{" and the
/// last "}", its lone surrogate escapes read as U+FFFD; nullopt when nlohmann refuses it.
inline std::optional<std::string> tree_reading_of(std::string_view text) {
  using detail::json;
  const std::size_t first = text.find('{');
  const std::size_t last = text.rfind('}');
  // For "}x{" the length below would be 0 - 2 + 1, which wraps around in an unsigned type.
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) {
    return std::nullopt;
  }
  // The repair has to precede the parse, since nlohmann refuses a lone surrogate escape. With
  // exceptions turned off, a refusal comes back as a discarded value. For `cb({"a":1});` first is
  // 3 and last is 9, so 7 characters are parsed.
  const json record = json::parse(
      service::repair_lone_surrogates(text.substr(first, last - first + 1)), nullptr, false);
  if (record.is_discarded() || !record.is_object()) return std::nullopt;

  const auto data = record.find("data");
  // An absent "data" and one of another type share a message, while "items" below has one for each
  // case.
  if (data == record.end() || !data->is_object()) {
    return "the listing has no member \"data\" that is an object\n";
  }
  const auto items = data->find("items");
  if (items == data->end()) return "the listing has no member \"data\".\"items\"\n";
  if (!items->is_array()) {
    return std::string("the listing's \"data\".\"items\" is ") + items->type_name() +
           ", not an array\n";
  }
  std::string out = "items " + std::to_string(items->size()) + "\n";
  for (std::size_t index = 0; index < items->size(); ++index) {
    const json& item = (*items)[index];
    std::string failure;
    const json* description =
        detail::member(item, index, std::nullopt, "description", json::value_t::string, failure);
    // Written out before the next lookup, which may overwrite `failure`.
    out += (description ? "description " + description->get<std::string>() : failure) + "\n";

    const json* pictures =
        detail::member(item, index, std::nullopt, "pictures", json::value_t::array, failure);
    std::string first_src = "(none)";
    if (pictures && !pictures->empty()) {
      // This failure can be dropped because the loop below reads picture 0 again and reports it.
      // "(none)" thus covers an unusable "pictures", an empty array and a first picture without a
      // string "img_src".
      std::string ignored;
      if (const json* src = detail::member(pictures->front(), index, 0, "img_src",
                                           json::value_t::string, ignored)) {
        first_src = src->get<std::string>();
      }
    }
    out += "first " + first_src + "\n";
    if (!pictures) {
      // `failure` still holds the text of the "pictures" lookup here, as the block for the first
      // address runs only when that lookup succeeded.
      out += failure + "\n";
      continue;
    }
    out += "pictures " + std::to_string(pictures->size()) + "\n";
    for (std::size_t number = 0; number < pictures->size(); ++number) {
      const json* src = detail::member((*pictures)[number], index, number, "img_src",
                                       json::value_t::string, failure);
      // For item 0 with pictures [{"img_src":"a"},{}] the lines are "first a", "pictures 2",
      // "img_src a" and `listing item 0, picture 1 has no "img_src"`.
      out += (src ? "img_src " + src->get<std::string>() : failure) + "\n";
    }
  }
  return out;
}

}  // namespace listing_oracle
