#pragma once

// A vertical scrollbar bound to a scroll handle: its thumb shows the part in view and can be
// dragged, a press on the track pages towards the press, and the thumb lights up under the
// pointer. A marks hook draws on the track (the unread marks of a list) below the thumb.

#include <functional>
#include <optional>

#include "ui/color.hpp"
#include "ui/element.hpp"
#include "ui/scroll.hpp"
#include "ui/styled.hpp"
#include "ui/window.hpp"

namespace marvek::ui::kit {

// The thumb is never shorter than this.
inline constexpr float kMinThumb = 20.0f;

struct ScrollbarColors {
  Hsla track = rgba(0, 0, 0, 0.0f);
  Hsla thumb = rgba(128, 134, 146, 0.45f);
  Hsla thumb_hover = rgba(128, 134, 146, 0.75f);
};

// Where the thumb lies on `track` for the handle's last frame; nothing when there is nothing to
// scroll.
std::optional<Bounds> thumb_bounds(Bounds track, const ScrollHandle& handle);

namespace detail {

struct ScrollbarDrag {
  bool dragging = false;
  float grab = 0;  // from the thumb's top to the pointer
};

class ScrollbarElement final : public Element {
 public:
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Window& window, App& app) override;
  void paint(Window& window, App& app) override;
  Style style;
  ElementId id;
  ScrollHandle handle;
  ScrollbarColors colors;
  // f(track bounds, handle, window) paints marks on the track.
  std::function<void(Bounds, const ScrollHandle&, Window&)> marks;
  // Set: the bar lies along the right edge of the handle's viewport, this wide, wherever the
  // element itself stands.
  std::optional<float> viewport_width;
  float thumb_inset = 0;           // across the bar, on both sides
  std::optional<Hsla> thumb_drag;  // while dragged; none: the hover colour

 private:
  Bounds bounds_;
  HitboxId hitbox_ = kNoHitbox;
};

}  // namespace detail

class Scrollbar : public Styled<Scrollbar> {
 public:
  explicit Scrollbar(detail::ScrollbarElement* e) : e_(e) {}
  Style& style_ref() { return e_->style; }
  Scrollbar& colors(ScrollbarColors c) {
    e_->colors = c;
    return *this;
  }
  Scrollbar& marks(std::function<void(Bounds, const ScrollHandle&, Window&)> f) {
    e_->marks = std::move(f);
    return *this;
  }
  Scrollbar& over_viewport(float width) {
    e_->viewport_width = width;
    return *this;
  }
  Scrollbar& thumb_inset(float inset) {
    e_->thumb_inset = inset;
    return *this;
  }
  Scrollbar& thumb_drag(Hsla color) {
    e_->thumb_drag = color;
    return *this;
  }
  operator AnyElement() const { return AnyElement(e_); }  // NOLINT(google-explicit-constructor)

 private:
  detail::ScrollbarElement* e_;
};

// As tall as its box; give it a width and a height (or place it absolutely), or lay it over
// the handle's viewport.
Scrollbar scrollbar(const ElementId& id, const ScrollHandle& handle);

}  // namespace marvek::ui::kit
