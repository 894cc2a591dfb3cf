#include "windows_names.h"

#include <array>

#include "ascii.h"

namespace store {
namespace {

// The part of a name before its first full stop, without trailing spaces, is what Windows
// compares with its device names: "con.jpg" and "nul .txt" name devices too.
bool is_device_name(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  for (const std::string_view device : plain) {
    if (ascii::equal_ignoring_case(stem, device)) return true;
  }
  if (stem.size() < 4) return false;
  const std::string_view prefix = stem.substr(0, 3);
  if (!ascii::equal_ignoring_case(prefix, "COM") && !ascii::equal_ignoring_case(prefix, "LPT")) {
    return false;
  }
  const std::string_view number = stem.substr(3);
  // COM1 to COM9, and the superscript digits ¹ ² ³ that Windows counts as well.
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

const char* windows_name_problem(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return nullptr;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) return "Windows does not allow control characters in a name";
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
      return "Windows does not allow < > : \" / \\ | ? * in a name";
    }
  }
  if (name.back() == '.' || name.back() == ' ') {
    return "Windows does not keep a full stop or a space at the end of a name";
  }
  if (is_device_name(name)) return "Windows keeps this name for a device";
  return nullptr;
}

std::u16string windows_long_path(std::u16string_view full) {
  if (full.starts_with(u"\\\\?\\")) return std::u16string(full);
  if (full.starts_with(u"\\\\")) return u"\\\\?\\UNC\\" + std::u16string(full.substr(2));
  return u"\\\\?\\" + std::u16string(full);
}

}  // namespace store
