#pragma once

// The conversation pane's pending drop: the paths of an outside drag that is over the pane,
// shared by its drop predicate, its idle clearing and its release listener.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace marvek::desktop::view {

struct PendingDrop {
  std::optional<std::vector<std::filesystem::path>> paths;
};
using PendingDropCell = std::shared_ptr<PendingDrop>;

}  // namespace marvek::desktop::view
