#include "ui/kit/scroll/scroll_area.hpp"

#include <algorithm>

#include "ui/elements.hpp"

namespace marvek::ui::kit {

namespace {

// Whether the element's condition held in the frame before, one record per use.
struct FocusSeen {
  bool seen = false;
};
struct ShownSeen {
  bool seen = false;
};

// Posts the element's reveal in the frame `now` (asked at layout) becomes true.
template <class Seen, class Now>
Div reveal_on_rise(Div element, Now now) {
  return std::move(element).on_after_layout([now](Bounds bounds, Window& w, App&) {
    bool& seen = w.own_state<Seen>([] { return Seen{}; }).seen;
    const bool holds = now(w);
    if (holds && !seen) w.set_focus_reveal(bounds);
    seen = holds;
  });
}

// Runs after the area's content is prepainted, so the innermost area sees a request first.
void take_reveal(const ScrollHandle& handle, Window& window) {
  std::optional<Bounds> request = window.take_focus_reveal();
  if (!request) return;
  const ScrollHandle::State& st = handle.state();
  const Bounds region = st.bounds;
  // The content as it lay in the last frame: is the rectangle inside this area at all?
  const Bounds content{{region.left(), region.top() + st.offset.y},
                       {region.size.width, region.size.height + st.max_offset.height}};
  const Bounds rect = *request;
  if (rect.left() < content.left() - 0.5f || rect.right() > content.right() + 0.5f ||
      rect.top() < content.top() - 0.5f || rect.bottom() > content.bottom() + 0.5f) {
    window.set_focus_reveal(rect);  // someone else's
    return;
  }
  const float before = st.offset.y;
  const float after = reveal_offset(before, st.max_offset.height, region, rect);
  if (after != before) {
    request_offset(handle, {st.offset.x, after});
    window.refresh();
  }
  // What shows of it now, for the areas this one sits in.
  Bounds shown = rect;
  shown.origin.y += after - before;
  shown = shown.intersect(region);
  window.set_focus_reveal(shown.empty() ? region : shown);
}

}  // namespace

bool request_offset(const ScrollHandle& handle, Point offset) {
  const Point before = handle.offset();
  ScrollHandle h = handle;
  h.set_offset(offset);
  h.clamp();
  return h.offset() != before;
}

float reveal_offset(float offset, float max, Bounds region, Bounds rect) {
  float correction = 0;
  if (rect.top() < region.top()) {
    correction = rect.top() - region.top();
  } else if (rect.bottom() > region.bottom()) {
    // Taller than the region: its top shows.
    correction = std::min(rect.bottom() - region.bottom(), rect.top() - region.top());
  }
  return std::clamp(offset - correction, -std::max(0.0f, max), 0.0f);
}

void request_reveal(Window& window, Bounds rect) {
  window.set_focus_reveal(rect);
  window.refresh();
}

Div scroll_area(const ElementId& id, std::string_view label, const ScrollHandle& handle,
                AnyElement content) {
  auto reveal = canvas([handle](Bounds, Window& w, App&) { take_reveal(handle, w); },
                       [](Bounds, Window&, App&) {})
                    .absolute()
                    .size(px(0));
  return div(id)
      .role(Role::ScrollArea)
      .aria_label(label)
      .relative()
      .overflow_y_scroll()
      .track_scroll(handle)
      .child(std::move(content))
      .child(std::move(reveal));
}

Div reveal_on_focus(Div element, const FocusHandle& handle) {
  return reveal_on_rise<FocusSeen>(std::move(element),
                                   [handle](const Window& w) { return handle.is_focused(w); });
}

Div reveal_when(Div element, bool shown) {
  return reveal_on_rise<ShownSeen>(std::move(element), [shown](const Window&) { return shown; });
}

}  // namespace marvek::ui::kit
