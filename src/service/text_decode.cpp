#include "text_decode.h"

#include <utility>

#include "text_decode_platform.h"
#include "wide_text.h"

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
  const std::optional<std::string> text = decode_with_system(body, charset);
  // The system's decoders may pass through code points that are not characters (lone
  // surrogates); repair makes the promise hold whatever they did.
  return repair_utf8(text ? *text : body);
}

std::optional<std::string> decode_utf16_or_32(std::string_view body, std::string_view charset) {
  std::size_t unit = 0;
  bool big_endian = true;
  bool bom_decides = false;
  if (charset == "utf-16" || charset == "utf16" || charset == "unicode") {
    unit = 2;
    big_endian = false;
    bom_decides = true;
  } else if (charset == "utf-16le" || charset == "utf16le" || charset == "ucs-2le") {
    unit = 2;
    big_endian = false;
  } else if (charset == "utf-16be" || charset == "utf16be" || charset == "ucs-2be") {
    unit = 2;
  } else if (charset == "utf-32" || charset == "utf32") {
    unit = 4;
    big_endian = false;
    bom_decides = true;
  } else if (charset == "utf-32le" || charset == "utf32le" || charset == "ucs-4le") {
    unit = 4;
    big_endian = false;
  } else if (charset == "utf-32be" || charset == "utf32be" || charset == "ucs-4" ||
             charset == "ucs-4be") {
    unit = 4;
  } else {
    return std::nullopt;
  }
  const auto value_at = [&](std::size_t at) {
    char32_t value = 0;
    for (std::size_t k = 0; k < unit; ++k) {
      const auto byte = static_cast<unsigned char>(body[at + (big_endian ? k : unit - 1 - k)]);
      value = (value << 8) | byte;
    }
    return value;
  };
  std::size_t i = 0;
  // Without a byte order mark, "utf-16" and "utf-32" are little-endian, as glibc reads
  // them on x86; a mark is read and dropped. The forms that name their order keep a U+FEFF
  // at the start as a character.
  if (bom_decides && body.size() >= unit) {
    const bool little = unit == 2 ? body.starts_with("\xFF\xFE")
                                  : body.starts_with(std::string_view("\xFF\xFE\0\0", 4));
    const bool big = unit == 2 ? body.starts_with("\xFE\xFF")
                               : body.starts_with(std::string_view("\0\0\xFE\xFF", 4));
    if (little || big) {
      big_endian = big;
      i = unit;
    }
  }
  std::string out;
  out.reserve(body.size());
  for (; i + unit <= body.size(); i += unit) {
    const char32_t value = value_at(i);
    if (unit == 2 && value >= 0xD800 && value <= 0xDBFF && i + 2 * unit <= body.size()) {
      const char32_t next = value_at(i + unit);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        wide_text::append_utf8(out, 0x10000 + ((value - 0xD800) << 10) + (next - 0xDC00));
        i += unit;
        continue;
      }
    }
    // A lone surrogate or a value beyond U+10FFFF becomes U+FFFD, one per unit.
    wide_text::append_utf8(out, value);
  }
  // A cut unit at the end.
  if (i < body.size()) out.append(replacement);
  return out;
}

unsigned windows_code_page(std::string_view charset) {
  // The labels web pages use, as the WHATWG encoding list names them.
  static constexpr std::pair<std::string_view, unsigned> table[] = {
      {"gbk", 936},
      {"gb2312", 936},
      {"x-gbk", 936},
      {"cp936", 936},
      {"windows-936", 936},
      {"csgb2312", 936},
      {"chinese", 936},
      {"iso-ir-58", 936},
      {"gb18030", 54936},
      {"big5", 950},
      {"big5-hkscs", 950},
      {"cn-big5", 950},
      {"x-x-big5", 950},
      {"cp950", 950},
      {"shift_jis", 932},
      {"shift-jis", 932},
      {"sjis", 932},
      {"x-sjis", 932},
      {"ms_kanji", 932},
      {"windows-31j", 932},
      {"cp932", 932},
      {"csshiftjis", 932},
      {"euc-jp", 20932},
      {"euc-kr", 949},
      {"ks_c_5601-1987", 949},
      {"cp949", 949},
      {"windows-949", 949},
      {"iso-8859-1", 28591},
      {"latin1", 28591},
      {"l1", 28591},
      {"iso_8859-1", 28591},
      {"iso-8859-2", 28592},
      {"iso-8859-5", 28595},
      {"iso-8859-7", 28597},
      {"iso-8859-15", 28605},
      {"us-ascii", 20127},
      {"ascii", 20127},
      {"koi8-r", 20866},
      {"koi8-u", 21866},
      {"windows-1250", 1250},
      {"windows-1251", 1251},
      {"windows-1252", 1252},
      {"windows-1253", 1253},
      {"windows-1254", 1254},
      {"windows-1255", 1255},
      {"windows-1256", 1256},
      {"windows-1257", 1257},
      {"windows-1258", 1258},
      {"cp1252", 1252},
      {"cp1251", 1251},
      {"windows-874", 874},
      {"tis-620", 874},
  };
  for (const auto& [label, code_page] : table) {
    if (label == charset) return code_page;
  }
  return 0;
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
