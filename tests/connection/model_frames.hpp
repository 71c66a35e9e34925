#pragma once

// Frame sequences for the server model's tests: a file is a run of frames, each a 2-byte
// big-endian type, a 4-byte big-endian length and the body, as the server sent them.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "session/proto/control.hpp"

namespace marvek::test {

inline void write_frames(const std::string& path,
                         const std::vector<session::proto::ControlFrame>& frames) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& f : frames) {
    const auto header =
        session::proto::control_header(f.type, static_cast<std::uint32_t>(f.body.size()));
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    out.write(reinterpret_cast<const char*>(f.body.data()),
              static_cast<std::streamsize>(f.body.size()));
  }
}

// Empty when the file is missing or cut short.
inline std::vector<session::proto::ControlFrame> read_frames(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<session::proto::ControlFrame> frames;
  std::size_t at = 0;
  while (at + session::proto::kControlHeaderSize <= bytes.size()) {
    const auto header = session::proto::parse_control_header(
        std::span<const std::uint8_t, session::proto::kControlHeaderSize>(bytes.data() + at, 6));
    at += session::proto::kControlHeaderSize;
    if (bytes.size() - at < header.length) return {};
    frames.push_back(
        {header.type, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + header.length))});
    at += header.length;
  }
  if (at != bytes.size()) return {};
  return frames;
}

}  // namespace marvek::test
