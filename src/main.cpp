// album-dl: copies every picture post of one user of the picture service into folders.
//
// The run: prompt for the UID, find the owner name, make the owner folder, then walk the
// listing page by page (0 to 99) until the end text, post by post and picture by picture,
// fetching only the pictures that are not on disk yet.
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "service/service_pages.h"
#include "store/album_store.h"

namespace {

constexpr int page_limit = 100;

void run(console& out) {
  out.prompt("请输入UID：");
  const std::optional<std::string> uid = out.answer();
  if (!uid) throw album_error("no UID: the input ended before a line was typed");

  service::curl_global curl;
  service::service_pages service(service::service_bases::from_environment());
  const std::string name = service.fetch_owner_name(*uid);
  store::open_owner_folder(name);
  const auto byte_meter = [&out](long long received, long long total) {
    out.picture_bytes(received, total);
  };

  for (int page = 0; page < page_limit; ++page) {
    out.page_started(page);
    const std::string text = service.fetch_listing_text(*uid, page);
    if (service::is_end_text(text)) {
      out.end_progress();
      out.line("下载完毕");
      return;
    }
    const service::listing_record record = service::loads_jsonp(text);
    const std::vector<service::post_item> items = service::listing_items(record, page);

    int rename = 0;
    for (std::size_t post = 0; post < items.size(); ++post) {
      const service::post_item& item = items[post];
      out.post_started(post + 1, items.size());
      const std::string dir_name = store::clean_name(item.description());
      out.line(dir_name);
      const store::post_folder folder = store::open_post_folder(name, dir_name, rename);
      if (folder.refusal) out.line(*folder.refusal);
      store::remove_leftovers(name, folder.dir_name);

      const std::size_t pictures = item.picture_count();
      for (std::size_t number = 0; number < pictures; ++number) {
        out.picture_started(number + 1, pictures);
        const std::string& img_url = item.img_src(number);
        const std::string file_name = store::picture_file_name(img_url);
        switch (store::picture_state(name, folder.dir_name, file_name)) {
          case store::picture_state_kind::present:
            out.picture_skipped();
            continue;
          case store::picture_state_kind::missing: {
            const service::picture_body body = service.fetch_picture(img_url, byte_meter);
            // Only a whole picture is stored. An error page, a 204 or 206, a body over the
            // picture limit or in a coding that cannot be undone, and an address that can
            // never be asked for get the failure line, and the next run asks again.
            if (body.is_picture() &&
                store::write_picture(name, folder.dir_name, file_name, body.bytes)) {
              out.picture_fetched();
              continue;
            }
            break;
          }
          case store::picture_state_kind::unusable:
            break;
        }
        out.line(store::picture_path(name, folder.dir_name, file_name) + "下载失败");
      }
    }
  }
  out.end_progress();
}

}  // namespace

int main() {
  console out;
  try {
    run(out);
    out.flush();
    return 0;
  } catch (const std::exception& failure) {
    out.error(failure.what());
    return 1;
  }
}
