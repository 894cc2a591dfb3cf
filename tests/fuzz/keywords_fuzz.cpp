// Profile pages: the owner name is the start of a keywords tag that closes on its line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "service/service_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> name = service::owner_name_in(page);
  if (!name) return 0;
  constexpr std::string_view opening = R"(<meta name="keywords" content=")";
  // The name stands right after an opening, on one line, without a comma.
  if (name->find(',') != std::string::npos || name->find('\n') != std::string::npos) std::abort();
  if (page.find(std::string(opening) + *name) == std::string_view::npos) std::abort();
  return 0;
}
