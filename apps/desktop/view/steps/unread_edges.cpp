/*
 * Each measuring pass folds the unread rows into one summary per side, compares both with the
 * stored cell and writes only on a difference. measure_unread_edges uses that result to request a
 * re-render, so a pass that finds nothing new triggers no further one.
 */
#include "view/steps/unread_edges.hpp"

#include <limits>

namespace marvek::desktop::unread {
namespace {

// One side while it is folded: the nearest row by pointer, so an unchanged summary copies no
// text.
struct Fold {
  // Points into the caller's rows, so a Fold must not outlive the update call that fills it.
  const UnreadRow* nearest = nullptr;
  std::uint64_t count = 0;
  bool mention = false;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Tested by subtraction before adding, because the unsigned sum would wrap to a small number.
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

bool same(const UnreadSide& side, const Fold& fold) {
  if (side.count != fold.count || side.mention != fold.mention) return false;
  // With either side empty, they are the same only if both are; past this line both can be
  // dereferenced.
  if (!side.nearest || !fold.nearest) return !side.nearest && !fold.nearest;
  return side.nearest->key == fold.nearest->target_key &&
         side.nearest->number == fold.nearest->target_number &&
         side.nearest->row_index == fold.nearest->row_index;
}

void store(UnreadSide& side, const Fold& fold) {
  side.count = fold.count;
  side.mention = fold.mention;
  if (fold.nearest) {
    side.nearest = UnreadNearest{fold.nearest->target_key, fold.nearest->target_number,
                                 fold.nearest->row_index};
  } else {
    side.nearest.reset();
  }
}

}  // namespace

bool update_unread_edges(UnreadEdges& cell, std::span<const UnreadRow> rows,
                         const UnreadListLayout& layout) {
  Fold above;
  Fold below;
  const float top = layout.container.origin.y;
  const float height = layout.container.size.height;
  if (height > 0) {
    for (const UnreadRow& row : rows) {
      // Must come before the access below, since indexing a span is not bounds-checked.
      if (row.row_index >= layout.children.size()) continue;
      const ui::Bounds& child = layout.children[row.row_index];
      // With top 100, a 40 px child at y 500 and offset -450 spans 50 to 90 and counts as above.
      const float row_top = child.origin.y + layout.scroll_offset;
      const float row_bottom = row_top + child.size.height;
      Fold* side = nullptr;
      bool nearer = false;
      // A row that only touches the container's edge has no visible part and counts as outside.
      if (top >= row_bottom) {
        side = &above;
        // Above, the highest index is nearest to the visible part; below, the lowest. Comparing
        // indexes lets the rows arrive in any order.
        nearer = side->nearest == nullptr || row.row_index > side->nearest->row_index;
      } else if (row_top >= top + height) {
        side = &below;
        nearer = side->nearest == nullptr || row.row_index < side->nearest->row_index;
      } else {
        continue;
      }
      side->count = saturating_add(side->count, row.count);
      side->mention = side->mention || row.mention;
      if (nearer) side->nearest = &row;
    }
  }
  if (same(cell.above, above) && same(cell.below, below)) return false;
  store(cell.above, above);
  store(cell.below, below);
  return true;
}

void measure_unread_edges(UnreadEdges& cell, std::span<const UnreadRow> rows,
                          const UnreadListLayout& layout,
                          const ui::WeakEntity<state::Desktop>& desktop, ui::Window& window) {
  if (!update_unread_edges(cell, rows, layout)) return;
  // The closure holds its own copy of the weak handle, so it stays usable after this call without
  // keeping the Desktop alive.
  window.defer([desktop](ui::Window&, ui::App& app) { notify_desktop_deferred(desktop, app); });
}

void notify_desktop_deferred(const ui::WeakEntity<state::Desktop>& desktop, ui::App& app) {
  (void)desktop.update(app, [](state::Desktop&, ui::Context<state::Desktop>& cx) { cx.notify(); });
}

}  // namespace marvek::desktop::unread
