// How a test reads the failure a call ends with.
#pragma once

#include <string>
#include <utility>

#include "album_error.h"

/// The description of the album_error that `call` throws, or "" when it throws none.
/// Any other exception passes through, so that the test fails on it.
template <typename Call>
[[nodiscard]] std::string failure_of(Call&& call) {
  try {
    std::forward<Call>(call)();
  } catch (const album_error& error) {
    return error.what();
  }
  return "";
}
