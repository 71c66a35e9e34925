#pragma once

// Starting the profile helper as a second process and reading its lines.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/process.hpp"

namespace marvek::profile_test {

inline std::filesystem::path helper_path() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() /
         "marvek-test-profile-helper";
}

inline std::optional<sandbox::SandboxedChild> start_helper(std::vector<std::string> args) {
  auto child = sandbox::spawn_piped(sandbox::Command{helper_path().string(), std::move(args), {}},
                                    sandbox::Stderr::Null);
  if (!child) return std::nullopt;
  return std::move(*child);
}

// One line from the child, without its newline; nothing on end of stream or after `timeout`.
inline std::optional<std::string> read_line(
    int fd, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

// Waits until the child has been reaped, polling.
inline std::optional<sandbox::ExitStatus> wait_exit(
    sandbox::ChildProcess& child, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto status = child.try_wait()) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

}  // namespace marvek::profile_test
