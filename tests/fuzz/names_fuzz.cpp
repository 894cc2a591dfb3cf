// The name functions: cleaned descriptions, picture file names, UID encoding and terminal
// escaping keep their promises for any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/console_text.h"
#include "service/service_pages.h"
#include "store/album_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string cleaned = store::clean_name(text);
  // Cleaning may drop or replace characters but never lengthen the text, so an empty text must
  // stay empty.
  if (cleaned.size() > text.size() || cleaned.find_first_of("<>/\\?*:|\n") != std::string::npos) {
    std::abort();
  }

  const std::string file_name = store::picture_file_name(text);
  // The name must be an unbroken tail of the text, as "b.jpg" is of "x/b.jpg"; an empty name
  // passes too.
  if (file_name.find('/') != std::string::npos || !text.ends_with(file_name)) std::abort();

  for (const char c : service::encode_uid(text)) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                         c == '%';
    if (!allowed) std::abort();
  }

  const std::string shown = escape_controls(text);
  for (const char c : shown) {
    // Where char is signed, 0xE5 would compare as -27 and be taken for a control, so the test
    // needs the unsigned value. A newline aborts here, a tab does not.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) std::abort();
  }
  // No bidirectional control (E2 80 8E/8F/AA-AE, E2 81 A6-A9 in UTF-8) is left.
  for (std::size_t at = shown.find('\xE2'); at != std::string::npos && at + 2 < shown.size();
       at = shown.find('\xE2', at + 1)) {
    // The loop condition keeps both following bytes inside the string. For example, E2 80 AE
    // aborts, while the dash E2 80 94 passes.
    const auto second = static_cast<unsigned char>(shown[at + 1]);
    const auto third = static_cast<unsigned char>(shown[at + 2]);
    if ((second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE))) ||
        (second == 0x81 && third >= 0xA6 && third <= 0xA9)) {
      std::abort();
    }
  }
  return 0;
}
