#pragma once

// The other elements: images from pixel buffers, named icons, canvases with prepaint and paint
// callbacks, uniform lists that build only their visible rows, deferred (overlay) elements,
// anchored elements and child views.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "ui/display_list.hpp"
#include "ui/element.hpp"
#include "ui/scroll.hpp"
#include "ui/styled.hpp"
#include "ui/window.hpp"

namespace marvek::ui {

// --- images

namespace detail {
class ImgElement final : public Element {
 public:
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Window&, App&) override {}
  void paint(Window& window, App& app) override;
  Style style;
  std::shared_ptr<const Image> image;
  ObjectFit fit = ObjectFit::Fill;

 private:
  static Size measure(void* self, const MeasureRequest& request);
};
}  // namespace detail

class Img : public Styled<Img> {
 public:
  explicit Img(std::shared_ptr<const Image> image)
      : e_(current_arena().make<detail::ImgElement>()) {
    e_->image = std::move(image);
  }
  Style& style_ref() { return e_->style; }
  Img& object_fit(ObjectFit fit) {
    e_->fit = fit;
    return *this;
  }
  operator AnyElement() const { return AnyElement(e_); }  // NOLINT(google-explicit-constructor)

 private:
  detail::ImgElement* e_;
};

// Without a size of its own the image takes its pixel size in logical pixels.
inline Img img(std::shared_ptr<const Image> image) { return Img(std::move(image)); }

// Where an image of `image` pixels is drawn to fill `box` with `fit`.
Bounds fit_image(ObjectFit fit, Bounds box, Size image);

// --- icons

namespace detail {
class IconElement final : public Element {
 public:
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Window&, App&) override {}
  void paint(Window& window, App& app) override;
  Style style;
  std::string_view name;
  std::optional<Hsla> tint;

 private:
  static Size measure(void* self, const MeasureRequest& request);
  float text_size_ = kRemPx;
};
}  // namespace detail

class Icon : public Styled<Icon> {
 public:
  explicit Icon(std::string_view name) : e_(current_arena().make<detail::IconElement>()) {
    e_->name = arena_text(name);
  }
  Style& style_ref() { return e_->style; }
  // Without a tint the icon takes the text colour.
  Icon& tint(Hsla color) {
    e_->tint = color;
    return *this;
  }
  Icon& tint(ThemedColor color) { return tint(color.resolve()); }
  operator AnyElement() const { return AnyElement(e_); }  // NOLINT(google-explicit-constructor)

 private:
  detail::IconElement* e_;
};

// A named SVG icon of the backend's icon set; without a size it is as large as the text.
inline Icon icon(std::string_view name) { return Icon(name); }

// --- canvas

namespace detail {
template <class P, class F>
class CanvasElement final : public Element {
 public:
  using State = std::invoke_result_t<P&, Bounds, Window&, App&>;
  CanvasElement(P p, F f) : prepaint_(std::move(p)), paint_(std::move(f)) {}
  LayoutId request_layout(Window& window, App&) override {
    layout_id = window.request_layout(style, {});
    return layout_id;
  }
  void prepaint(Window& window, App& app) override {
    bounds_ = window.layout_bounds(layout_id);
    if constexpr (std::is_void_v<State>) {
      prepaint_(bounds_, window, app);
    } else {
      state_.emplace(prepaint_(bounds_, window, app));
    }
  }
  void paint(Window& window, App& app) override {
    if constexpr (std::is_void_v<State>) {
      paint_(bounds_, window, app);
    } else {
      paint_(bounds_, *state_, window, app);
    }
  }
  Style style;

 private:
  P prepaint_;
  F paint_;
  Bounds bounds_;
  struct NoState {};
  std::optional<std::conditional_t<std::is_void_v<State>, NoState, State>> state_;
};
}  // namespace detail

template <class P, class F>
class Canvas : public Styled<Canvas<P, F>> {
 public:
  Canvas(P p, F f)
      : e_(current_arena().make<detail::CanvasElement<P, F>>(std::move(p), std::move(f))) {}
  Style& style_ref() { return e_->style; }
  operator AnyElement() const { return AnyElement(e_); }  // NOLINT(google-explicit-constructor)

 private:
  detail::CanvasElement<P, F>* e_;
};

// prepaint(Bounds, Window&, App&) -> S runs once the bounds are known; paint(Bounds, S&, Window&,
// App&) (or paint(Bounds, Window&, App&) when S is void) draws and may register window-level
// listeners. The canvas takes no room unless styled.
template <class P, class F>
Canvas<P, F> canvas(P prepaint, F paint) {
  return Canvas<P, F>(std::move(prepaint), std::move(paint));
}

// --- uniform lists

// The rows a uniform list asks for, in order.
class ListItems {
 public:
  void push(AnyElement e);
  Element* first() const { return first_; }

 private:
  Element* first_ = nullptr;
  Element* last_ = nullptr;
};

namespace detail {
class UniformListElement final : public Element {
 public:
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Window& window, App& app) override;
  void paint(Window& window, App& app) override;
  Style style;
  ElementId id;
  std::size_t count = 0;
  ArenaFn<void(std::size_t, std::size_t, ListItems&, Window&, App&)> render;
  ScrollHandle* scroll = nullptr;  // in the frame arena

  std::size_t visible_begin() const { return begin_; }
  std::size_t visible_end() const { return end_; }

 private:
  static Size measure(void* self, const MeasureRequest& request);
  Size probe_size_;
  Element* probe_ = nullptr;
  LayoutId probe_layout_ = 0;
  Bounds bounds_;
  Bounds inner_;
  float item_height_ = 0;
  std::size_t begin_ = 0, end_ = 0;
  Element* items_ = nullptr;
  ScrollHandle* handle_ = nullptr;
  HitboxId hitbox_ = kNoHitbox;
};
}  // namespace detail

class UniformList : public Styled<UniformList> {
 public:
  explicit UniformList(detail::UniformListElement* e) : e_(e) {}
  Style& style_ref() { return e_->style; }
  UniformList& track_scroll(const ScrollHandle& handle) {
    e_->scroll = current_arena().make<ScrollHandle>(handle);
    return *this;
  }
  operator AnyElement() const { return AnyElement(e_); }  // NOLINT(google-explicit-constructor)

 private:
  detail::UniformListElement* e_;
};

// A vertically scrolling list of `count` rows of one height, the height of row 0. Only the
// rows in view are built: render(begin, end, items, window, app) pushes rows begin..end-1.
template <class F>
UniformList uniform_list(const ElementId& id, std::size_t count, F render) {
  auto* e = current_arena().make<detail::UniformListElement>();
  e->id = id;
  e->count = count;
  e->render = std::move(render);
  return UniformList(e);
}

// --- deferred elements

namespace detail {
class DeferredElement final : public Element {
 public:
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Window& window, App& app) override;
  void paint(Window&, App&) override {}
  Element* child = nullptr;
  int priority = 0;
};
}  // namespace detail

class Deferred {
 public:
  explicit Deferred(AnyElement child) : e_(current_arena().make<detail::DeferredElement>()) {
    e_->child = child.get();
    if (child) child.get()->attached = true;
  }
  // Higher priorities draw later, above lower ones.
  Deferred& priority(int p) {
    e_->priority = p;
    return *this;
  }
  operator AnyElement() const { return AnyElement(e_); }  // NOLINT(google-explicit-constructor)

 private:
  detail::DeferredElement* e_;
};

// Lays `child` out in place but draws it after the rest of the window, above it and outside
// its ancestors' clipping: menus, popovers, tooltips.
inline Deferred deferred(AnyElement child) { return Deferred(child); }

// --- anchored elements

// Where an anchored element goes: its top-left corner in window coordinates, from its laid-out
// size and the window's viewport.
using AnchorPlace = std::function<Point(Size child, Size viewport)>;

namespace detail {
class AnchoredElement final : public Element {
 public:
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Window& window, App& app) override;
  void paint(Window& window, App& app) override;
  Element* child = nullptr;
  AnchorPlace place;
  Style style;  // absolute: the element takes no room where it stands

 private:
  Point shift_;
};
}  // namespace detail

// Lays `child` out at its own size, takes no room in its parent, and moves it (with its hit
// areas) to the window position `place` gives for that size, in the same frame: popups that
// must know their height to stay inside the window.
AnyElement anchored(AnyElement child, AnchorPlace place);

// --- child views

namespace detail {
class ViewElement final : public Element {
 public:
  explicit ViewElement(AnyView v) : view(std::move(v)) {}
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Window& window, App& app) override;
  void paint(Window& window, App& app) override;
  AnyView view;

 private:
  Element* child_ = nullptr;
};
}  // namespace detail

// Renders another entity's view in place; its element state lives under the view's own id.
inline AnyElement view(AnyView v) {
  return AnyElement(current_arena().make<detail::ViewElement>(std::move(v)));
}

}  // namespace marvek::ui
