/*
 * Draws the jump badges over a list and measures which unread rows lie outside its visible part.
 * Marks become rows through unread_rows, the paint step measures them into the cell's edges, and
 * the next build turns each edge back into a mark with side_mark for its badge. The cell is shared
 * between the build and the paint step and carries the summary from one frame to the next.
 */
#include "view/rail/unread_divider.hpp"

#include <algorithm>

#include "view/rail/server_rail.hpp"

namespace marvek::desktop::view {
namespace {

using namespace ui;

// The rows' unscrolled bounds for the step, by row index.
void fill_children(UnreadDividerCell& cell, const std::vector<unread::UnreadRow>& rows,
                   const UnreadRowBounds& source, const ScrollHandle& list) {
  // The size needed to index the last unread row: rows 25 and 28 give 29 entries. Without unread
  // rows it is 0 and the list of bounds is empty.
  std::uint64_t last = 0;
  for (const unread::UnreadRow& r : rows) last = std::max(last, r.row_index + 1);
  // Overwrites every entry, so no bounds from the previous frame remain.
  cell.children.assign(last, Bounds{});
  const Bounds container = list.bounds();
  const float offset = list.offset().y;
  // Rows are taken to be stacked without gaps: at a height of 50, row 3 starts 150 below the
  // container's top.
  if (source.uniform_height > 0) {
    for (const unread::UnreadRow& r : rows) {
      cell.children[r.row_index] = {
          {container.origin.x,
           container.origin.y + static_cast<float>(r.row_index) * source.uniform_height},
          {container.size.width, source.uniform_height}};
    }
    return;
  }
  if (!source.recorded) return;
  // Recorded bounds are where the rows were drawn, so already scrolled.
  for (const MarkedRowLayout::Row& row : source.recorded->rows) {
    // Positions are unsigned, so a row before the first one would wrap to a huge index in the
    // subtraction.
    if (row.position < source.first_position) continue;
    const std::uint64_t index = row.position - source.first_position;
    // Rows after the last unread one have no entry and are not needed.
    if (index >= cell.children.size()) continue;
    // The offset is negative once scrolled down, so subtracting it undoes the scroll: a row drawn
    // at 40 with an offset of -200 lies at 240.
    cell.children[index] = {{container.origin.x, row.top - offset},
                            {container.size.width, row.bottom - row.top}};
  }
}

}  // namespace

std::shared_ptr<UnreadDividerCell> unread_divider_cell(Window& window, unread::BadgeKind kind,
                                                       std::string_view list) {
  const char* id = kind == unread::BadgeKind::Servers ? "unread-divider-cell-servers"
                                                      : "unread-divider-cell-channels";
  std::shared_ptr<UnreadDividerCell> cell =
      window.element_state<std::shared_ptr<UnreadDividerCell>>(
          ElementId::named(id), [] { return std::make_shared<UnreadDividerCell>(); });
  // The edges describe another list's rows; kept, they would show that list's badges until the
  // next measurement.
  if (cell->list != list) {
    cell->list = std::string(list);
    cell->edges = {};
  }
  return cell;
}

std::vector<unread::UnreadRow> unread_rows(const std::vector<unread::UnreadMark>& marks,
                                           std::uint64_t first_position) {
  std::vector<unread::UnreadRow> rows;
  rows.reserve(marks.size());
  for (const unread::UnreadMark& m : marks) {
    // Skipped for the same reason as in fill_children: the unsigned difference would wrap.
    if (m.position < first_position) continue;
    rows.push_back({m.server_key, static_cast<std::uint32_t>(m.conversation),
                    m.position - first_position, m.count, m.mentions});
  }
  return rows;
}

// The reverse of unread_rows, including the cast of the conversation id. With a first position of
// 1, row 25 becomes position 26 again, which jump_badge expects for the rail.
std::optional<unread::UnreadMark> side_mark(const unread::UnreadSide& side,
                                            std::uint64_t first_position) {
  if (!side.nearest) return std::nullopt;
  return unread::UnreadMark{side.nearest->key, static_cast<std::int32_t>(side.nearest->number),
                            side.nearest->row_index + first_position, side.count, side.mention};
}

AnyElement unread_divider(unread::BadgeKind kind, std::vector<unread::UnreadRow> rows,
                          const ScrollHandle& list, UnreadRowBounds bounds,
                          const std::shared_ptr<UnreadDividerCell>& cell,
                          const WeakEntity<state::Desktop>& weak) {
  const bool servers = kind == unread::BadgeKind::Servers;
  auto box = div(ElementId::named(servers ? "unread-divider-servers" : "unread-divider-channels"))
                 .absolute()
                 .top(px(0))
                 .left(px(0))
                 .right(px(0))
                 .bottom(px(0));
  if (auto above = side_mark(cell->edges.above, bounds.first_position)) {
    box.child(jump_badge(kind, unread::Direction::Above, *above, weak));
  }
  if (auto below = side_mark(cell->edges.below, bounds.first_position)) {
    box.child(jump_badge(kind, unread::Direction::Below, *below, weak));
  }
  // The lambda runs at paint time, after this function has returned, so it owns the rows and
  // shares the cell. `bounds` is moved only here, once both badges have read its first position.
  box.child(canvas(
      [](Bounds, Window&, App&) {},
      [cell, rows = std::move(rows), list, bounds = std::move(bounds), weak](Bounds, Window& w,
                                                                             App&) {
        // Must come before the layout is built, which takes the bounds from the cell.
        fill_children(*cell, rows, bounds, list);
        const unread::UnreadListLayout layout{list.bounds(), list.offset().y, cell->children};
        unread::measure_unread_edges(cell->edges, rows, layout, weak, w);
      }));
  return box;
}

}  // namespace marvek::desktop::view
