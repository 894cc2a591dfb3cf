#include "charset_rules.h"

#include <utility>

#include "text_decode.h"

namespace service {

namespace {

// How a wide charset reads its code units. UCS-2 is UTF-16 before surrogates: a pair of
// them is two units, each a U+FFFD, as glibc reads UCS-2.
enum class wide_form { utf16, ucs2, utf32 };

// The labels of UTF-16, UCS-2, UTF-32 and UCS-4: how their code units are read, their byte
// order, and whether a byte order mark decides the order instead.
struct wide_charset {
  std::string_view label;
  wide_form form;
  bool big_endian;
  bool bom_decides;
};

constexpr wide_charset wide_charsets[] = {
    {"utf-16", wide_form::utf16, false, true},    {"utf16", wide_form::utf16, false, true},
    {"utf-16le", wide_form::utf16, false, false}, {"utf16le", wide_form::utf16, false, false},
    {"utf-16be", wide_form::utf16, true, false},  {"utf16be", wide_form::utf16, true, false},
    {"unicode", wide_form::ucs2, false, true},    {"ucs-2", wide_form::ucs2, false, false},
    {"ucs-2le", wide_form::ucs2, false, false},   {"ucs-2be", wide_form::ucs2, true, false},
    {"utf-32", wide_form::utf32, false, true},    {"utf32", wide_form::utf32, false, true},
    {"utf-32le", wide_form::utf32, false, false}, {"utf32le", wide_form::utf32, false, false},
    {"ucs-4le", wide_form::utf32, false, false},  {"utf-32be", wide_form::utf32, true, false},
    {"utf32be", wide_form::utf32, true, false},   {"ucs-4", wide_form::utf32, true, false},
    {"ucs-4be", wide_form::utf32, true, false},
};

}  // namespace

std::optional<std::string> decode_utf16_or_32(std::string_view body, std::string_view charset) {
  const wide_charset* found = nullptr;
  for (const wide_charset& known : wide_charsets) {
    if (known.label == charset) found = &known;
  }
  if (found == nullptr) return std::nullopt;
  const std::size_t unit = found->form == wide_form::utf32 ? 4 : 2;
  bool big_endian = found->big_endian;
  const auto value_at = [&](std::size_t at) {
    char32_t value = 0;
    for (std::size_t k = 0; k < unit; ++k) {
      const auto byte = static_cast<unsigned char>(body[at + (big_endian ? k : unit - 1 - k)]);
      value = (value << 8) | byte;
    }
    return value;
  };
  std::size_t i = 0;
  // Without a byte order mark, "utf-16", "unicode" and "utf-32" are little-endian, as glibc
  // reads them on x86; a mark is read and dropped. The forms that name their order keep a
  // U+FEFF at the start as a character.
  if (found->bom_decides && body.size() >= unit) {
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
    if (found->form == wide_form::utf16 && value >= 0xD800 && value <= 0xDBFF &&
        i + 2 * unit <= body.size()) {
      const char32_t next = value_at(i + unit);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((value - 0xD800) << 10) + (next - 0xDC00));
        i += unit;
        continue;
      }
    }
    // A lone surrogate or a value beyond U+10FFFF becomes U+FFFD, one per unit.
    append_utf8(out, value);
  }
  // A cut unit at the end.
  if (i < body.size()) out.append(replacement_character);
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

}  // namespace service
