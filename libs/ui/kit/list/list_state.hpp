#pragma once

// A vertically scrolling list of items of different heights. Only the items in view are built;
// each item's measured height is kept (all of them are dropped when the width changes), and
// the scroll position is an item plus a distance into it, so items above the view that change
// height do not move what is shown. The list also keeps a ScrollHandle in pixels for a
// scrollbar; a move of that handle moves the list.
//
//   ListState timeline(rows.size());
//   kit::list("timeline", timeline, [&](std::size_t i, Window&, App&) { return row(i); })
//       .size_full()

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ui/element.hpp"
#include "ui/scroll.hpp"
#include "ui/styled.hpp"
#include "ui/window.hpp"

namespace marvek::ui::kit {

// An item not yet measured counts as the mean of the measured ones, or this.
inline constexpr float kEstimatedItemHeight = 24.0f;

struct ListOffset {
  std::size_t item = 0;
  float within = 0;  // px from the item's top down to the top of the view
  friend bool operator==(const ListOffset&, const ListOffset&) = default;
};

class ListState {
 public:
  explicit ListState(std::size_t count = 0);

  std::size_t count() const;
  // A new set of items: no heights, at the top.
  void reset(std::size_t count);
  // Items [begin, end) were replaced by `inserted` new ones; the view keeps its item.
  void splice(std::size_t begin, std::size_t end, std::size_t inserted);
  // The item's height is measured again when it is next built.
  void remeasure(std::size_t index);

  ListOffset offset() const;
  void scroll_to(ListOffset offset);
  // Brings the item fully into view with the least movement, at the next layout.
  void scroll_to_item(std::size_t index);
  // Moves by `dy` px (positive: towards the top); whether the view can move that way.
  bool scroll_by(float dy);

  // From the last frame: the list's bounds, the items built and their bounds, the content's
  // height beyond the view (estimated for items not measured) and whether the end shows.
  Bounds bounds() const;
  std::pair<std::size_t, std::size_t> visible_range() const;
  std::optional<Bounds> item_bounds(std::size_t index) const;
  float overflow() const;
  bool at_top() const;
  bool at_end() const;
  std::optional<float> measured_height(std::size_t index) const;
  // The pixel handle a scrollbar binds to.
  const ScrollHandle& scroll_handle() const;

  struct Inner;
  Inner& inner() const { return *inner_; }
  friend bool operator==(const ListState& a, const ListState& b) { return a.inner_ == b.inner_; }

 private:
  std::shared_ptr<Inner> inner_;
};

namespace detail {

class ListElement final : public Element {
 public:
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Window& window, App& app) override;
  void paint(Window& window, App& app) override;
  Style style;
  ElementId id;
  ListState state;
  ArenaFn<AnyElement(std::size_t, Window&, App&)> render;
  struct Built;

 private:
  static Size measure(void* self, const MeasureRequest& request);
  Built& build(std::size_t index, Window& window, App& app);
  Bounds bounds_;
  HitboxId hitbox_ = kNoHitbox;
  float width_ = 0;
};

}  // namespace detail

class List : public Styled<List> {
 public:
  explicit List(detail::ListElement* e) : e_(e) {}
  Style& style_ref() { return e_->style; }
  operator AnyElement() const { return AnyElement(e_); }  // NOLINT(google-explicit-constructor)

 private:
  detail::ListElement* e_;
};

// render(index, window, app) -> AnyElement builds one item; it is called only for the items
// in view (and the few that a scroll to an item measures).
template <class F>
List list(const ElementId& id, const ListState& state, F render) {
  auto* e = current_arena().make<detail::ListElement>();
  e->id = id;
  e->state = state;
  e->render = std::move(render);
  return List(e);
}

}  // namespace marvek::ui::kit
