/*
 * Writes, reads and inspects real files for tests through stateless inline helpers.
 */
#pragma once

// Temporary folders and small file helpers for the profile tests.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace marvek::session::layout::testing {

namespace fs = std::filesystem;

using marvek::testing::TempDir;

inline void put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string contents(const fs::path& path) {
  // A file that cannot be opened reads as an empty string, just like an empty one; present() tells
  // a missing file from an empty one.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads the mode of the path itself, without following a symbolic link. The mask drops the file
// type, so 0100600 gives 0600; a failed lstat gives 0 as well.
inline unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// True for a dangling symbolic link too, since lstat looks at the link and not its target.
inline bool present(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The names in a folder, sorted; empty when it cannot be listed.
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    out.push_back(entry.path().filename());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace marvek::session::layout::testing
