/*
 * Implements the layout, prepaint and paint steps of images, icons, virtualised lists, overlays
 * and nested views. Leaf elements register a measure callback and draw from their final bounds,
 * while wrappers forward the steps to a child, some of them under a pushed id or offset. The list
 * is the exception: it sizes itself from one probe row and builds its visible rows in prepaint,
 * once the scroll offset is settled. Later steps reuse fields stored by earlier ones, so the order
 * matters, and each push on a window stack is matched by a pop before the method returns.
 */
#include "ui/elements.hpp"

#include <algorithm>
#include <cmath>

#include "ui/div.hpp"

namespace marvek::ui {

// --- images

Bounds fit_image(ObjectFit fit, Bounds box, Size image) {
  // An image without area would cause a division by zero below, so it gets the whole box, as Fill
  // does.
  if (image.width <= 0 || image.height <= 0 || fit == ObjectFit::Fill) return box;
  const float sx = box.size.width / image.width, sy = box.size.height / image.height;
  float scale = 1;
  switch (fit) {
    case ObjectFit::Fill:
      return box;
    case ObjectFit::Contain:
      scale = std::min(sx, sy);
      break;
    case ObjectFit::Cover:
      scale = std::max(sx, sy);
      break;
    case ObjectFit::ScaleDown:
      scale = std::min(1.0f, std::min(sx, sy));
      break;
    case ObjectFit::None:
      scale = 1;
      break;
  }
  // A 200x100 image in a 100x100 box has ratios 0.5 and 1. Contain takes 0.5 and draws 100x50, 25
  // below the top; Cover takes 1 and draws 200x100, starting 50 left of the box.
  const Size drawn{image.width * scale, image.height * scale};
  return {{box.left() + (box.size.width - drawn.width) / 2,
           box.top() + (box.size.height - drawn.height) / 2},
          drawn};
}

namespace detail {

Size ImgElement::measure(void* p, const MeasureRequest& r) {
  auto* self = static_cast<ImgElement*>(p);
  const Size natural = self->image ? Size{static_cast<float>(self->image->width),
                                          static_cast<float>(self->image->height)}
                                   : Size{};
  // With one side fixed the other keeps the image's proportions.
  if (r.known_width == natural.width && std::isnan(r.known_height)) return natural;
  // NaN marks a side that layout has not fixed. A 200x100 image with a known width of 50 becomes
  // 50x25; the check on the natural side avoids dividing by zero.
  if (!std::isnan(r.known_width) && natural.width > 0) {
    return {r.known_width, r.known_width * natural.height / natural.width};
  }
  if (!std::isnan(r.known_height) && natural.height > 0) {
    return {r.known_height * natural.width / natural.height, r.known_height};
  }
  return natural;
}

LayoutId ImgElement::request_layout(Window& window, App&) {
  layout_id = window.request_measured_layout(style, &ImgElement::measure, this);
  return layout_id;
}

void ImgElement::paint(Window& window, App&) {
  if (!image) return;
  const Bounds b = window.layout_bounds(layout_id);
  ImagePrim prim;
  prim.bounds = b;
  prim.image_bounds =
      fit_image(fit, b, {static_cast<float>(image->width), static_cast<float>(image->height)});
  prim.radii = resolve_radii(style.looks().corner_radii, b.size, window.rem_size());
  prim.image = image;
  prim.opacity = style.looks().opacity;
  window.paint_image(prim);
}

// --- icons

Size IconElement::measure(void* p, const MeasureRequest& r) {
  auto* self = static_cast<IconElement*>(p);
  const float s = self->text_size_;
  return {std::isnan(r.known_width) ? s : r.known_width,
          std::isnan(r.known_height) ? s : r.known_height};
}

LayoutId IconElement::request_layout(Window& window, App&) {
  // Stored now because measure has no access to the window's inherited text style.
  text_size_ = window.text_style().font_size;
  layout_id = window.request_measured_layout(style, &IconElement::measure, this);
  return layout_id;
}

void IconElement::paint(Window& window, App&) {
  window.paint_icon(
      {window.layout_bounds(layout_id), name, tint.value_or(window.text_style().color)});
}

}  // namespace detail

// --- uniform lists

void ListItems::push(AnyElement e) {
  Element* el = e.get();
  if (el == nullptr) return;
  // Siblings are linked through the element itself, so adding one to a second list would overwrite
  // its link and corrupt the first. A null element was already skipped above.
  if (el->attached) detail::fatal("an element was added to two parents");
  el->attached = true;
  if (last_ == nullptr) {
    first_ = el;
  } else {
    last_->next_sibling = el;
  }
  last_ = el;
}

namespace detail {

Size UniformListElement::measure(void* p, const MeasureRequest& r) {
  auto* self = static_cast<UniformListElement*>(p);
  // The full content height, visible or not: 1000 rows of 30 ask for 30000 unless layout fixes the
  // height.
  const float h = self->probe_size_.height * static_cast<float>(self->count);
  return {std::isnan(r.known_width) ? self->probe_size_.width : r.known_width,
          std::isnan(r.known_height) ? h : r.known_height};
}

LayoutId UniformListElement::request_layout(Window& window, App& app) {
  // The probe row is built under the same id and text style as the rows in prepaint, so that it
  // measures as they do.
  window.push_id(id);
  window.push_text_style(style.text());
  probe_ = nullptr;
  probe_size_ = {};
  if (count > 0) {
    ListItems probe;
    render(0, 1, probe, window, app);
    probe_ = probe.first();
    if (probe_ != nullptr) {
      probe_layout_ = probe_->request_layout(window, app);
      probe_size_ = window.layout_engine().measure(probe_layout_, AvailableSpace::max_content(),
                                                   AvailableSpace::max_content());
    }
  }
  layout_id = window.request_measured_layout(style, &UniformListElement::measure, this);
  window.pop_text_style();
  window.pop_id();
  return layout_id;
}

void UniformListElement::prepaint(Window& window, App& app) {
  // paint makes the same test, which it needs: after this return handle_ is still null and no
  // hitbox exists.
  if (style.display == Display::None) return;
  window.push_id(id);
  window.push_text_style(style.text());
  bounds_ = window.layout_bounds(layout_id);
  const float rem = window.rem_size();
  const Edges<float> pad = resolve_edges(style.padding, bounds_.size.width, rem);
  const Edges<float> border = resolve_edges(style.border_widths, bounds_.size.width, rem);
  inner_ = {
      {bounds_.left() + border.left + pad.left, bounds_.top() + border.top + pad.top},
      {std::max(0.0f, bounds_.size.width - border.left - border.right - pad.left - pad.right),
       std::max(0.0f, bounds_.size.height - border.top - border.bottom - pad.top - pad.bottom)}};
  hitbox_ = window.insert_hitbox(bounds_, false);

  // Without a tracked handle the scroll state is kept by the window, so this must run while the
  // list's id is pushed.
  handle_ =
      scroll != nullptr ? scroll : &window.own_state<ScrollHandle>([] { return ScrollHandle(); });
  ScrollHandle::State& st = handle_->state();
  // The row height at the list's actual width.
  item_height_ = probe_ != nullptr
                     ? window.layout_engine()
                           .measure(probe_layout_, AvailableSpace::definite(inner_.size.width),
                                    AvailableSpace::max_content())
                           .height
                     : 0;
  const float content = item_height_ * static_cast<float>(count);
  // Offsets run from 0 at the top down to minus this value: 100 rows of 20 in a height of 300 give
  // 1700, so the bottom is at -1700.
  st.max_offset = {0, std::max(0.0f, content - inner_.size.height)};
  if (st.to_bottom) {
    st.offset.y = -st.max_offset.height;
    st.to_bottom = false;
  }
  // Scrolls just far enough to show the row, and not at all if it is in view. With rows of 20, a
  // height of 300 and offset 0, row 20 has its top at 400, so the offset becomes 300 - 400 - 20 =
  // -120. A row past the end is ignored, and the request is cleared either way.
  if (st.to_item && *st.to_item < count) {
    const float top = item_height_ * static_cast<float>(*st.to_item);
    if (top + st.offset.y < 0) {
      st.offset.y = -top;
    } else if (top + item_height_ + st.offset.y > inner_.size.height) {
      st.offset.y = inner_.size.height - top - item_height_;
    }
  }
  st.to_item.reset();
  // Must follow the new max_offset, as the row count or height may have changed, and precede the
  // visible range, which is computed from the offset.
  handle_->clamp();
  st.bounds = bounds_;

  begin_ = end_ = 0;
  items_ = nullptr;
  if (item_height_ > 0 && count > 0) {
    // Rounding down at the top and up at the bottom keeps partly visible rows. At offset -50 with
    // rows of 20 and a height of 300, the bounds are 2.5 and 17.5, so rows 2 to 17 are built.
    begin_ = std::min(count, static_cast<std::size_t>(std::floor(-st.offset.y / item_height_)));
    end_ = std::min(count, static_cast<std::size_t>(
                               std::ceil((-st.offset.y + inner_.size.height) / item_height_)));
    ListItems items;
    if (end_ > begin_) render(begin_, end_, items, window, app);
    items_ = items.first();
  }
  window.push_content_mask(bounds_);
  const Point base = window.element_offset();
  std::size_t index = begin_;
  for (Element* e = items_; e != nullptr; e = e->next_sibling, ++index) {
    // These rows are created after the window's layout pass has placed the list, so each is laid
    // out here as a root of its own, at the inner width and the common row height.
    const LayoutId root = e->request_layout(window, app);
    window.layout_engine().compute_at(root, {inner_.size.width, item_height_});
    // The offset already in force is subtracted because inner_ includes it and pushed offsets add
    // up. With rows of 20 and a scroll offset of -50, row 3 lands 10 below the inner top.
    const Point at{inner_.left() - base.x,
                   inner_.top() - base.y + static_cast<float>(index) * item_height_ + st.offset.y};
    window.push_element_offset(at);
    e->prepaint(window, app);
    window.pop_element_offset();
  }
  window.pop_content_mask();
  window.pop_text_style();
  window.pop_id();
}

void UniformListElement::paint(Window& window, App& app) {
  if (style.display == Display::None) return;
  window.push_id(id);
  window.push_text_style(style.text());
  ScrollHandle* handle = handle_;
  const HitboxId hb = hitbox_;
  const float row = item_height_;
  // The listener captures plain values and the handle pointer, not the element.
  window.on_mouse_event<ScrollWheelEvent>([hb, handle, row](const ScrollWheelEvent& e,
                                                            DispatchPhase p, Window& w, App&) {
    (void)row;
    if (p != DispatchPhase::Bubble || !w.is_hovered(hb)) return;
    const Point before = handle->offset();
    // Deltas given in lines are converted to pixels: -3 lines at a line height of 20 move the
    // offset by -60.
    handle->set_offset({before.x, before.y + e.delta.y * (e.in_lines ? w.line_height() : 1.0f)});
    handle->clamp();
    // The event is consumed only if the clamped offset moved, so at either end of the list it can
    // go on to an outer scroller.
    if (handle->offset() != before) {
      w.stop_propagation();
      w.refresh();
    }
  });
  if (style.looks().background) {
    window.paint_quad({bounds_,
                       resolve_radii(style.looks().corner_radii, bounds_.size, window.rem_size()),
                       *style.looks().background,
                       {},
                       transparent_black()});
  }
  window.push_content_mask(bounds_);
  const Point base = window.element_offset();
  std::size_t index = begin_;
  for (Element* e = items_; e != nullptr; e = e->next_sibling, ++index) {
    const Point at{
        inner_.left() - base.x,
        inner_.top() - base.y + static_cast<float>(index) * item_height_ + handle_->offset().y};
    window.push_element_offset(at);
    e->paint(window, app);
    window.pop_element_offset();
  }
  window.pop_content_mask();
  window.pop_text_style();
  window.pop_id();
}

// --- deferred

LayoutId DeferredElement::request_layout(Window& window, App& app) {
  // The child's own layout node is returned, so this element adds none and the child keeps its
  // normal place in the layout.
  layout_id = child != nullptr ? child->request_layout(window, app)
                               : window.request_layout(default_style(), {});
  return layout_id;
}

void DeferredElement::prepaint(Window& window, App&) {
  if (child != nullptr) window.defer_draw(child, priority);
}

// --- anchored

LayoutId AnchoredElement::request_layout(Window& window, App& app) {
  if (child == nullptr) {
    layout_id = window.request_layout(style, {});
    return layout_id;
  }
  const LayoutId inner = child->request_layout(window, app);
  layout_id = window.request_layout(style, std::span<const LayoutId>(&inner, 1));
  return layout_id;
}

void AnchoredElement::prepaint(Window& window, App& app) {
  if (child == nullptr) return;
  // The child's bounds are used rather than the wrapper's, since place needs the size of the
  // content. A child at (100, 500) sent to (100, 380) gets the shift (0, -120).
  const Bounds at = window.layout_bounds(child->layout_id);
  const Point target = place ? place(at.size, window.viewport_size()) : at.origin;
  shift_ = {target.x - at.origin.x, target.y - at.origin.y};
  window.push_element_offset(shift_);
  child->prepaint(window, app);
  window.pop_element_offset();
}

void AnchoredElement::paint(Window& window, App& app) {
  if (child == nullptr) return;
  // Must be the shift computed in prepaint, or the drawing would part from its hit areas.
  window.push_element_offset(shift_);
  child->paint(window, app);
  window.pop_element_offset();
}

// --- views

LayoutId ViewElement::request_layout(Window& window, App& app) {
  // The same id is pushed in the three steps, so that state looked up in any of them falls under
  // one path.
  window.push_id(ElementId("view", view.id()));
  // The view is rendered once here, and the resulting root is kept for prepaint and paint. A view
  // may yield no element, in which case an empty node stands in and the later steps do nothing.
  child_ = view.render(window, app).get();
  layout_id = child_ != nullptr ? child_->request_layout(window, app)
                                : window.request_layout(default_style(), {});
  window.pop_id();
  return layout_id;
}

void ViewElement::prepaint(Window& window, App& app) {
  if (child_ == nullptr) return;
  window.push_id(ElementId("view", view.id()));
  child_->prepaint(window, app);
  window.pop_id();
}

void ViewElement::paint(Window& window, App& app) {
  if (child_ == nullptr) return;
  window.push_id(ElementId("view", view.id()));
  child_->paint(window, app);
  window.pop_id();
}

}  // namespace detail

AnyElement anchored(AnyElement child, AnchorPlace place) {
  auto* e = current_arena().make<detail::AnchoredElement>();
  e->child = child.get();
  // Marks the child as taken, so a later ListItems::push of it fails.
  if (child) child.get()->attached = true;
  e->place = std::move(place);
  e->style.position = Position::Absolute;
  return AnyElement(e);
}

}  // namespace marvek::ui
