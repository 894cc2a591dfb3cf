// Listing bodies: decoding, the end test, the JSON cut and parse, and reading every
// member the run reads, as the run reads them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/service_pages.h"
#include "service/text/text_decode.h"
#include "store/album_store.h"

namespace {

// An album_error is an accepted way for a page to end; any other exception escapes and stops the
// fuzzer as a crash. End texts return before the parse.
void read_like_the_run(const std::string& text) {
  if (service::is_end_text(text)) return;
  try {
    const service::listing_record record = service::loads_jsonp(text);
    const service::post_list items = service::listing_items(record, 0);
    for (std::size_t post = 0; post < items.size(); ++post) {
      const service::post_item item = items[post];
      const std::string dir_name = store::clean_name(item.description());
      if (dir_name.find_first_of("<>/\\?*:|\n") != std::string::npos) std::abort();
      const std::size_t pictures = item.picture_count();
      for (std::size_t number = 0; number < pictures; ++number) {
        const std::string file_name = store::picture_file_name(item.img_src(number));
        // The part of the address kept as a file name must be a single path component, since a
        // slash would point into another folder.
        if (file_name.find('/') != std::string::npos) std::abort();
      }
    }
  } catch (const album_error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  // The raw bytes go through as well as the decoded text, because decoding yields valid UTF-8 and
  // would otherwise keep malformed sequences away from the parser.
  for (const std::string& text : {service::decode_text(body, ""), std::string(body)}) {
    read_like_the_run(text);
  }
  return 0;
}
