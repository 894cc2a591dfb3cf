#include "service_pages.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include "ascii.h"
#include "http/address_parts.h"
#include "shown_text.h"
#include "http/http_session.h"
#include "picture_address.h"
#include "text/text_decode.h"

namespace service {
namespace {

constexpr std::string_view keywords_open = R"(<meta name="keywords" content=")";
constexpr std::string_view keywords_close = R"("/>)";
constexpr std::string_view listing_path = "/x/dynamic/feed/draw/doc_list?uid=";
// Fifty posts a page, the size the service's own web pages ask for, so that every listing
// request is one the service answers all day; a hundred pages then reach 5,000 posts.
constexpr int page_size = 50;

constexpr std::string_view white_space = " \t\r\n\v\f";

// Where the base of `variable` comes from: the variable, or the build when it is not set.
std::string base_source(const char* variable) {
  return std::getenv(variable) != nullptr ? std::string(variable)
                                          : std::string("the built-in default of ") + variable;
}

// Where `text` has white space at its ends, as in "it begins with white space"; "" when
// at neither.
std::string white_space_at_ends(std::string_view text) {
  const bool begins = !text.empty() && white_space.find(text.front()) != std::string_view::npos;
  const bool ends = !text.empty() && white_space.find(text.back()) != std::string_view::npos;
  if (begins && ends && text.size() > 1) return "begins and ends with white space";
  if (begins) return "begins with white space";
  if (ends) return "ends with white space";
  return "";
}

// The base address that `variable` holds, or the build's `fallback` when it is not set,
// without one trailing slash. Throws album_error naming the variable and its value when
// it cannot be a base: empty, with white space in it, or not https.
std::string base_from(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  std::string base = value != nullptr ? value : fallback;
  const std::string source = base_source(variable);
  if (base.empty()) {
    throw album_error(source + " is empty; it must be the service's https address, such as "
                               "https://127.0.0.1:8443");
  }
  if (const std::string ends = white_space_at_ends(base); !ends.empty()) {
    throw album_error(source + " holds \"" + shown_address(base) + "\", which " + ends);
  }
  if (base.find_first_of(white_space) != std::string::npos) {
    throw album_error(source + " holds \"" + shown_address(base) + "\", which has white space in it");
  }
  if (!ascii::starts_with_ignoring_case(base, "https://")) {
    throw album_error(source + " holds \"" + shown_address(base) +
                      "\", which is not an https:// address");
  }
  if (base.ends_with('/')) base.pop_back();
  return base;
}

// True when the host of the https address `base` lies under ".invalid", the name that
// reaches nothing, which the build gives when it was not told the service's addresses.
bool is_placeholder(std::string_view base) {
  std::string_view host = base.substr(std::string_view("https://").size());
  host = host.substr(0, host.find_first_of("/?#"));
  host = host.substr(0, host.rfind(':') == std::string_view::npos || host.ends_with(']')
                            ? host.size()
                            : host.rfind(':'));
  return ascii::ends_with_ignoring_case(host, ".invalid");
}

}  // namespace

service_bases service_bases::from_environment() {
  service_bases bases{base_from("ALBUM_DL_PROFILE_BASE", ALBUM_DL_PROFILE_BASE),
                      base_from("ALBUM_DL_API_BASE", ALBUM_DL_API_BASE)};
  // A base the user set on such a host is the user's to fix, not the build's.
  for (const auto& [variable, base] : {std::pair{"ALBUM_DL_PROFILE_BASE", &bases.profile},
                                       std::pair{"ALBUM_DL_API_BASE", &bases.api}}) {
    if (std::getenv(variable) != nullptr && is_placeholder(*base)) {
      throw album_error(std::string(variable) + " holds \"" + shown_address(*base) +
                        "\", whose host lies under .invalid, a name that reaches nothing: set "
                        "it to the service's https address");
    }
  }
  if (is_placeholder(bases.profile) || is_placeholder(bases.api)) {
    throw album_error(
        "the service's addresses are not set (this album-dl was built without them): set "
        "ALBUM_DL_PROFILE_BASE and ALBUM_DL_API_BASE to the service's https addresses, such as "
        "https://127.0.0.1:8443 (see album-dl(1))");
  }
  return bases;
}

std::string encode_uid(std::string_view uid) { return escaped(uid, "UID"); }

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

}  // namespace

std::string repair_lone_surrogates(std::string_view json_text) {
  std::string out(json_text);
  // Strings are followed as the JSON grammar reads them, so an escaped backslash before
  // "u" or an escaped quote is no escape of its own. Where the text breaks the grammar
  // earlier, the parser stops there, so what this changes after that point never counts.
  std::size_t i = out.find('"');
  while (i != std::string::npos) {
    const std::size_t at = out.find_first_of("\"\\", i + 1);
    if (at == std::string::npos) break;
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
  return out;
}

// The parsed listing body, as nlohmann's tree.
struct listing_tree {
  nlohmann::json root;
};

listing_record::listing_record(std::unique_ptr<listing_tree> tree) : tree_(std::move(tree)) {}
listing_record::listing_record(listing_record&&) noexcept = default;
listing_record& listing_record::operator=(listing_record&&) noexcept = default;
listing_record::~listing_record() = default;

listing_record loads_jsonp(std::string_view text) {
  const std::size_t first = text.find('{');
  const std::size_t last = text.rfind('}');
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) {
    throw album_error("Invalid Input");
  }
  const std::string object = repair_lone_surrogates(text.substr(first, last - first + 1));
  auto tree = std::make_unique<listing_tree>();
  tree->root = nlohmann::json::parse(object.begin(), object.end(), nullptr, false);
  if (tree->root.is_discarded()) throw album_error("Invalid Input");
  return listing_record(std::move(tree));
}

namespace {

// The items of a record that listing_items() has accepted.
const nlohmann::json& items_of(const listing_tree& tree) {
  return tree.root.at("data").at("items");
}

// The member `name` of `object`, which must be an object, when it is of `kind`; failures
// name the place that `place` gives.
template <typename place_text>
const nlohmann::json& member(const nlohmann::json& object, bool picture, const char* name,
                             nlohmann::json::value_t kind, const place_text& place) {
  if (!object.is_object()) {
    throw album_error(place() + ": the " + (picture ? "picture" : "post") + " is " +
                      object.type_name() + ", not an object");
  }
  const auto found = object.find(name);
  if (found == object.end()) {
    throw album_error(place() + ": no member \"" + name + "\"");
  }
  if (found->type() != kind) {
    throw album_error(place() + ": \"" + name + "\" is " + found->type_name() + ", not " +
                      (kind == nlohmann::json::value_t::array ? "an array" : "a string"));
  }
  return *found;
}

}  // namespace

std::vector<post_item> listing_items(const listing_record& record, int page) {
  const nlohmann::json& root = record.tree_->root;
  const std::string place = "page " + std::to_string(page) + ": ";
  const auto data = root.find("data");
  if (data == root.end() || !data->is_object()) {
    throw album_error(place + "the listing has no member \"data\" that is an object");
  }
  const auto items = data->find("items");
  if (items == data->end()) {
    throw album_error(place + "the listing has no member \"data\".\"items\"");
  }
  if (!items->is_array()) {
    throw album_error(place + "the listing's \"data\".\"items\" is " + items->type_name() +
                      ", not an array");
  }
  std::vector<post_item> posts;
  posts.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) posts.emplace_back(*record.tree_, page, i);
  return posts;
}

std::string post_item::place(std::optional<std::size_t> number) const {
  // Pages as the service numbers them, from 0; posts and pictures from 1, as the progress
  // line counts them.
  std::string place = "page " + std::to_string(page_) + ", post " + std::to_string(index_ + 1);
  if (number) place += ", picture " + std::to_string(*number + 1);
  return place;
}

const std::string& post_item::description() const {
  return member(items_of(*tree_)[index_], false, "description", nlohmann::json::value_t::string,
                [this] { return place(std::nullopt); })
      .get_ref<const std::string&>();
}

std::size_t post_item::picture_count() const {
  return member(items_of(*tree_)[index_], false, "pictures", nlohmann::json::value_t::array,
                [this] { return place(std::nullopt); })
      .size();
}

const std::string& post_item::img_src(std::size_t number) const {
  const nlohmann::json& pictures =
      member(items_of(*tree_)[index_], false, "pictures", nlohmann::json::value_t::array,
             [this] { return place(std::nullopt); });
  return member(pictures.at(number), true, "img_src", nlohmann::json::value_t::string,
                [this, number] { return place(number); })
      .get_ref<const std::string&>();
}

service_pages::service_pages(service_bases bases)
    : bases_(std::move(bases)),
      curl_(std::make_unique<curl_global>()),
      session_(std::make_unique<http_session>()) {
  session_->name_base(bases_.profile, base_source("ALBUM_DL_PROFILE_BASE"));
  session_->name_base(bases_.api, base_source("ALBUM_DL_API_BASE"));
}

service_pages::~service_pages() = default;

std::string service_pages::fetch_text(const std::string& url, long* status) {
  std::string body;
  const http_response response = session_->get(url, session_->text_limits(), body);
  if (status != nullptr) *status = response.status;
  switch (response.body) {
    case body_state::too_large:
      throw album_error("cannot fetch " + shown_address(url) + ": the page is larger than " +
                        std::to_string(text_body_limit >> 20) + " MiB");
    case body_state::headers_too_large:
      throw album_error("cannot fetch " + shown_address(url) +
                        ": its header and trailer lines hold more than " +
                        std::to_string(header_bytes_limit >> 10) + " KiB");
    case body_state::unknown_coding:
    case body_state::unframed:
    case body_state::bad_coding:
      throw album_error("cannot fetch " + shown_address(url) + ": " + response.fault);
    case body_state::no_memory:
      throw album_error("cannot fetch " + shown_address(url) +
                        ": there was not enough memory to receive it");
    case body_state::whole:
      break;
  }
  return decode_text(body, charset_of(response.content_type));
}

std::string service_pages::fetch_owner_name(std::string_view uid) {
  const std::string url = profile_url(bases_, uid);
  long status = 0;
  std::optional<std::string> name = owner_name_in(fetch_text(url, &status));
  if (!name) {
    // Either the UID or the profile base is wrong; the page cannot tell which.
    const std::string ends = white_space_at_ends(uid);
    const std::string as_typed =
        uid.empty()    ? " (the UID typed was empty)"
        : ends.empty() ? ""
                       : " (it " + ends + ", and a UID is used exactly as typed)";
    throw album_error("no owner name for the UID \"" + shown(uid) + "\": " + shown_address(url) +
                      " answered " + std::to_string(status) +
                      " with a page that names no owner; either no user has this UID" + as_typed +
                      ", or " + base_source("ALBUM_DL_PROFILE_BASE") + " (\"" +
                      shown_address(bases_.profile) +
                      "\") is not the address of the service's profile pages");
  }
  return std::move(*name);
}

std::string service_pages::fetch_listing_text(std::string_view uid, int page) {
  // The last page's pictures are written: a huge one's buffer goes before the next page,
  // whose pictures may all be on disk already.
  if (picture_buffer_.capacity() > largest_kept_buffer) std::string().swap(picture_buffer_);
  return fetch_text(listing_url(bases_, uid, page));
}

picture_body service_pages::fetch_picture(std::string_view img_url,
                                          const progress_observer& progress) {
  const std::optional<std::string> address = picture_request_address(img_url);
  if (!address) return {.requested = false, .bytes = {}};
  const http_response response =
      session_->get(*address, http_session::picture_limits(), picture_buffer_, progress);
  return {.status = response.status,
          .whole = response.body == body_state::whole,
          .bytes = picture_buffer_};
}

}  // namespace service
