/*
 * Corrects the scroll offset after a layout in three steps that build on each other: undo the
 * shift of the anchored row, apply a waiting target, then choose the next anchor from the result.
 * Because the anchor is chosen last, a jump to a target is not undone in the next frame. Positions
 * are compared as drawn, rounded to device pixels, while the returned offset stays unrounded.
 */
#include "scrolling/anchor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "log/logging.hpp"
#include "ui/geometry.hpp"
#include "ui/kit/scroll/scroll_area.hpp"

namespace marvek::desktop::scrolling {
namespace {

inline constexpr std::string_view kTarget = "marvek::scrolling";

std::optional<std::size_t> find_anchored(const TimelineAnchor& anchor,
                                         std::span<const TimelineItem> items) {
  const auto holds = [&](std::size_t i) {
    return items[i].kind == kMessageRow && items[i].row_id == anchor.row_id;
  };
  // The hint spares the linear search in the usual case, but is checked for range and row id
  // because items may have been added or removed since.
  if (anchor.hint < items.size() && holds(anchor.hint)) return anchor.hint;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (holds(i)) return i;
  }
  return std::nullopt;
}

}  // namespace

float round_to_device(float offset, float scale) {
  if (!(scale > 0)) return offset;
  const double device = static_cast<double>(offset) * scale;
  // Subtracting a half before ceil sends halves towards zero: -10.25 at scale 2 is -20.5, whose
  // magnitude becomes 20, giving -10. Copysign restores the direction.
  const double rounded = std::copysign(std::ceil(std::fabs(device) - 0.5), device);
  return static_cast<float>(rounded / scale);
}

float anchor_timeline(TimelineAnchorState& state, const TimelineLayout& layout, float offset) {
  if (!state.enabled) return offset;
  const std::span<const TimelineItem> items = layout.items;
  const auto position = [&](const TimelineItem& item) {
    return item.top + round_to_device(offset, layout.scale);
  };

  // 1. Keep the anchored row where it was.
  if (state.anchor.kind == kMessageRow) {
    if (const auto at = find_anchored(state.anchor, items)) {
      const float difference = position(items[*at]) - state.anchor.distance;
      if (difference != 0) {
        log::debug(kTarget, "timeline anchored", {{"difference", std::to_string(difference)}});
        offset -= difference;
        state.pending_correction -= difference;
      }
    }
  }

  // 2. Bring a pending scroll target into view, once.
  if (state.target && !state.target->positioned) {
    const ScrollTarget& target = *state.target;
    const auto it = std::find_if(items.begin(), items.end(), [&](const TimelineItem& i) {
      if (target.by_key) {
        return i.key_kind == target.kind && (target.kind == 0 || i.key_value == target.id);
      }
      return i.kind == target.kind && i.row_id == target.id;
    });
    if (it != items.end()) {
      if (target.kind == kMessageRow && !target.by_key) {
        // Puts the row's top a third of the way down: in a view 150 px high, a row at 250 gives 50
        // - 250 = -200.
        offset = layout.visible_height / 3 - it->top;
      } else {
        const ui::Bounds region{{0, 0}, {1, layout.visible_height}};
        const ui::Bounds rect{{0, it->top + offset}, {1, it->height}};
        offset =
            ui::kit::reveal_offset(offset, std::numeric_limits<float>::infinity(), region, rect);
      }
      offset = std::min(offset, 0.0f);
      state.target->positioned = true;
    }
  }

  // 3. The anchor of the next frame: the first message row from the first item that starts
  // in view; else, reading inside a row taller than the view, the row cut by the view's top
  // (a negative distance), so that changes above it still hold the view.
  const float shown = round_to_device(offset, layout.scale);
  const auto message = [](const TimelineItem& i) { return i.kind == kMessageRow; };
  // The binary search needs the items sorted by `top`, as list order provides.
  const auto first = std::partition_point(items.begin(), items.end(),
                                          [&](const TimelineItem& i) { return i.top + shown < 0; });
  auto row = std::find_if(first, items.end(), message);
  if (row == items.end()) {
    // Finds the first item whose bottom is below the view's top. With a row at 40, 2000 px high,
    // and an offset of -300, that row is chosen with distance -260.
    const auto cut = std::partition_point(items.begin(), items.end(), [&](const TimelineItem& i) {
      return i.top + i.height + shown <= 0;
    });
    row = std::find_if(cut, items.end(), message);
  }
  if (row == items.end()) {
    // With no message row to hold, the cleared kind makes the next call skip the first step.
    state.anchor = {};
  } else {
    state.anchor = {kMessageRow, row->row_id, row->top + shown,
                    static_cast<std::size_t>(row - items.begin())};
  }
  return offset;
}

}  // namespace marvek::desktop::scrolling
