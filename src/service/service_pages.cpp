#include "service/service_pages.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <utility>

#include "service/text_decode.h"

#ifndef ALBUM_DL_PROFILE_BASE
#define ALBUM_DL_PROFILE_BASE "https://profile.album-service.invalid"
#endif
#ifndef ALBUM_DL_API_BASE
#define ALBUM_DL_API_BASE "https://api.album-service.invalid"
#endif

namespace service {
namespace {

constexpr std::string_view keywords_open = R"(<meta name="keywords" content=")";
constexpr std::string_view keywords_close = R"("/>)";
constexpr std::string_view listing_path = "/x/dynamic/feed/draw/doc_list?uid=";
constexpr int page_size = 50;

std::string from_environment(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return (value != nullptr && *value != '\0') ? value : fallback;
}

// Names listing item `index`, or its picture `number` when one is given, in failures.
std::string place_of(std::size_t index, std::optional<std::size_t> number) {
  std::string place = "listing item " + std::to_string(index);
  if (number) place += ", picture " + std::to_string(*number);
  return place;
}

// Throws unless the element of `kind` that `index` and `number` name is an object.
void require_object(const char* kind, std::size_t index, std::optional<std::size_t> number) {
  if (std::string_view(kind) != "object") {
    throw album_error(place_of(index, number) + " is " + kind + ", not an object");
  }
}

// Throws unless the member `name` of that object is there and of the `wanted` kind
// ("string" or "array"); `kind` is nullptr when it is absent.
void require_member(const char* kind, std::size_t index, std::optional<std::size_t> number,
                    const char* name, std::string_view wanted) {
  if (kind == nullptr) {
    throw album_error(place_of(index, number) + " has no \"" + name + "\"");
  }
  if (kind != wanted) {
    throw album_error(place_of(index, number) + ": \"" + name + "\" is " + kind + ", not " +
                      (wanted == "array" ? "an array" : "a string"));
  }
}

// Reads a listing body as nlohmann's parser walks it (its SAX interface), keeping only
// the members the run reads: no tree of the whole body is built, then read and freed.
// Every value lands in a slot: the member or element it is, or `other` for the rest.
class listing_reader {
 public:
  using json = nlohmann::json;

  explicit listing_reader(listing_record& record) : record_(record) {}

  bool null() { return fill("null"), true; }
  bool boolean(bool) { return fill("boolean"), true; }
  bool number_integer(json::number_integer_t) { return fill("number"), true; }
  bool number_unsigned(json::number_unsigned_t) { return fill("number"), true; }
  bool number_float(json::number_float_t, const json::string_t&) {
    return fill("number"), true;
  }
  bool binary(json::binary_t&) { return fill("binary"), true; }
  bool string(json::string_t& text) {
    if (listing_member* member = fill("string")) member->text = std::move(text);
    return true;
  }
  bool start_object(std::size_t) { return open("object", true), true; }
  bool start_array(std::size_t) { return open("array", false), true; }
  bool end_object() { return frames_.pop_back(), true; }
  bool end_array() { return frames_.pop_back(), true; }
  bool key(json::string_t& name) {
    key_ = slot::other;
    switch (frames_.back().where) {
      case slot::top:
        if (name == "data") key_ = slot::data;
        break;
      case slot::data:
        if (name == "items") key_ = slot::items;
        break;
      case slot::post:
        if (name == "description") key_ = slot::description;
        if (name == "pictures") key_ = slot::pictures;
        break;
      case slot::picture:
        if (name == "img_src") key_ = slot::img_src;
        break;
      default:
        break;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  enum class slot { top, data, items, post, description, pictures, picture, img_src, other };
  struct frame {
    slot where;
    bool object;
  };

  // The slot of the value that comes next.
  [[nodiscard]] slot next() const {
    if (frames_.empty()) return slot::top;
    const frame& open = frames_.back();
    if (open.object) return key_;
    if (open.where == slot::items) return slot::post;
    if (open.where == slot::pictures) return slot::picture;
    return slot::other;
  }

  // Records a value of `kind` in its slot; a later value of the same member replaces an
  // earlier one with all it held. Returns the member to take a string's text, if any.
  listing_member* fill(const char* kind) { return fill(next(), kind); }
  listing_member* fill(slot where, const char* kind) {
    switch (where) {
      case slot::data:
        record_.data_kind = kind;
        record_.items_kind = nullptr;
        record_.items.clear();
        return nullptr;
      case slot::items:
        record_.items_kind = kind;
        record_.items.clear();
        return nullptr;
      case slot::post:
        record_.items.push_back({kind, {}, nullptr, {}});
        return nullptr;
      case slot::description:
        record_.items.back().description = {kind, {}};
        return &record_.items.back().description;
      case slot::pictures:
        record_.items.back().pictures_kind = kind;
        record_.items.back().pictures.clear();
        return nullptr;
      case slot::picture:
        record_.items.back().pictures.push_back({kind, {}});
        return nullptr;
      case slot::img_src:
        record_.items.back().pictures.back().img_src = {kind, {}};
        return &record_.items.back().pictures.back().img_src;
      default:
        return nullptr;
    }
  }

  // Records a container in its slot and enters it. Only an object's keys name members
  // and only an array's values are elements, so a container of a kind other than its slot
  // holds yields no member of the run's.
  void open(const char* kind, bool object) {
    const slot where = next();
    fill(where, kind);
    frames_.push_back({where, object});
  }

  listing_record& record_;
  std::vector<frame> frames_;
  slot key_ = slot::other;
};

}  // namespace

service_bases service_bases::from_environment() {
  return {service::from_environment("ALBUM_DL_PROFILE_BASE", ALBUM_DL_PROFILE_BASE),
          service::from_environment("ALBUM_DL_API_BASE", ALBUM_DL_API_BASE)};
}

std::string encode_uid(std::string_view uid) {
  constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(uid.size());
  for (const char c : uid) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0x0F]);
    }
  }
  return out;
}

std::string profile_url(const service_bases& bases, std::string_view uid) {
  return bases.profile + "/" + encode_uid(uid);
}

std::string listing_url(const service_bases& bases, std::string_view uid, int page) {
  return bases.api + std::string(listing_path) + encode_uid(uid) +
         "&page_num=" + std::to_string(page) + "&page_size=" + std::to_string(page_size) +
         "&biz=all&jsonp=jsonp";
}

std::optional<std::string> owner_name_in(std::string_view page_text) {
  std::size_t open = page_text.find(keywords_open);
  while (open != std::string_view::npos) {
    const std::size_t content = open + keywords_open.size();
    const std::size_t line_end = page_text.find('\n', content);
    const std::string_view line = page_text.substr(
        content, line_end == std::string_view::npos ? line_end : line_end - content);
    const std::size_t close = line.find(keywords_close);
    if (close != std::string_view::npos) {
      const std::string_view keywords = line.substr(0, close);
      return std::string(keywords.substr(0, keywords.find(',')));
    }
    // No tag that opens later on this line can close on it either.
    if (line_end == std::string_view::npos) break;
    open = page_text.find(keywords_open, line_end + 1);
  }
  return std::nullopt;
}

bool is_end_text(std::string_view text) { return text == end_text; }

listing_record loads_jsonp(std::string_view text) {
  const std::size_t first = text.find('{');
  const std::size_t last = text.rfind('}');
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) {
    throw album_error("Invalid Input");
  }
  const std::string object = repair_lone_surrogates(text.substr(first, last - first + 1));
  listing_record record;
  listing_reader reader(record);
  if (!nlohmann::json::sax_parse(object.begin(), object.end(), &reader)) {
    throw album_error("Invalid Input");
  }
  return record;
}

std::vector<post_item> listing_items(const listing_record& record) {
  if (record.data_kind == nullptr || std::string_view(record.data_kind) != "object") {
    throw album_error("the listing has no member \"data\" that is an object");
  }
  if (record.items_kind == nullptr) {
    throw album_error("the listing has no member \"data\".\"items\"");
  }
  if (std::string_view(record.items_kind) != "array") {
    throw album_error(std::string("the listing's \"data\".\"items\" is ") +
                      record.items_kind + ", not an array");
  }
  std::vector<post_item> posts;
  posts.reserve(record.items.size());
  for (std::size_t i = 0; i < record.items.size(); ++i) posts.emplace_back(record.items[i], i);
  return posts;
}

const std::string& post_item::description() const {
  require_object(post_->kind, index_, std::nullopt);
  require_member(post_->description.kind, index_, std::nullopt, "description", "string");
  return post_->description.text;
}

const std::vector<listing_picture>& post_item::pictures() const {
  require_object(post_->kind, index_, std::nullopt);
  require_member(post_->pictures_kind, index_, std::nullopt, "pictures", "array");
  return post_->pictures;
}

const std::string& post_item::img_src(const listing_picture& picture, std::size_t number) const {
  require_object(picture.kind, index_, number);
  require_member(picture.img_src.kind, index_, number, "img_src", "string");
  return picture.img_src.text;
}

const std::string* post_item::first_img_src() const noexcept {
  const auto is = [](const char* kind, std::string_view wanted) {
    return kind != nullptr && kind == wanted;
  };
  if (!is(post_->kind, "object") || !is(post_->pictures_kind, "array") ||
      post_->pictures.empty()) {
    return nullptr;
  }
  const listing_picture& first = post_->pictures.front();
  if (!is(first.kind, "object") || !is(first.img_src.kind, "string")) return nullptr;
  return &first.img_src.text;
}

std::string picture_request_url(std::string_view img_url) {
  constexpr std::string_view plain = "http://";
  if (img_url.size() >= plain.size()) {
    bool match = true;
    for (std::size_t i = 0; i < plain.size() && match; ++i) {
      const char c = img_url[i];
      match = ((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c) == plain[i];
    }
    if (match) return "https://" + std::string(img_url.substr(plain.size()));
  }
  return std::string(img_url);
}

service_pages::service_pages(service_bases bases) : bases_(std::move(bases)) {}

std::string service_pages::fetch_text(const std::string& url) {
  const http_response response = session_.get(url);
  return decode_text(response.body, charset_of(response.content_type));
}

std::string service_pages::fetch_owner_name(std::string_view uid) {
  const std::string url = profile_url(bases_, uid);
  std::optional<std::string> name = owner_name_in(fetch_text(url));
  if (!name) {
    throw album_error("no owner name in " + url +
                      ": no keywords tag closes on the line it opens on");
  }
  return std::move(*name);
}

std::string service_pages::fetch_listing_text(std::string_view uid, int page) {
  return fetch_text(listing_url(bases_, uid, page));
}

void service_pages::fetch_picture(std::string_view img_url, picture_body& body) {
  body.status = session_.get_into(picture_request_url(img_url), body.bytes);
}

}  // namespace service
