/*
 * Backs the store's folder calls with mkdir and lstat; lstat does not follow a link, so a dangling
 * one still counts as an entry.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "file_system.h"

namespace store {

folder_attempt make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return {folder_attempt::outcome::made, {}};
  // Saved at once, because later library calls may overwrite errno.
  const int error = errno;
  if (error == EEXIST) return {folder_attempt::outcome::exists, std::strerror(error)};
  return {folder_attempt::outcome::failed, std::strerror(error)};
}

bool entry_exists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

const char* system_name_problem(std::string_view) { return nullptr; }

}  // namespace store
