// What the end-to-end, robustness and terminal tests share: the stand-in service over HTTPS
// on 127.0.0.1, albums served on it, a temporary root holding the working folders and the
// CA file that album-dl trusts, the launch of the real album-dl, and the tree it leaves.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "demo_album.h"
#include "standin.h"
#include "temp_folder.h"

namespace album_test {

/// The program under test is album-dl.exe run through Wine (tools/windows/run-tests.sh),
/// so where Windows differs by design, its results are the ones expected.
inline constexpr bool windows_program = ALBUM_DL_E2E_WINDOWS != 0;

inline constexpr std::string_view prompt = "请输入UID：";
inline constexpr std::string_view uid = "20260401";
/// The listing body that ends the listing, as the stand-in's own album sends it.
inline constexpr std::string_view end_text = standin::listing_end_body;

/// Path relative to a working folder → "/" for a folder, "-> target" for a symbolic link,
/// the bytes for a file (as tree_of() gives). Compare two with tree_difference(), whose
/// text reads well in a failure message.
using tree = std::map<std::string, std::string>;

struct post {
  std::string description;
  std::vector<std::string> img_srcs;
};

/// `text` as a quoted JSON string; bytes from 0x80 up pass as they are.
[[nodiscard]] std::string json_text(std::string_view text);
/// One item of a listing, with a few members the program does not read.
[[nodiscard]] std::string item_json(const post& p, int doc_id);
/// A listing page holding `items` (JSON texts), in the service's record format.
[[nodiscard]] std::string listing_json_of_items(const std::vector<std::string>& items);
/// A listing page holding `posts`, in the service's record format.
[[nodiscard]] std::string listing_json(const std::vector<post>& posts);
/// The listing page's request target for the UID as it stands in an address
/// (standin::listing_target).
[[nodiscard]] std::string listing_target(int page, std::string_view encoded_uid = uid);
/// A profile page whose keywords tag holds `keywords`, after another meta tag whose
/// content also has a comma.
[[nodiscard]] std::string profile_html(std::string_view keywords);
/// "GET " + `target`.
[[nodiscard]] std::string get(std::string_view target);
/// The standard output of a run: the prompt, then each of `lines` with its line end.
[[nodiscard]] std::string console_lines(const std::vector<std::string>& lines);
/// `size` pseudo-random bytes, starting like a JPEG file.
[[nodiscard]] std::string picture_bytes(std::size_t size, std::mt19937_64& random);
/// `size` picture bytes: a PNG signature, a NUL, `label`, then bytes drawn from a seed
/// that `label` gives, so that each label has pictures of its own.
[[nodiscard]] std::string picture_bytes(std::string_view label, std::size_t size = 2000);
/// "" when the trees are equal; otherwise a short description of how they differ, naming
/// at most a few paths with their control bytes escaped, showing a short text file's
/// bytes and any other file by its size and hash (pictures can be megabytes).
[[nodiscard]] std::string tree_difference(const tree& expected, const tree& actual);

class service_test : public ::testing::Test {
 protected:
  service_test();

  [[nodiscard]] std::filesystem::path root() const { return root_.path(); }
  [[nodiscard]] std::filesystem::path ca_file() const { return root_.path() / "ca.pem"; }
  [[nodiscard]] std::string base() const { return server_.base_url(); }
  /// Makes a folder `name` under the temporary root, to run album-dl in.
  std::filesystem::path make_folder(const std::string& name) const;

  /// Serves `body` as the profile page of the UID as it stands in an address, with a
  /// cookie that a browser would send back on every later request.
  void serve_profile(std::string body, std::string content_type = "text/html; charset=utf-8",
                     std::string_view encoded_uid = uid);
  /// Serves a profile page whose keywords name `owner` and then the album.
  void serve_owner(std::string_view owner, std::string_view encoded_uid = uid);
  /// Serves `body` as a listing page, compressed in `content_encoding` when it is not "".
  void serve_listing(int page, std::string body, std::string content_encoding = "",
                     std::string_view encoded_uid = uid);
  /// Serves the end text as listing page `page`.
  void serve_end(int page, std::string_view encoded_uid = uid);
  /// Serves `bytes` at `target`, paced at `bytes_per_second` unless it is 0 and compressed
  /// in `content_encoding` unless it is "", and returns the picture's address.
  std::string serve_picture(const std::string& target, std::string bytes,
                            std::size_t bytes_per_second = 0, std::string content_encoding = "");
  /// Answers `target` with a 302 redirect to `location`.
  void serve_redirect(const std::string& target, const std::string& location);
  void serve(const std::string& target, standin::reply r);

  /// How album-dl is started in `folder` with `input` typed at its prompt.
  [[nodiscard]] program_run launch(const std::filesystem::path& folder,
                                   std::string input = std::string(uid) + "\n") const;
  /// As launch(), with TERM naming a terminal that can redraw a line in place: album-dl
  /// draws its progress line only then.
  [[nodiscard]] program_run launch_on_xterm(const std::filesystem::path& folder) const;
  /// Every request received since the log was last cleared, as "GET target".
  [[nodiscard]] std::vector<std::string> requests() const;
  /// What a run did, for failure messages: status, both outputs and the request log.
  [[nodiscard]] std::string describe(const program_result& result) const;

  standin::server server_;

 private:
  temp_folder root_;
};

}  // namespace album_test
