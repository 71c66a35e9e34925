#pragma once

// What the view tasks keep in the Desktop: the copy-feedback slot of the identity views (the
// label reads "✓ Copied" while it holds a task) and the search notice with the instant that
// identifies it, which its expiry task removes unless a newer notice replaced it.

#include <optional>
#include <string>

#include "ui/ui.hpp"

namespace marvek::desktop::view_tasks {

struct SearchNotice {
  std::string text;
  ui::Instant expires{};
};

struct ViewTaskState {
  std::optional<SearchNotice> search_notice;
};

}  // namespace marvek::desktop::view_tasks
