/*
 * Gives tests scratch folders on the real file system and turns a folder into a map they can
 * compare. Both classes undo in the destructor what the constructor did. tree_of gets file
 * contents through read_file, so an unreadable file throws.
 */
#include "temp_folder.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

temp_folder::temp_folder() {
  std::string pattern = (fs::temp_directory_path() / "album-dl-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so path_ is set only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

temp_folder::~temp_folder() {
  // Without the error code a failure would throw out of the destructor and end the program.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// The working folder is process-wide, so nested objects must end in reverse order.
working_folder::working_folder(const fs::path& folder) : previous_(fs::current_path()) {
  fs::current_path(folder);
}

working_folder::~working_folder() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).string();
    // Links come first because is_directory follows them: a link to a folder would be recorded as
    // "/".
    if (entry.is_symlink()) {
      tree[relative] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[relative] = "/";
    } else {
      tree[relative] = read_file(entry.path());
    }
  }
  return tree;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  // An empty file sets only the failbit of bytes, and str() still returns "".
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Catches a failed open too, as write leaves a failed stream failed.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}
