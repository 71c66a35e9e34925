/*
 * Lays out and paints a virtual list from state that outlives the frame's element. Scroll calls
 * mostly record a wish in the shared Inner; prepaint resolves it by building items, measuring them
 * and settling the offset, then places the visible rows and publishes bounds, range and pixel
 * handle. Paint replays the rows that prepaint placed and registers the wheel handler, which feeds
 * scroll_by and asks for another frame. Measured heights sit in Fenwick trees, so the top of an
 * item is found in logarithmic time, with the mean height standing in for unmeasured ones.
 */
#include "ui/kit/list/list_state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/div.hpp"

namespace marvek::ui::kit {

namespace detail {
// An item built in this frame.
struct ListElement::Built {
  std::size_t index;
  Element* element;
  LayoutId layout;
  float height;
};
}  // namespace detail

// Shared by every copy of a ListState, which is how the caller, the frame's element and the wheel
// handler see the same position.
struct ListState::Inner {
  // The frame's scratch, kept here so that a frame allocates nothing once warm (the items of
  // one frame: built, placed and their tops).
  std::vector<detail::ListElement::Built> built;
  std::vector<std::pair<Element*, Point>> placed;
  // Item index and its top relative to the view's top; the first top is negative when that item is
  // cut off.
  std::vector<std::pair<std::size_t, float>> rows;
  std::vector<float> heights;  // NaN: not measured
  // Fenwick trees over the measured heights and their count, for the top of any item.
  std::vector<float> tree_sum;
  // Tells prefix how many items of a range are measured, so that the rest can be estimated.
  std::vector<std::uint32_t> tree_count;
  float measured_sum = 0;
  std::size_t measured = 0;
  // No laid-out width equals -1, so the first prepaint takes the width-change path.
  float width = -1;
  ListOffset offset;
  std::optional<std::size_t> to_item;
  // Wheel movement not yet applied: the next layout applies it over measured heights.
  float pending = 0;
  // The last frame.
  Bounds bounds;
  std::vector<std::pair<std::size_t, Bounds>> visible;
  std::size_t begin = 0, end = 0;
  bool at_end = true;
  float total = 0;
  ScrollHandle handle;
  // A handle offset that differs from this was set by someone else, and prepaint then follows it.
  float written = 0;  // the handle's offset as the list last wrote it

  // Forgets all heights even when n is unchanged; the trees have one extra slot because their
  // indices start at 1.
  void resize(std::size_t n) {
    heights.assign(n, std::numeric_limits<float>::quiet_NaN());
    tree_sum.assign(n + 1, 0);
    tree_count.assign(n + 1, 0);
    measured_sum = 0;
    measured = 0;
  }
  void add(std::size_t i, float dh, int dc) {
    // j & (~j + 1) is the lowest set bit of j. For item 4 the loop updates nodes 5, 6, 8 and so
    // on, the ones whose ranges contain it.
    for (std::size_t j = i + 1; j < tree_sum.size(); j += j & (~j + 1)) {
      tree_sum[j] += dh;
      tree_count[j] = static_cast<std::uint32_t>(static_cast<int>(tree_count[j]) + dc);
    }
  }
  void set_height(std::size_t i, float h) {
    const float old = heights[i];
    // NaN equals nothing, so an unmeasured item always passes on to the branch below.
    if (old == h) return;
    if (std::isnan(old)) {
      add(i, h, 1);
      ++measured;
      measured_sum += h;
    } else {
      // The item is counted already: only the difference goes into the sums.
      add(i, h - old, 0);
      measured_sum += h - old;
    }
    heights[i] = h;
  }
  void clear_height(std::size_t i) {
    if (std::isnan(heights[i])) return;
    add(i, -heights[i], -1);
    --measured;
    measured_sum -= heights[i];
    heights[i] = std::numeric_limits<float>::quiet_NaN();
  }
  float estimate() const {
    return measured == 0 ? kEstimatedItemHeight : measured_sum / static_cast<float>(measured);
  }
  float height(std::size_t i) const { return std::isnan(heights[i]) ? estimate() : heights[i]; }
  // The top of item i from the top of the content.
  float prefix(std::size_t i) const {
    // Walks down by lowest set bits: for i = 5 it adds nodes 5 and 4. If two of those five items
    // are measured, at 20 and 40 px, the result is 60 + 3 * 30 = 150.
    float sum = 0;
    std::uint32_t count = 0;
    for (std::size_t j = i; j > 0; j -= j & (~j + 1)) {
      sum += tree_sum[j];
      count += tree_count[j];
    }
    return sum + static_cast<float>(i - count) * estimate();
  }
  ListOffset at_pixel(float y) const {
    const std::size_t n = heights.size();
    if (n == 0 || y <= 0) return {};
    // Finds the first item whose bottom lies below y. With nothing measured, y = 50 gives item 2
    // (48 to 72 px) and 2 px within. Past the content it yields the last item with a distance
    // beyond its height, which prepaint pulls back.
    std::size_t lo = 0, hi = n;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (prefix(mid + 1) > y) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    const std::size_t item = std::min(lo, n - 1);
    return {item, std::max(0.0f, y - prefix(item))};
  }
};

ListState::ListState(std::size_t count) : inner_(std::make_shared<Inner>()) {
  inner_->resize(count);
}

std::size_t ListState::count() const { return inner_->heights.size(); }

void ListState::reset(std::size_t count) {
  inner_->resize(count);
  inner_->offset = {};
  inner_->pending = 0;
  inner_->to_item.reset();
}

void ListState::splice(std::size_t begin, std::size_t end, std::size_t inserted) {
  Inner& s = *inner_;
  const std::size_t n = s.heights.size();
  end = std::min(end, n);
  begin = std::min(begin, end);
  // Taken out first because resize overwrites s.heights; the surviving heights are then fed back
  // to rebuild both trees.
  std::vector<float> heights = std::move(s.heights);
  heights.erase(heights.begin() + static_cast<std::ptrdiff_t>(begin),
                heights.begin() + static_cast<std::ptrdiff_t>(end));
  heights.insert(heights.begin() + static_cast<std::ptrdiff_t>(begin), inserted,
                 std::numeric_limits<float>::quiet_NaN());
  s.resize(heights.size());
  for (std::size_t i = 0; i < heights.size(); ++i) {
    if (!std::isnan(heights[i])) s.set_height(i, heights[i]);
  }
  // An offset at item 50 after replacing [10, 12) by five items becomes 50 - 2 + 5 = 53. An
  // insertion right at the offset's item also shifts it, so the new items land above the view.
  if (s.offset.item >= end) {
    s.offset.item = s.offset.item - (end - begin) + inserted;
  } else if (s.offset.item >= begin) {
    s.offset = {begin, 0};
  }
}

void ListState::remeasure(std::size_t index) {
  if (index < inner_->heights.size()) inner_->clear_height(index);
}

ListOffset ListState::offset() const { return inner_->offset; }
void ListState::scroll_to(ListOffset offset) {
  // Not checked here: prepaint clamps an item past the end and a distance that leaves the view
  // short.
  inner_->offset = offset;
  inner_->pending = 0;
}
void ListState::scroll_to_item(std::size_t index) { inner_->to_item = index; }

bool ListState::scroll_by(float dy) {
  Inner& s = *inner_;
  // A NaN or infinity added to `pending` would spoil the whole sum, so it is refused here.
  if (dy == 0 || !std::isfinite(dy) || s.heights.empty()) return false;
  if (dy > 0 && s.offset == ListOffset{} && s.pending <= 0) return false;
  if (dy < 0 && s.at_end && s.pending >= 0) return false;
  s.pending += dy;
  return true;
}

Bounds ListState::bounds() const { return inner_->bounds; }
std::pair<std::size_t, std::size_t> ListState::visible_range() const {
  return {inner_->begin, inner_->end};
}
std::optional<Bounds> ListState::item_bounds(std::size_t index) const {
  for (const auto& [i, b] : inner_->visible) {
    if (i == index) return b;
  }
  return std::nullopt;
}
float ListState::overflow() const {
  return std::max(0.0f, inner_->total - inner_->bounds.size.height);
}
bool ListState::at_top() const { return inner_->offset == ListOffset{}; }
bool ListState::at_end() const { return inner_->at_end; }
std::optional<float> ListState::measured_height(std::size_t index) const {
  if (index >= inner_->heights.size() || std::isnan(inner_->heights[index])) return std::nullopt;
  return inner_->heights[index];
}
const ScrollHandle& ListState::scroll_handle() const { return inner_->handle; }

namespace detail {

// A known size wins, then a definite available one; otherwise the height is the content's total
// from the last frame, which is 0 before the first.
Size ListElement::measure(void* p, const MeasureRequest& r) {
  auto* self = static_cast<ListElement*>(p);
  const float w = !std::isnan(r.known_width)        ? r.known_width
                  : r.available_width.is_definite() ? r.available_width.value
                                                    : 0.0f;
  const float h = !std::isnan(r.known_height)        ? r.known_height
                  : r.available_height.is_definite() ? r.available_height.value
                                                     : self->state.inner().total;
  return {w, h};
}

LayoutId ListElement::request_layout(Window& window, App&) {
  // measure casts this raw pointer back, so the element must live until layout is done.
  layout_id = window.request_measured_layout(style, &ListElement::measure, this);
  return layout_id;
}

ListElement::Built& ListElement::build(std::size_t index, Window& window, App& app) {
  std::vector<Built>& built = state.inner().built;
  // An item is rendered at most once per frame, however many steps of prepaint ask for it. The
  // returned reference points into this vector, and building another item may invalidate it.
  for (Built& b : built) {
    if (b.index == index) return b;
  }
  Element* e = render(index, window, app).get();
  if (e == nullptr) e = empty().get();
  const LayoutId root = e->request_layout(window, app);
  // Needs width_ to be set already: the item gets the list's width and as much height as it wants.
  const float h =
      window.layout_engine()
          .measure(root, AvailableSpace::definite(width_), AvailableSpace::max_content())
          .height;
  state.inner().set_height(index, h);
  built.push_back({index, e, root, h});
  return built.back();
}

void ListElement::prepaint(Window& window, App& app) {
  if (style.display == Display::None) return;
  ListState::Inner& s = state.inner();
  window.push_id(id);
  bounds_ = window.layout_bounds(layout_id);
  hitbox_ = window.insert_hitbox(bounds_, false);
  width_ = bounds_.size.width;
  const float view = bounds_.size.height;
  if (width_ != s.width) {
    // Heights depend on the width: measure again as items are built.
    s.resize(s.heights.size());
    s.width = width_;
  }
  // These point at elements of the previous frame, so they go before anything is built.
  s.built.clear();
  s.placed.clear();
  const std::size_t n = s.heights.size();
  // A scrollbar moved the pixel handle.
  if (s.handle.offset().y != s.written) s.offset = s.at_pixel(-s.handle.offset().y);
  if (n == 0) {
    s.offset = {};
  } else if (s.offset.item >= n) {
    // The list shrank below the offset: start at the last item and let the pull-back below fill
    // the view.
    s.offset = {n - 1, 0};
  }
  if (s.to_item && *s.to_item < n) {
    const std::size_t t = *s.to_item;
    // Above the view or cut off at its top: align its top. An item already fully in view falls
    // through both cases and moves nothing.
    if (t < s.offset.item || (t == s.offset.item && s.offset.within > 0)) {
      s.offset = {t, 0};
    } else {
      // Its bottom from the view's top, through the heights known (estimates between).
      const float top = s.prefix(t) - s.prefix(s.offset.item) - s.offset.within;
      const float h = build(t, window, app).height;
      if (top + h > view) {
        // Its bottom at the view's bottom: the items above it fill the rest.
        float filled = h;
        std::size_t k = t;
        while (filled < view && k > 0) {
          --k;
          filled += build(k, window, app).height;
        }
        // Seven items of 60 px fill 420 in a 400 px view, so the topmost is cut by 20. Still short
        // of the view means item 0 was reached, hence the top of the list.
        s.offset = filled < view ? ListOffset{} : ListOffset{k, filled - view};
      }
    }
  }
  // Dropped even when the index was out of range, so a request lasts for one layout.
  s.to_item.reset();
  if (s.pending != 0 && n > 0) {
    // Over the real heights of the items it passes, so none jumps when first measured.
    s.offset.within -= s.pending;
    s.pending = 0;
    // Upwards: from {50, 5} a move of 10 gives -5, and with item 49 at 300 px the offset becomes
    // {49, 295}.
    while (s.offset.within < 0 && s.offset.item > 0) {
      --s.offset.item;
      s.offset.within += build(s.offset.item, window, app).height;
    }
    s.offset.within = std::max(0.0f, s.offset.within);
    // Downwards: 45 px from the top over items of 20 and 30 px ends at {1, 25}. The last item is
    // never passed, so the distance may exceed its height here.
    while (s.offset.item + 1 < n && s.offset.within >= build(s.offset.item, window, app).height) {
      s.offset.within -= build(s.offset.item, window, app).height;
      ++s.offset.item;
    }
  }

  std::vector<std::pair<std::size_t, float>>& rows = s.rows;
  // Lists the rows from the offset until the view is full and returns the bottom of the last one.
  auto place = [&] {
    rows.clear();
    float y = -s.offset.within;
    for (std::size_t i = s.offset.item; i < n && y < view; ++i) {
      rows.emplace_back(i, y);
      y += build(i, window, app).height;
    }
    return y;
  };
  float bottom = place();
  if (bottom < view && !(s.offset == ListOffset{})) {
    // Past the end: pull the view back so that the last item ends at the bottom.
    float missing = view - bottom;
    while (missing > 0) {
      // With 30 px missing and 10 within, the 10 go first; the item above, 50 px high, then enters
      // with within = 50 and gives up the other 20, leaving 30.
      if (s.offset.within > 0) {
        const float take = std::min(s.offset.within, missing);
        s.offset.within -= take;
        missing -= take;
      } else if (s.offset.item > 0) {
        --s.offset.item;
        s.offset.within = build(s.offset.item, window, app).height;
      } else {
        break;
      }
    }
    // The offset changed, so the rows are listed again; items built before are reused.
    bottom = place();
  }
  // Half a pixel of slack absorbs rounding in the summed heights.
  s.at_end = rows.empty() || (rows.back().first + 1 == n && bottom <= view + 0.5f);
  s.begin = rows.empty() ? 0 : rows.front().first;
  s.end = rows.empty() ? 0 : rows.back().first + 1;
  s.visible.clear();

  window.push_content_mask(bounds_);
  const Point base = window.element_offset();
  for (const auto& [index, y] : rows) {
    Built& b = build(index, window, app);
    // Fixes the item's layout at its measured size before its prepaint runs.
    window.layout_engine().compute_at(b.layout, {width_, b.height});
    const Point at{bounds_.left() - base.x, bounds_.top() - base.y + y};
    // Relative to the surrounding element offset, since paint pushes it again under the same one;
    // `visible` leaves that offset in.
    s.placed.emplace_back(b.element, at);
    s.visible.emplace_back(index, Bounds{{bounds_.left(), bounds_.top() + y}, {width_, b.height}});
    window.push_element_offset(at);
    b.element->prepaint(window, app);
    window.pop_element_offset();
  }
  window.pop_content_mask();

  s.bounds = bounds_;
  // Taken after all building, so this frame's new heights count.
  s.total = n == 0 ? 0 : s.prefix(n);
  const float top = n == 0 ? 0 : s.prefix(s.offset.item) + s.offset.within;
  ScrollHandle::State& hs = s.handle.state();
  hs.bounds = bounds_;
  hs.max_offset = {0, std::max(0.0f, s.total - view)};
  // Handle offsets are negative downwards: {0, 5} becomes -5.
  hs.offset = {0, -std::min(top, hs.max_offset.height)};
  // Better estimates can shift the pixel offset while the rows stand still; recording it keeps the
  // next frame from taking that for a scrollbar move.
  s.written = hs.offset.y;
  window.pop_id();
}

void ListElement::paint(Window& window, App& app) {
  if (style.display == Display::None) return;
  window.push_id(id);
  window.begin_inspect(id, bounds_, Role::List, {});
  window.push_content_mask(bounds_);
  for (const auto& [element, at] : state.inner().placed) {
    window.push_element_offset(at);
    element->paint(window, app);
    window.pop_element_offset();
  }
  window.pop_content_mask();
  const HitboxId hb = hitbox_;
  // Captures a copy that shares Inner rather than `this`, so the handler does not depend on the
  // element.
  const ListState st = state;
  window.on_mouse_event<ScrollWheelEvent>(
      [hb, st](const ScrollWheelEvent& e, DispatchPhase p, Window& w, App&) {
        if (p != DispatchPhase::Bubble || !w.is_hovered(hb)) return;
        ListState s = st;
        // A wheel step the list cannot use is left to propagate to whatever scrolls around it.
        // Deltas in lines are turned into pixels first: 2 lines of 20 px make 40.
        if (s.scroll_by(e.delta.y * (e.in_lines ? w.line_height() : 1.0f))) {
          w.stop_propagation();
          w.refresh();
        }
      });
  window.end_inspect();
  window.pop_id();
}

}  // namespace detail

}  // namespace marvek::ui::kit
