/*
 * Helpers to run a shell command in a folder and to read or write a whole file as bytes, with no
 * error raised on failure.
 */
#pragma once

// Running the image tools of the content tests in a folder, and whole-file reads and writes.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/bytes.hpp"

namespace marvek::testing {

struct Shell {
  std::string out;
  // Stays -1 when popen fails; otherwise it is the wait status from pclose, so on Linux an exit
  // code of 1 reads as 256.
  int status = -1;
};

inline Shell sh(const std::filesystem::path& dir, const std::string& command) {
  const std::string full = "cd '" + dir.string() + "' && " + command + " 2>&1";
  Shell r;
  FILE* p = ::popen(full.c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  r.status = ::pclose(p);
  return r;
}

inline Bytes read_file(const std::filesystem::path& p) {
  // A file that cannot be opened reads as empty bytes.
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
inline void write_file(const std::filesystem::path& p, ByteView bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace marvek::testing
