#include "disk.h"

#include <algorithm>

namespace store {
namespace {

constexpr std::string_view temporary_prefix = ".album-dl-";
constexpr std::string_view temporary_suffix = ".part";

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

std::string temporary_name(const std::string& folder, unsigned long process, unsigned long number) {
  return folder + "/" + std::string(temporary_prefix) + std::to_string(process) + "-" +
         std::to_string(number) + std::string(temporary_suffix);
}

}  // namespace store
