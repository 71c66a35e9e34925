/*
 * Draws a vertical thumb from a scroll handle's geometry and turns presses and drags back into
 * offsets on that handle. Prepaint settles the bar's bounds and hitbox, and paint then draws the
 * bar and registers mouse handlers that capture them. Painting and handlers both get the thumb
 * from thumb_bounds, so they agree on its vertical extent. The drag state is kept in the window
 * under the element's id, not in the element.
 */
#include "ui/kit/scroll/scrollbar.hpp"

#include <algorithm>

#include "ui/kit/scroll/scroll_area.hpp"

namespace marvek::ui::kit {

std::optional<Bounds> thumb_bounds(Bounds track, const ScrollHandle& handle) {
  const float max = handle.max_offset().height;
  const float view = handle.bounds().size.height;
  if (max <= 0 || view <= 0 || track.size.height <= 0) return std::nullopt;
  // The thumb takes the share of the track that the view takes of the content. With track and view
  // 100 and max 900 that is 10, raised to kMinThumb, 20. The outer min lets a track shorter than
  // kMinThumb be filled rather than overrun.
  const float height =
      std::min(track.size.height, std::max(kMinThumb, track.size.height * view / (view + max)));
  // Offsets run from 0 down to -max, hence the sign. At -450 of 900 the fraction is 0.5, and a 20
  // px thumb on a 100 px track starts 40 px down.
  const float fraction = std::clamp(-handle.offset().y / max, 0.0f, 1.0f);
  return Bounds{{track.left(), track.top() + (track.size.height - height) * fraction},
                {track.size.width, height}};
}

Scrollbar scrollbar(const ElementId& id, const ScrollHandle& handle) {
  auto* e = current_arena().make<detail::ScrollbarElement>();
  e->id = id;
  e->handle = handle;
  return Scrollbar(e);
}

namespace detail {

LayoutId ScrollbarElement::request_layout(Window& window, App&) {
  layout_id = window.request_layout(style, {});
  return layout_id;
}

void ScrollbarElement::prepaint(Window& window, App&) {
  bounds_ = window.layout_bounds(layout_id);
  if (viewport_width) {
    // The handle was laid out earlier in this frame: the scrolling element comes first.
    const Bounds view = handle.bounds();
    bounds_ = {{view.right() - *viewport_width, view.top()}, {*viewport_width, view.size.height}};
  }
  hitbox_ = window.insert_hitbox(bounds_, false);
}

void ScrollbarElement::paint(Window& window, App&) {
  // Pushed before own_state, so that the drag state is found under this bar's id. The pop at the
  // end must match it.
  window.push_id(id);
  ScrollbarDrag* drag = &window.own_state<ScrollbarDrag>([] { return ScrollbarDrag{}; });
  window.begin_inspect(id, bounds_, Role::None, {});
  // Nothing to scroll, no track: laid over a viewport's edge, it would hide what lies there (a
  // focused row's ring).
  if (!colors.track.transparent() && handle.max_offset().height > 0) {
    window.paint_quad({bounds_, {}, colors.track, {}, {}});
  }
  if (marks) marks(bounds_, handle, window);
  std::optional<Bounds> thumb = thumb_bounds(bounds_, handle);
  if (thumb) {
    // Capped at half the width, so the thumb's width cannot go below zero. Only the painted copy
    // is narrowed; the handlers compute their own.
    const float inset = std::min(thumb_inset, thumb->size.width / 2);
    thumb->origin.x += inset;
    thumb->size.width -= 2 * inset;
    // Dragging is tested first, so the drag colour holds while the pointer is off the bar.
    const Hsla fill = drag->dragging               ? thumb_drag.value_or(colors.thumb_hover)
                      : window.is_hovered(hitbox_) ? colors.thumb_hover
                                                   : colors.thumb;
    const float radius = thumb->size.width / 2;
    window.paint_quad({*thumb, Corners<float>::all(radius), fill, {}, {}});
  }
  const HitboxId hb = hitbox_;
  const Bounds track = bounds_;
  const ScrollHandle h = handle;
  window.on_mouse_event<MouseDownEvent>(
      [hb, track, h, drag](const MouseDownEvent& e, DispatchPhase p, Window& w, App&) {
        if (p != DispatchPhase::Bubble || e.button != MouseButton::Left || !w.is_hovered(hb))
          return;
        const std::optional<Bounds> t = thumb_bounds(track, h);
        // With nothing to scroll the press is not stopped and goes on to other handlers.
        if (!t) return;
        w.stop_propagation();
        if (e.position.y >= t->top() && e.position.y < t->bottom()) {
          drag->dragging = true;
          // Remembering where the thumb was grabbed keeps it from jumping its top to the pointer
          // on the first move.
          drag->grab = e.position.y - t->top();
        } else {
          // A page towards the press.
          const float page = h.bounds().size.height;
          const Point now = h.offset();
          request_offset(h, {now.x, now.y + (e.position.y < t->top() ? page : -page)});
        }
        w.refresh();
      });
  window.on_mouse_event<MouseMoveEvent>([track, h, drag](const MouseMoveEvent& e, DispatchPhase p,
                                                         Window& w, App&) {
    // There is no hover test, so a drag goes on when the pointer strays off the bar.
    if (p != DispatchPhase::Bubble || !drag->dragging) return;
    if (!e.pressed) {
      drag->dragging = false;  // released outside the window
      w.refresh();
      return;
    }
    const std::optional<Bounds> t = thumb_bounds(track, h);
    if (!t) return;
    // The thumb's top can travel only this far. With track 100 from y 0, thumb 20, grab 5 and
    // pointer at 45, the fraction is (45 - 5) / 80 = 0.5. A thumb that fills the track leaves no
    // room, and the test avoids dividing by zero.
    const float room = track.size.height - t->size.height;
    const float fraction =
        room <= 0 ? 0.0f : std::clamp((e.position.y - drag->grab - track.top()) / room, 0.0f, 1.0f);
    if (request_offset(h, {h.offset().x, -fraction * h.max_offset().height})) w.refresh();
    w.stop_propagation();
  });
  window.on_mouse_event<MouseUpEvent>(
      [drag](const MouseUpEvent& e, DispatchPhase p, Window& w, App&) {
        if (p != DispatchPhase::Bubble || e.button != MouseButton::Left || !drag->dragging) return;
        drag->dragging = false;
        w.refresh();
      });
  window.end_inspect();
  window.pop_id();
}

}  // namespace detail

}  // namespace marvek::ui::kit
