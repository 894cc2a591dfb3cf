// album-dl: copies every picture post of one user of the picture service into folders.
//
// The run: prompt for the UID, find the owner name, make the owner folder, then walk the
// listing page by page (0 to 99) until the end text, post by post and picture by picture,
// fetching only the pictures that are not on disk yet.
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "console/console.h"
#include "service/service_pages.h"
#include "store/album_store.h"

namespace {

// Pages 0 to 99 and no more: a listing that never sends the end text cannot keep the run
// going for ever, and a hundred pages of fifty posts are 5,000 posts.
constexpr int page_limit = 100;

/// What became of one picture of a post.
enum class picture_fate { stored, present, failed };

// A present picture is left alone; a missing one is fetched and stored. Only a whole
// picture is stored: an error page, a 204 or 206, a body over the picture limit or in a
// coding that cannot be undone, an address that can never be asked for, an unusable file
// name and a write that fails each leave the picture failed, and the next run asks again.
picture_fate get_picture(service::service_pages& service, const std::string& name,
                         const std::string& dir_name, const std::string& img_url,
                         const std::string& file_name,
                         const service::progress_observer& byte_meter) {
  switch (store::picture_state(name, dir_name, file_name)) {
    case store::picture_state_kind::present:
      return picture_fate::present;
    case store::picture_state_kind::unusable:
      return picture_fate::failed;
    case store::picture_state_kind::missing:
      break;
  }
  const service::picture_body body = service.fetch_picture(img_url, byte_meter);
  const bool stored =
      body.is_picture() && store::write_picture(name, dir_name, file_name, body.bytes);
  return stored ? picture_fate::stored : picture_fate::failed;
}

void run(console& out) {
  out.prompt("请输入UID：");
  const std::optional<std::string> uid = out.answer();
  if (!uid) throw album_error("no UID: the input ended before a line was typed");
  out.run_started(*uid);

  service::service_pages service(service::service_bases::from_environment());
  const std::string name = service.fetch_owner_name(*uid);
  store::open_owner_folder(name);
  const service::progress_observer byte_meter = [&out](long long received, long long total) {
    out.picture_bytes(received, total);
  };

  for (int page = 0; page < page_limit; ++page) {
    out.page_started(page);
    std::string text = service.fetch_listing_text(*uid, page);
    if (service::is_end_text(text)) {
      out.line("下载完毕");
      out.finish();
      return;
    }
    const service::listing_record record = service::loads_jsonp(std::move(text));
    const service::post_list items = service::listing_items(record, page);

    int rename = 0;
    for (std::size_t post = 0; post < items.size(); ++post) {
      const service::post_item item = items[post];
      out.post_started(post + 1, items.size());
      const std::string dir_name = store::clean_name(item.description());
      out.line(dir_name);
      const store::post_folder folder = store::open_post_folder(name, dir_name, rename);
      if (folder.refusal) out.line(*folder.refusal);

      const std::size_t pictures = item.picture_count();
      for (std::size_t number = 0; number < pictures; ++number) {
        out.picture_started(number + 1, pictures);
        const std::string& img_url = item.img_src(number);
        const std::string file_name = store::picture_file_name(img_url);
        switch (get_picture(service, name, folder.dir_name, img_url, file_name, byte_meter)) {
          case picture_fate::present:
            out.picture_skipped();
            break;
          case picture_fate::stored:
            out.picture_fetched();
            break;
          case picture_fate::failed:
            out.line(store::picture_path(name, folder.dir_name, file_name) + "下载失败");
            out.picture_failed();
            break;
        }
      }
    }
  }
  // The last page was handled and the listing had not ended.
  out.finish(true);
}

}  // namespace

int main() {
  console out;
  try {
    run(out);
    out.flush();
    return 0;
  } catch (const std::bad_alloc&) {
    out.error("there was not enough memory to go on");
    return 1;
  } catch (const std::exception& failure) {
    out.error(failure.what());
    return 1;
  }
}
