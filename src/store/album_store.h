// The album on disk: one folder for the owner in the working folder, one folder per post
// inside it, one file per picture inside that. Every path is text relative to the working
// folder, joined with "/". The store keeps nothing in memory; the tree is its state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "album_error.h"
#include "byte_pieces.h"

namespace store {

enum class picture_state_kind { present, missing, unusable };

/// The folder a post's pictures go to.
struct post_folder {
  std::string dir_name;  ///< the name in force: the cleaned one, or a fallback "renameN"
  /// Why the cleaned name could not be made, naming its path; set only when the fallback
  /// name was taken.
  std::optional<std::string> refusal;
};

/// Makes sure the owner folder `name` exists in the working folder: an entry of that name
/// of any kind is reused as it is, otherwise one folder is made. Throws album_error, naming
/// the name and why, and makes nothing, when the name cannot name an entry directly inside
/// the working folder (empty, ".", "..", or holding "/", "\\" or NUL), or begins with "."
/// (a hidden entry of the working folder is where programs keep their settings), or is one
/// the system refuses; throws album_error when the folder cannot be made.
void open_owner_folder(std::string_view name);

/// `description` without the characters < > / \ ? * : | and line feed.
[[nodiscard]] std::string clean_name(std::string_view description);

/// Opens the folder of a post named `dir_name` inside the owner folder `name`. A name
/// the file system refuses is replaced by "rename" + `rename`, and `rename` goes up by
/// one. Throws album_error when even that folder cannot be made. What a run killed
/// outright left in the folder (a temporary file of a picture it was writing) is removed;
/// a file that a live run is writing, and every entry of the tree, is left alone.
[[nodiscard]] post_folder open_post_folder(std::string_view name, std::string_view dir_name,
                                           int& rename);

/// The last segment of `img_url`: the text after its last "/", query and all.
[[nodiscard]] std::string picture_file_name(std::string_view img_url);

/// `name` + "/" + `dir_name` + "/" + `file_name`.
[[nodiscard]] std::string picture_path(std::string_view name, std::string_view dir_name,
                                       std::string_view file_name);

/// present when any entry exists at the picture's path; otherwise unusable when
/// `file_name` holds a backslash or a NUL, and missing when not.
[[nodiscard]] picture_state_kind picture_state(std::string_view name, std::string_view dir_name,
                                               std::string_view file_name);

/// Stores `bytes`, its pieces in order, at the picture's path. The file appears there whole
/// or not at all, and never replaces an entry already there. Returns false when it was not
/// written.
[[nodiscard]] bool write_picture(std::string_view name, std::string_view dir_name,
                                 std::string_view file_name, const byte_views& bytes);

}  // namespace store
