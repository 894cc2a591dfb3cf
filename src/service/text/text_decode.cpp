#include "text_decode.h"

#include <utility>

#include "ascii.h"
#include "charset.h"
#include "charset_rules.h"

namespace service {
namespace {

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

// The length of the valid UTF-8 prefix of `text`. ASCII, most of a listing, is passed
// without a call (bench/README.md gives what a call per byte cost).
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
    const std::string_view parameter = ascii::trimmed(
        content_type.substr(start + 1, end == std::string_view::npos ? end : end - start - 1));
    const std::string lowered = ascii::lowered(parameter);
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
      out.append(replacement_character);
      i += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

std::optional<std::string> decode_text(std::string_view body, std::string_view charset,
                                       std::size_t limit) {
  // UTF-16 and UTF-32 are read by the same code on every system, the other charsets by the
  // system's decoders. iconv reads "/" as the start of options such as //TRANSLIT, which no
  // charset name holds.
  std::optional<std::string> text;
  if (!is_utf8_name(charset)) {
    text = decode_utf16_or_32(body, charset);
    if (!text && charset.find('/') == std::string_view::npos) {
      text = decode_with_system(body, charset, limit);
    }
  }
  // The system's decoders may pass through code points that are not characters (lone
  // surrogates); repair makes the promise hold whatever they did. Repair grows a text at
  // most threefold, one U+FFFD for each bad byte.
  const std::string_view decoded = text ? std::string_view(*text) : body;
  if (decoded.size() > limit) return std::nullopt;
  std::string repaired = repair_utf8(decoded);
  if (repaired.size() > limit) return std::nullopt;
  return repaired;
}

std::string decode_text(std::string_view body, std::string_view charset) {
  return *decode_text(body, charset, std::string::npos);
}

void append_utf8(std::string& out, char32_t code) {
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = 0xFFFD;
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace service
