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

int run(console& out) {
  out.prompt("请输入UID：");
  const std::optional<std::string> uid = out.answer();
  if (!uid) throw album_error("no UID: the input ended before a line was typed");

  service::curl_global curl;
  service::service_pages service(service::service_bases::from_environment());
  const std::string name = service.fetch_owner_name(*uid);
  store::open_owner_folder(name);

  // Held from a picture's request to its write; its storage serves every picture.
  service::picture_body body;
  progress_state progress;
  if (out.shows_progress()) {
    service.set_progress_observer([&](long long received, long long total) {
      if (progress.received < 0) return;  // not a picture's body
      progress.received = received;
      progress.total = total;
      out.progress(progress);
    });
  }

  for (int page = 0; page < page_limit; ++page) {
    progress.page = page;
    progress.post = progress.posts = progress.picture = progress.pictures = 0;
    out.progress(progress);
    const std::string text = service.fetch_listing_text(*uid, page);
    if (service::is_end_text(text)) {
      out.end_progress();
      out.line("下载完毕");
      return 0;
    }
    const service::listing_record record = service::loads_jsonp(text);
    const std::vector<service::post_item> items = service::listing_items(record);

    int rename = 0;
    progress.posts = items.size();
    for (const service::post_item& item : items) {
      ++progress.post;
      progress.picture = progress.pictures = 0;
      const std::string dir_name = store::clean_name(item.description());
      out.line(dir_name);
      // The first picture is tested with its folder: when it is there, so is the folder.
      std::optional<std::string> first_file;
      if (const std::string* first_src = item.first_img_src()) {
        first_file = store::picture_file_name(*first_src);
      }
      const store::post_folder folder =
          store::open_post_folder(name, dir_name, rename, first_file);
      if (folder.refusal) out.line(*folder.refusal);

      const auto& pictures = item.pictures();
      progress.pictures = pictures.size();
      for (std::size_t number = 0; number < pictures.size(); ++number) {
        progress.picture = number + 1;
        const std::string& img_url = item.img_src(pictures[number], number);
        const std::string file_name = store::picture_file_name(img_url);
        const auto failure_line = [&] {
          return store::picture_path(name, folder.dir_name, file_name) + "下载失败";
        };
        const store::picture_state_kind state =
            number == 0 && folder.first_picture
                ? *folder.first_picture
                : store::picture_state(name, folder.dir_name, file_name);
        switch (state) {
          case store::picture_state_kind::present:
            ++progress.skipped;
            continue;
          case store::picture_state_kind::unusable:
            out.line(failure_line());
            continue;
          case store::picture_state_kind::missing:
            break;
        }
        progress.received = 0;
        progress.total = 0;
        out.progress(progress);
        service.fetch_picture(img_url, body);
        progress.received = -1;
        // An error page is never stored as the picture: the next run asks again.
        if (body.is_picture() &&
            store::write_picture(name, folder.dir_name, file_name, body.bytes)) {
          ++progress.fetched;
        } else {
          out.line(failure_line());
        }
      }
    }
  }
  out.end_progress();
  return 0;
}

}  // namespace

int main() {
  console out;
  try {
    return run(out);
  } catch (const std::exception& failure) {
    out.error(failure.what());
    return 1;
  }
}
