#pragma once

// The unread divider of the rail and of the sidebar: the two jump badges over a list, drawn
// from the summary its paint step measured in the previous frame (the unread rows wholly above
// and below the visible part, summed per side), and that step itself.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "selection/unread.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/shell/shell_state.hpp"
#include "view/steps/unread_edges.hpp"

namespace marvek::desktop::view {

// What a divider keeps between frames, in the window's element state: the summary last
// measured, the list it belongs to (the sidebar's server) and the rows' unscrolled bounds
// rebuilt by each paint step (by row index; only the unread rows' are filled).
struct UnreadDividerCell {
  unread::UnreadEdges edges;
  std::string list;
  std::vector<ui::Bounds> children;
};

// The kind's cell; a new `list` starts from the empty summary.
std::shared_ptr<UnreadDividerCell> unread_divider_cell(ui::Window& window, unread::BadgeKind kind,
                                                       std::string_view list);

// The unread rows of a list's marks: a mark's position minus `first_position` is its row's
// index among the scroll container's children.
std::vector<unread::UnreadRow> unread_rows(const std::vector<unread::UnreadMark>& marks,
                                           std::uint64_t first_position);

// The badge's mark for one side of the summary (its count and mention are the side's), at the
// nearest row's index plus `first_position`; none without a nearest row.
std::optional<unread::UnreadMark> side_mark(const unread::UnreadSide& side,
                                            std::uint64_t first_position);

// Where the rows of the list lie: a uniform row height (the rail), else the rows the list
// recorded in this frame (the sidebar, window px).
struct UnreadRowBounds {
  float uniform_height = 0;
  std::shared_ptr<MarkedRowLayout> recorded;
  std::uint64_t first_position = 0;
};

// The container of the two badges over the list (above first) with the canvas whose paint step
// runs unread::measure_unread_edges on the list's scroll state.
ui::AnyElement unread_divider(unread::BadgeKind kind, std::vector<unread::UnreadRow> rows,
                              const ui::ScrollHandle& list, UnreadRowBounds bounds,
                              const std::shared_ptr<UnreadDividerCell>& cell,
                              const ui::WeakEntity<state::Desktop>& weak);

}  // namespace marvek::desktop::view
