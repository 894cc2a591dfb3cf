// The one exception type of album-dl: a failure that ends the run.
#pragma once

#include <stdexcept>
#include <string>

/// A failure that no step of the run handles. Its description says what failed,
/// where and why, in lower case without a final period; `main` prints it once.
class album_error : public std::runtime_error {
 public:
  explicit album_error(const std::string& description) : std::runtime_error(description) {}
};
