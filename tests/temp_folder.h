// A real temporary folder for a test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <map>
#include <string>

class temp_folder {
 public:
  temp_folder();
  ~temp_folder();
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// Makes `folder` the working folder for the life of the object.
class working_folder {
 public:
  explicit working_folder(const std::filesystem::path& folder);
  ~working_folder();
  working_folder(const working_folder&) = delete;
  working_folder& operator=(const working_folder&) = delete;

 private:
  std::filesystem::path previous_;
};

/// Every entry below `root`, by path relative to it: folders map to "/", symbolic links
/// to "-> target", regular files to their bytes.
[[nodiscard]] std::map<std::string, std::string> tree_of(const std::filesystem::path& root);

/// The whole content of a file.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
