#pragma once

// The measuring step of the unread divider: which rows with unread messages lie wholly above or
// below the visible part of a list (the server rail, the sidebar), summed per side. While the
// summary is unchanged the step stores nothing and asks for no re-render.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::unread {

struct UnreadRow {
  std::string target_key;
  std::uint32_t target_number = 0;
  std::uint64_t row_index = 0;  // among the children of the list's scroll container
  std::uint64_t count = 0;
  bool mention = false;
};

struct UnreadNearest {
  std::string key;
  std::uint32_t number = 0;
  std::uint64_t row_index = 0;
  friend bool operator==(const UnreadNearest&, const UnreadNearest&) = default;
};
struct UnreadSide {
  std::optional<UnreadNearest> nearest;
  std::uint64_t count = 0;  // saturating
  bool mention = false;
  friend bool operator==(const UnreadSide&, const UnreadSide&) = default;
};
struct UnreadEdges {
  UnreadSide above;
  UnreadSide below;
  friend bool operator==(const UnreadEdges&, const UnreadEdges&) = default;
};

// What the step sees of the list: the container's bounds, its vertical scroll offset and the
// laid-out bounds of every child (before scrolling).
struct UnreadListLayout {
  ui::Bounds container;
  float scroll_offset = 0;
  std::span<const ui::Bounds> children;
};

// Recomputes the summary into `cell`; whether it changed. A container of zero height gives the
// empty summary; rows outside the children and partly visible rows count on neither side.
bool update_unread_edges(UnreadEdges& cell, std::span<const UnreadRow> rows,
                         const UnreadListLayout& layout);

// The paint step: on a change, defers notify_desktop_deferred to the end of the update.
void measure_unread_edges(UnreadEdges& cell, std::span<const UnreadRow> rows,
                          const UnreadListLayout& layout,
                          const ui::WeakEntity<state::Desktop>& desktop, ui::Window& window);

// Re-renders the Desktop if it still exists.
void notify_desktop_deferred(const ui::WeakEntity<state::Desktop>& desktop, ui::App& app);

}  // namespace marvek::desktop::unread
