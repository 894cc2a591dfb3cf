// Times the presence tests a resumed run has to make: one lstat per picture path, as
// album-dl makes them, in one process and without anything else around them.
//
//   presence_cost PATHS_FILE PASSES      (run in the folder the paths are relative to)
//
// PATHS_FILE holds one path a line. Prints "<paths> <median seconds of one pass>"; exits 1
// when a path is missing, since the figure is meant for a complete tree.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: presence_cost PATHS_FILE PASSES\n");
    return 2;
  }
  std::vector<std::string> paths;
  std::ifstream list(argv[1]);
  for (std::string line; std::getline(list, line);) paths.push_back(line);
  const int passes = std::max(1, std::atoi(argv[2]));

  std::vector<double> seconds;
  for (int pass = 0; pass < passes; ++pass) {
    int missing = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& path : paths) {
      struct stat status;
      missing += ::lstat(path.c_str(), &status) != 0;
    }
    const auto end = std::chrono::steady_clock::now();
    if (missing != 0) {
      std::fprintf(stderr, "presence_cost: %d of %zu paths are missing\n", missing, paths.size());
      return 1;
    }
    seconds.push_back(std::chrono::duration<double>(end - start).count());
  }
  std::nth_element(seconds.begin(), seconds.begin() + passes / 2, seconds.end());
  std::printf("%zu %.6f\n", paths.size(), seconds[passes / 2]);
  return 0;
}
