#pragma once

// A scroll handle: the offset of a scrolling element, shared between the element that scrolls
// and whoever reads or moves it (a scrollbar, a view's state). Offsets are 0 at the start and
// negative further on; `max_offset` is how far the content can scroll, never negative.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>

#include "ui/geometry.hpp"

namespace marvek::ui {

class ScrollHandle {
 public:
  struct State {
    Point offset;
    Bounds bounds;    // the scrolling element in the last frame
    Size max_offset;  // from the last frame
    bool to_bottom = false;
    std::optional<std::size_t> to_item;
  };

  ScrollHandle() : state_(std::make_shared<State>()) {}

  Point offset() const { return state_->offset; }
  void set_offset(Point offset) { state_->offset = offset; }
  Bounds bounds() const { return state_->bounds; }
  Size max_offset() const { return state_->max_offset; }
  // Applied when the element next lays out.
  void scroll_to_bottom() { state_->to_bottom = true; }
  // Brings a row of a uniform list into view, moving as little as needed.
  void scroll_to_item(std::size_t index) { state_->to_item = index; }

  // Keeps the offset within what the content allows.
  void clamp() {
    state_->offset.x = std::clamp(state_->offset.x, -state_->max_offset.width, 0.0f);
    state_->offset.y = std::clamp(state_->offset.y, -state_->max_offset.height, 0.0f);
  }
  State& state() const { return *state_; }
  friend bool operator==(const ScrollHandle& a, const ScrollHandle& b) {
    return a.state_ == b.state_;
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace marvek::ui
