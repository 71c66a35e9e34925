#pragma once

// What /proc says about the processes a test started: their state and the tree below a process.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace marvek::testing {

// 'Z', another state, or nothing when the process is gone.
inline std::optional<char> process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  // The command name may hold spaces and parentheses; the state follows its last ") ".
  const auto close = text.rfind(") ");
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

inline bool gone_or_zombie(pid_t pid) {
  const auto state = process_state(pid);
  return !state || *state == 'Z';
}

// Every process whose parent is `parent`.
inline std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  const std::string self = std::to_string(parent);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    const auto close = text.rfind(") ");
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self) children.push_back(std::stoi(name));
  }
  return children;
}

// The children of `pid`, each followed by its own descendants.
inline std::vector<pid_t> descendants(pid_t pid) {
  std::vector<pid_t> all;
  for (pid_t child : children_of(pid)) {
    all.push_back(child);
    for (pid_t below : descendants(child)) all.push_back(below);
  }
  return all;
}

}  // namespace marvek::testing
