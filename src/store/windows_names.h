// The names Windows refuses or alters. Wine creates most of them literally, so the
// program applies these rules itself on Windows; they are pure functions so that they are
// tested on every system.
#pragma once

#include <string>
#include <string_view>

namespace store {

/// Why Windows cannot keep `name` as the name of one entry as it is, or nullptr when it
/// can: characters it forbids (< > : " / \ | ? * and the control characters), a trailing
/// full stop or space (stripped by Windows), and the device names CON, PRN, AUX, NUL,
/// COM1 to COM9 and LPT1 to LPT9 in any case, with or without an extension. "", "." and
/// ".." name folders that exist and are not refused here.
[[nodiscard]] const char* windows_name_problem(std::string_view name);

/// The long form of `full`, an absolute path as GetFullPathNameW gives it: with the "\\?\"
/// prefix, or "\\?\UNC\" for a "\\server\share" path, so that it may be longer than
/// MAX_PATH. A path that has the prefix already is given back as it is.
[[nodiscard]] std::u16string windows_long_path(std::u16string_view full);

}  // namespace store
