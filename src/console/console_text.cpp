#include "console_text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// ASCII, so that every terminal gives it the same width; "·" is one column on most
// terminals and two on those set up for East Asian text.
constexpr std::string_view separator = " | ";

bool needs_escape(unsigned char byte) { return (byte < 0x20 && byte != '\t') || byte == 0x7F; }

void append_escape(std::string& out, unsigned char code) {
  constexpr char hex[] = "0123456789abcdef";
  out.append("\\x");
  out.push_back(hex[code >> 4]);
  out.push_back(hex[code & 0x0F]);
}

// "received/total unit", or "received unit" when the total is not known, in the unit
// that suits the larger of the two.
std::string byte_counts(long long received, long long total) {
  const long long larger = std::max(received, total);
  const char* unit = "B";
  double scale = 1.0;
  if (larger >= 1024 * 1024) {
    unit = "MiB";
    scale = 1024.0 * 1024.0;
  } else if (larger >= 1024) {
    unit = "KiB";
    scale = 1024.0;
  }
  const auto shown = [&](long long bytes) {
    char text[32];
    if (scale == 1.0) {
      std::snprintf(text, sizeof text, "%lld", bytes);
    } else {
      std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / scale);
    }
    return std::string(text);
  };
  std::string text = shown(received);
  if (total > 0) text.append("/").append(shown(total));
  return text + " " + unit;
}

}  // namespace

std::string escape_controls(std::string_view text) {
  // The bidirectional controls U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069 would
  // let a text reorder what the terminal shows after it. In UTF-8 they are E2 80 8E,
  // E2 80 8F, E2 80 AA to AE and E2 81 A6 to A9; the code point, or 0 for none at `i`.
  const auto bidi_control_at = [&text](std::size_t i) -> unsigned {
    if (i + 2 >= text.size() || static_cast<unsigned char>(text[i]) != 0xE2) return 0;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    const auto third = static_cast<unsigned char>(text[i + 2]);
    const bool control =
        (second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE))) ||
        (second == 0x81 && third >= 0xA6 && third <= 0xA9);
    return control ? 0x2000u + ((second & 0x3Fu) << 6) + (third & 0x3Fu) : 0;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (needs_escape(byte)) {
      append_escape(out, byte);
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, the C1 controls, in UTF-8.
      append_escape(out, static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else if (const unsigned code = bidi_control_at(i); code != 0) {
      char escape[16];  // the code is below 0x10000: "\u" and four digits
      std::snprintf(escape, sizeof escape, "\\u%04x", code);
      out.append(escape);
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::string> read_line(std::FILE* in) {
  std::string line;
  int c = std::getc(in);
  if (c == EOF) return std::nullopt;
  while (c != EOF && c != '\n') {
    line.push_back(static_cast<char>(c));
    c = std::getc(in);
  }
  if (c == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string progress_text(const progress_state& state, std::size_t most_columns) {
  // The fields in the order they are shown, each with the rank it keeps its place by: the
  // lowest goes first when the line is too wide. The counts come back in the summary at
  // the end and the bytes only show that a picture is coming, while the page, the post
  // and the picture say how far the run has gone.
  struct field {
    std::string text;
    int rank;
  };
  std::vector<field> fields;
  fields.push_back({"page " + std::to_string(state.page), 5});
  if (state.post > 0) {
    fields.push_back({"post " + std::to_string(state.post) + "/" + std::to_string(state.posts), 4});
  }
  if (state.picture > 0) {
    fields.push_back(
        {"picture " + std::to_string(state.picture) + "/" + std::to_string(state.pictures), 3});
  }
  if (state.received >= 0) fields.push_back({byte_counts(state.received, state.total), 2});
  fields.push_back({std::to_string(state.fetched) + " fetched", 1});
  fields.push_back({std::to_string(state.skipped) + " already present", 0});

  const auto width = [&fields] {
    std::size_t total = 0;
    for (const field& f : fields) total += f.text.size();
    return fields.empty() ? 0 : total + separator.size() * (fields.size() - 1);
  };
  while (!fields.empty() && width() > most_columns) {
    fields.erase(std::min_element(fields.begin(), fields.end(),
                                  [](const field& a, const field& b) { return a.rank < b.rank; }));
  }
  std::string text;
  for (const field& f : fields) {
    if (!text.empty()) text += separator;
    text += f.text;
  }
  return text;
}

std::string summary_lines(const progress_state& state, bool listing_went_on) {
  std::string text = std::to_string(state.fetched) + " fetched" + std::string(separator) +
                     std::to_string(state.skipped) + " already present" + std::string(separator) +
                     std::to_string(state.failed) + " failed\n";
  if (listing_went_on) {
    text += "the listing went on after page " + std::to_string(state.page) +
            ": later posts were not fetched\n";
  }
  return text;
}

std::string interrupted_text(std::string_view uid) {
  // A UID too long to read at a glance is not repeated.
  constexpr std::size_t longest_uid_shown = 40;
  const std::string shown = escape_controls(uid);
  return shown.size() <= longest_uid_shown
             ? "album-dl: interrupted; run again with the UID \"" + shown + "\" to fetch the rest\n"
             : std::string(
                   "album-dl: interrupted; run again with the same UID to fetch the rest\n");
}
