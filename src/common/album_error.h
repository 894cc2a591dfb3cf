// The one exception type of album-dl: a failure that ends the run.
#pragma once

#include <stdexcept>
#include <string>

/// A failure that no step of the run handles. Its description says what failed,
/// where and why, in lower case without a final period; `main` prints it once.
class album_error : public std::runtime_error {
 public:
  explicit album_error(const std::string& description)
      : std::runtime_error(without_nul(description)) {}

 private:
  // what() is a C string: a NUL in a name would cut the description short, so it is
  // shown as "\x00".
  static std::string without_nul(std::string text) {
    for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) {
      text.replace(at, 1, "\\x00");
    }
    return text;
  }
};
