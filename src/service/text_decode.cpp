#include "text_decode.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace service {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool is_utf8_name(std::string_view charset) {
  return charset.empty() || charset == "utf-8" || charset == "utf8" ||
         charset == "unicode-1-1-utf-8";
}

// Length of the valid UTF-8 sequence at `text[i]`, or of the maximal invalid subpart
// there negated (at least 1), following the WHATWG decoder.
int utf8_sequence(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  int needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return -1;
  }
  int seen = 1;
  for (int k = 0; k < needed; ++k) {
    const std::size_t at = i + 1 + static_cast<std::size_t>(k);
    if (at >= text.size() || byte(at) < lower || byte(at) > upper) return -seen;
    lower = 0x80;
    upper = 0xBF;
    ++seen;
  }
  return seen;
}

// How many bytes an undecodable unit takes: skipping fewer would put every later code unit
// of a wide encoding out of step.
std::size_t code_unit_size(std::string_view charset) {
  if (charset.starts_with("utf-32") || charset.starts_with("ucs-4") ||
      charset.starts_with("utf32")) {
    return 4;
  }
  if (charset.starts_with("utf-16") || charset.starts_with("ucs-2") ||
      charset.starts_with("utf16")) {
    return 2;
  }
  return 1;
}

struct iconv_closer {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

std::string decode_with_iconv(iconv_t cd, std::string_view body, std::size_t unit) {
  std::string out;
  out.reserve(body.size() * 2);
  char buffer[16384];
  char* in = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  const auto drain = [&](char* end) { out.append(buffer, static_cast<std::size_t>(end - buffer)); };
  while (in_left > 0) {
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    const std::size_t done = iconv(cd, &in, &in_left, &to, &to_left);
    drain(to);
    if (done != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // An invalid or cut sequence: one replacement character, then go on after its
    // first code unit.
    out.append(replacement);
    const std::size_t skipped = std::min(unit, in_left);
    in += skipped;
    in_left -= skipped;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* to = buffer;
  std::size_t to_left = sizeof buffer;
  iconv(cd, nullptr, nullptr, &to, &to_left);
  drain(to);
  return out;
}

// The length of the valid UTF-8 prefix of `text`. ASCII, most of a listing, is passed
// without a call: a call per byte took 9 ms over a resumed run's 51 pages, this loop 1 to 2.
std::size_t valid_utf8_prefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const int length = utf8_sequence(text, i);
    if (length < 0) break;
    i += static_cast<std::size_t>(length);
  }
  return i;
}

}  // namespace

std::string charset_of(std::string_view content_type) {
  constexpr std::string_view key = "charset=";
  std::size_t start = content_type.find(';');
  while (start != std::string_view::npos) {
    const std::size_t end = content_type.find(';', start + 1);
    std::string_view parameter =
        content_type.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
    while (!parameter.empty() && (parameter.front() == ' ' || parameter.front() == '\t')) {
      parameter.remove_prefix(1);
    }
    while (!parameter.empty() && (parameter.back() == ' ' || parameter.back() == '\t')) {
      parameter.remove_suffix(1);
    }
    std::string lowered;
    for (const char c : parameter) lowered.push_back(lower_ascii(c));
    if (lowered.starts_with(key)) {
      std::string_view value = std::string_view(lowered).substr(key.size());
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
    start = end;
  }
  return {};
}

std::string repair_utf8(std::string_view text) {
  std::size_t i = valid_utf8_prefix(text);
  // Most bodies are valid already; copy them once.
  if (i == text.size()) return std::string(text);

  std::string out(text.substr(0, i));
  out.reserve(text.size() + 16);
  while (i < text.size()) {
    const int length = utf8_sequence(text, i);
    if (length > 0) {
      out.append(text.substr(i, static_cast<std::size_t>(length)));
      i += static_cast<std::size_t>(length);
    } else {
      out.append(replacement);
      i += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

std::string decode_text(std::string_view body, std::string_view charset) {
  // iconv reads "/" as the start of options such as //TRANSLIT, which no charset name
  // holds.
  if (is_utf8_name(charset) || charset.find('/') != std::string_view::npos) {
    return repair_utf8(body);
  }
  const std::string name(charset);
  const iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return repair_utf8(body);
  const std::unique_ptr<void, iconv_closer> closer(cd);
  const std::string text = decode_with_iconv(cd, body, code_unit_size(charset));
  // iconv's own output is UTF-8, but some of its decoders pass through code points that
  // are not characters (lone surrogates); repair makes the promise hold whatever it did.
  return repair_utf8(text);
}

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

}  // namespace service
