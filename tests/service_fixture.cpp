#include "service_fixture.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace album_test {

namespace {

/// `text` with its control bytes written as escapes, so that it reads well in a failure
/// message; UTF-8 stays as it is.
std::string visible(std::string_view text) {
  constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

/// What an entry of a tree is, for a failure message: a short printable file by its
/// bytes, any other by its size and hash.
std::string entry_kind(const std::string& value) {
  if (value == "/") return "a folder";
  if (value.rfind("-> ", 0) == 0) return "a link \"" + visible(value) + "\"";
  const bool printable = std::all_of(value.begin(), value.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
  });
  if (printable && value.size() <= 40) return "the file \"" + value + "\"";
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (const char c : value) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return "a file of " + std::to_string(value.size()) + " bytes, hash " + digits;
}

}  // namespace

std::string json_text(std::string_view text) {
  constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || byte == 0x7F) {
      out.append("\\u00");
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

std::string item_json(const post& p, int doc_id) {
  std::string pictures;
  for (const std::string& img_src : p.img_srcs) {
    if (!pictures.empty()) pictures += ",";
    pictures += R"({"img_src":)" + json_text(img_src) + R"(,"img_width":640,"img_height":480})";
  }
  return R"({"doc_id":)" + std::to_string(doc_id) + R"(,"description":)" +
         json_text(p.description) + R"(,"pictures":[)" + pictures + "]}";
}

std::string listing_json_of_items(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) joined += (joined.empty() ? "" : ",") + item;
  return R"({"code":0,"message":"0","ttl":1,"data":{"items":[)" + joined + R"(],"has_more":1}})";
}

std::string listing_json(const std::vector<post>& posts) {
  std::vector<std::string> items;
  for (const post& p : posts) items.push_back(item_json(p, static_cast<int>(items.size()) + 1));
  return listing_json_of_items(items);
}

std::string listing_target(int page, std::string_view encoded_uid) {
  return standin::listing_target(encoded_uid, page);
}

std::string profile_html(std::string_view keywords) {
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"description\" content=\"not this, nor this\"/>\n"
         "<meta name=\"keywords\" content=\"" +
         std::string(keywords) + "\"/>\n</head>\n<body><p>profile</p></body>\n</html>\n";
}

std::string get(std::string_view target) { return "GET " + std::string(target); }

std::string console_lines(const std::vector<std::string>& lines) {
  std::string out(prompt);
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

std::string picture_bytes(std::size_t size, std::mt19937_64& random) {
  std::string bytes = "\xFF\xD8\xFF\xE0";
  bytes.reserve(size + 8);
  while (bytes.size() < size) {
    const std::uint64_t word = random();
    bytes.append(reinterpret_cast<const char*>(&word), sizeof word);
  }
  bytes.resize(size);
  return bytes;
}

std::string picture_bytes(std::string_view label, std::size_t size) {
  std::string bytes = "\x89PNG\r\n\x1a\n\0"s + std::string(label);
  std::minstd_rand random(static_cast<unsigned>(std::hash<std::string_view>{}(label)));
  while (bytes.size() < size) bytes.push_back(static_cast<char>(random() & 0xFF));
  return bytes;
}

std::string tree_difference(const tree& expected, const tree& actual) {
  constexpr int shown_limit = 10;
  std::string text;
  int shown = 0;
  const auto note = [&](const std::string& line) {
    if (shown++ < shown_limit) text += "\n  " + line;
  };
  const auto quoted = [](const std::string& path) { return "\"" + visible(path) + "\""; };
  for (const auto& [path, value] : actual) {
    const auto found = expected.find(path);
    if (found == expected.end()) {
      note("stray entry " + quoted(path) + ": " + entry_kind(value));
    } else if (found->second != value) {
      note(quoted(path) + " is " + entry_kind(value) + ", expected " + entry_kind(found->second));
    }
  }
  for (const auto& [path, value] : expected) {
    if (actual.find(path) == actual.end())
      note("missing " + quoted(path) + ": " + entry_kind(value));
  }
  if (shown > shown_limit) text += "\n  and " + std::to_string(shown - shown_limit) + " more";
  return text;
}

service_test::service_test() {
  server_.start();
  server_.write_ca_file(ca_file());
}

fs::path service_test::make_folder(const std::string& name) const {
  const fs::path folder = root_.path() / name;
  fs::create_directory(folder);
  return folder;
}

void service_test::serve(const std::string& target, standin::reply r) {
  server_.route(target, std::move(r));
}

void service_test::serve_profile(std::string body, std::string content_type,
                                 std::string_view encoded_uid) {
  standin::reply r;
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  r.headers = {{"Set-Cookie", "session=e2e; Path=/"}};
  serve("/" + std::string(encoded_uid), std::move(r));
}

void service_test::serve_owner(std::string_view owner, std::string_view encoded_uid) {
  serve_profile(profile_html(std::string(owner) + "," + std::string(owner) + "的相册"),
                "text/html; charset=utf-8", encoded_uid);
}

void service_test::serve_listing(int page, std::string body, std::string content_encoding,
                                 std::string_view encoded_uid) {
  standin::reply r;
  r.content_type = "application/json; charset=utf-8";
  r.body = std::move(body);
  r.content_encoding = std::move(content_encoding);
  serve(listing_target(page, encoded_uid), std::move(r));
}

void service_test::serve_end(int page, std::string_view encoded_uid) {
  serve_listing(page, std::string(end_text), "", encoded_uid);
}

std::string service_test::serve_picture(const std::string& target, std::string bytes,
                                        std::size_t bytes_per_second,
                                        std::string content_encoding) {
  standin::reply r;
  r.content_type = "image/jpeg";
  r.body = std::move(bytes);
  r.bytes_per_second = bytes_per_second;
  r.content_encoding = std::move(content_encoding);
  serve(target, std::move(r));
  return base() + target;
}

void service_test::serve_redirect(const std::string& target, const std::string& location) {
  standin::reply r;
  r.status = 302;
  r.content_type = "text/html";
  r.headers = {{"Location", location}};
  serve(target, std::move(r));
}

program_run service_test::launch(const fs::path& folder, std::string input) const {
  program_run run;
  run.program = ALBUM_DL_BINARY;
  run.folder = folder;
  run.input = std::move(input);
  run.environment = {
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"HOME", root_.path().string()},
      {"LANG", "C.UTF-8"},
      {"ALBUM_DL_PROFILE_BASE", base()},
      {"ALBUM_DL_API_BASE", base()},
      {"SSL_CERT_FILE", ca_file().string()},
  };
  return run;
}

program_run service_test::launch_on_xterm(const fs::path& folder) const {
  program_run run = launch(folder);
  run.environment["TERM"] = "xterm";
  return run;
}

std::vector<std::string> service_test::requests() const {
  std::vector<std::string> lines;
  for (const standin::request_record& r : server_.requests())
    lines.push_back(r.method + " " + r.target);
  return lines;
}

std::string service_test::describe(const program_result& result) const {
  std::string text = "status " + std::to_string(result.status) +
                     (result.timed_out ? " (killed after the time limit)" : "") +
                     "\n  stdout: " + ::testing::PrintToString(result.out) +
                     "\n  stderr: " + ::testing::PrintToString(result.err) + "\n  requests:";
  for (const standin::request_record& r : server_.requests()) {
    text += "\n    " + r.method + " " + ::testing::PrintToString(r.target) + " from port " +
            std::to_string(r.remote_port);
  }
  return text;
}

}  // namespace album_test
