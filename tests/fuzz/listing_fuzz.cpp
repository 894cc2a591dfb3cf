// Listing bodies: decoding, the end test, the JSON cut and parse, and reading every
// member the run reads, as the run reads them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "listing_oracle.h"
#include "service/service_pages.h"
#include "service/text_decode.h"
#include "store/album_store.h"

namespace {

void read_like_the_run(const std::string& text) {
  if (service::is_end_text(text)) return;
  try {
    const service::listing_record record = service::loads_jsonp(text);
    for (const service::post_item& item : service::listing_items(record)) {
      const std::string dir_name = store::clean_name(item.description());
      if (dir_name.find_first_of("<>/\\?*:|\n") != std::string::npos) std::abort();
      const auto& pictures = item.pictures();
      for (std::size_t number = 0; number < pictures.size(); ++number) {
        const std::string file_name = store::picture_file_name(item.img_src(pictures[number], number));
        if (file_name.find('/') != std::string::npos) std::abort();
      }
    }
  } catch (const album_error&) {
  }
}

// The listing reader keeps only what the run reads; its reading must be the one of the
// whole tree nlohmann builds of the same object.
void read_as_the_whole_tree(const std::string& text) {
  if (listing_oracle::reading_of(text) != listing_oracle::tree_reading_of(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (const std::string& text : {service::decode_text(body, ""), std::string(body)}) {
    read_like_the_run(text);
    read_as_the_whole_tree(text);
  }
  return 0;
}
