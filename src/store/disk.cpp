#include "disk.h"

#include <algorithm>
#include <random>

namespace store {
namespace {

constexpr std::string_view temporary_prefix = ".album-dl-";
constexpr std::string_view temporary_suffix = ".part";

// A name is taken only by a leftover of an earlier process with the same id that drew the
// same number of a billion. Sixteen taken in a row mean a folder that calls every name
// taken, and the picture then fails rather than the run looping there.
constexpr int temporary_name_attempts = 16;
constexpr unsigned long temporary_numbers = 1000000000;

}  // namespace

bool is_temporary_name(std::string_view name) {
  if (name.size() <= temporary_prefix.size() + temporary_suffix.size() ||
      !name.starts_with(temporary_prefix) || !name.ends_with(temporary_suffix)) {
    return false;
  }
  name = name.substr(temporary_prefix.size(),
                     name.size() - temporary_prefix.size() - temporary_suffix.size());
  const std::size_t dash = name.find('-');
  const auto digits = [](std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return dash != std::string_view::npos && digits(name.substr(0, dash)) &&
         digits(name.substr(dash + 1));
}

std::string temporary_pattern(const std::string& folder) {
  return folder + "/" + std::string(temporary_prefix) + "*" + std::string(temporary_suffix);
}

std::optional<std::string> create_under_temporary_name(
    const std::string& folder, unsigned long process,
    const std::function<creation(const std::string& name)>& create) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < temporary_name_attempts; ++attempt) {
    std::string name = folder + "/" + std::string(temporary_prefix) + std::to_string(process) +
                       "-" + std::to_string(random() % temporary_numbers) +
                       std::string(temporary_suffix);
    switch (create(name)) {
      case creation::made:
        return name;
      case creation::failed:
        return std::nullopt;
      case creation::name_taken:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace store
