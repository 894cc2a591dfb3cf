// Text decoding: whatever the bytes and the named charset, the result is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/text/text_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view charsets[] = {
      "",       "utf-8",       "gbk",          "gb18030",        "big5",     "shift_jis",
      "euc-jp", "iso-8859-1",  "windows-1252", "utf-16",         "utf-16le", "utf-16be",
      "utf-32", "iso-2022-jp", "koi8-r",       "no-such-charset"};
  if (size == 0) return 0;
  const std::string_view charset = charsets[data[0] % std::size(charsets)];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string text = service::decode_text(body, charset);
  if (service::repair_utf8(text) != text) std::abort();
  // The same bytes read as a Content-Type value must not trip the parameter reader.
  (void)service::charset_of(body);
  return 0;
}
