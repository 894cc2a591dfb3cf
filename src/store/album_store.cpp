#include "album_store.h"

#include "disk.h"
#include "shown_text.h"

namespace store {
namespace {

// Removed from descriptions, in this order, before they name a folder.
constexpr std::string_view ban = "<>/\\?*:|\n";

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string join(std::string_view folder, std::string_view entry) {
  std::string path;
  path.reserve(folder.size() + 1 + entry.size());
  path.append(folder).append("/").append(entry);
  return path;
}

// As a refusal line: the path whole, as the file system's own words would give it.
std::string cannot_create(const std::string& path, std::string_view reason) {
  return "cannot create directory '" + path + "': " + std::string(reason);
}

// As a failure description: the path bounded.
std::string cannot_create_shown(const std::string& path, std::string_view reason) {
  return cannot_create(shown(path), reason);
}

// Why `name` cannot be the owner folder's name, or nullptr when it can. "." and ".."
// name the working folder and the one above it; any other name that begins with a full
// stop is a hidden entry, which is where programs keep their settings (".ssh",
// ".config"), and a download has no business there.
const char* why_unusable(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name == "." || name == "..") return "it names the working folder or the one above it";
  if (name.front() == '.') return "a name beginning with \".\" is where programs keep settings";
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return "the name holds \"/\", \"\\\" or NUL";
  }
  return system_name_problem(name);
}

// The folder of the post, made or found, or its fallback folder; see open_post_folder().
// Sets `made` when the folder in force was made by this call.
post_folder make_post_folder(std::string_view name, std::string_view dir_name, int& rename,
                             bool& made) {
  post_folder post{dir_name == ".." ? std::string() : std::string(dir_name), std::nullopt};
  const std::string path = join(name, post.dir_name);
  std::string refused_why;
  if (holds_nul(path)) {
    refused_why = "the name holds a NUL character";
  } else if (const char* problem = system_name_problem(post.dir_name)) {
    refused_why = problem;
  } else {
    // An entry of any kind at the path makes the folder count as existing, whatever else
    // is wrong there, and the post then uses it as it is. A path ending in "/" (an empty
    // dir_name) is the exception: a file or a dangling link before the slash counts as
    // existing too, though the path names no entry, so there the test is made.
    const folder_attempt attempt = make_folder(path);
    made = attempt.result == folder_attempt::outcome::made;
    if (made) return post;
    if (attempt.result == folder_attempt::outcome::exists &&
        (!post.dir_name.empty() || entry_exists(path))) {
      return post;
    }
    refused_why = attempt.reason;
  }
  post.refusal = cannot_create(path, refused_why);

  post.dir_name = "rename" + std::to_string(rename);
  ++rename;
  const std::string fallback = join(name, post.dir_name);
  const folder_attempt attempt = make_folder(fallback);
  made = attempt.result == folder_attempt::outcome::made;
  if (attempt.result != folder_attempt::outcome::failed) return post;
  // The owner folder is reused as it is found, whatever it is: say so when that is why.
  const std::string owner(name);
  const std::string cause =
      entry_exists(owner) && !is_folder(owner)
          ? "the entry '" + shown(owner) +
                "' in the working folder, named for the owner, is not a folder, so no post "
                "folder can be made in it: "
          : "";
  throw album_error(cause + cannot_create_shown(path, refused_why) + ", and then " +
                    cannot_create_shown(fallback, attempt.reason));
}

}  // namespace

void open_owner_folder(std::string_view name) {
  const std::string folder(name);
  if (const char* reason = why_unusable(name)) {
    throw album_error("cannot use the owner name '" + shown(folder) +
                      "' as a folder in the working folder: " + reason);
  }
  // An entry of any kind is used as it is.
  const folder_attempt made = make_folder(folder);
  if (made.result != folder_attempt::outcome::failed) return;
  throw album_error(cannot_create_shown(folder, made.reason));
}

std::string clean_name(std::string_view description) {
  std::string name;
  name.reserve(description.size());
  for (const char c : description) {
    if (ban.find(c) == std::string_view::npos) name.push_back(c);
  }
  return name;
}

post_folder open_post_folder(std::string_view name, std::string_view dir_name, int& rename) {
  bool made = false;
  post_folder post = make_post_folder(name, dir_name, rename, made);
  // A run killed while it wrote a picture here may have left its temporary file behind; a
  // folder made just now holds nothing.
  const std::string folder = join(name, post.dir_name);
  if (!made && may_hold_temporaries(folder)) sweep_leftovers(folder);
  return post;
}

std::string picture_file_name(std::string_view img_url) {
  const std::size_t slash = img_url.rfind('/');
  return std::string(slash == std::string_view::npos ? img_url : img_url.substr(slash + 1));
}

std::string picture_path(std::string_view name, std::string_view dir_name,
                         std::string_view file_name) {
  return join(join(name, dir_name), file_name);
}

picture_state_kind picture_state(std::string_view name, std::string_view dir_name,
                                 std::string_view file_name) {
  // A NUL would cut the path short in every system call, so it names nothing; a name the
  // system would alter could name another entry. A name of the temporary files' form is
  // one that the sweep of a post folder removes, so no picture may be stored under it.
  if (holds_nul(file_name) || system_name_problem(file_name) || is_temporary_name(file_name)) {
    return picture_state_kind::unusable;
  }
  if (entry_exists(picture_path(name, dir_name, file_name))) return picture_state_kind::present;
  if (file_name.find('\\') != std::string_view::npos) return picture_state_kind::unusable;
  return picture_state_kind::missing;
}

bool write_picture(std::string_view name, std::string_view dir_name, std::string_view file_name,
                   const byte_views& bytes) {
  if (holds_nul(file_name) || system_name_problem(file_name) || is_temporary_name(file_name)) {
    return false;
  }
  return publish_file(join(name, dir_name), picture_path(name, dir_name, file_name), bytes);
}

}  // namespace store
