/*
 * Counts the handles of each focus id in a shared map and keeps the id's tab settings there.
 * Constructing or copying a handle raises the count, moving passes it on, and release lowers it
 * and erases the slot at zero. Questions about the current focus go to the window, which is asked
 * by id.
 */
#include "ui/focus.hpp"

#include "ui/window.hpp"

namespace marvek::ui {

FocusHandle::FocusHandle(std::shared_ptr<detail::FocusMap> map) : map_(std::move(map)) {
  // Ids start at 1 and only count up, so 0 can mean an empty handle.
  id_ = map_->next++;
  map_->slots[id_].handles = 1;
}

FocusHandle::FocusHandle(const FocusHandle& o) : map_(o.map_), id_(o.id_) {
  if (map_) ++map_->slots[id_].handles;
}

FocusHandle& FocusHandle::operator=(const FocusHandle& o) {
  if (this != &o) {
    // The copy takes its count before the move assignment releases the old id.
    FocusHandle copy(o);
    *this = std::move(copy);
  }
  return *this;
}

// The count travels with the id; the source is left without a map, so its destructor changes
// nothing.
FocusHandle::FocusHandle(FocusHandle&& o) noexcept
    : map_(std::move(o.map_)), id_(std::exchange(o.id_, 0)) {}

FocusHandle& FocusHandle::operator=(FocusHandle&& o) noexcept {
  if (this != &o) {
    release();
    map_ = std::move(o.map_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

FocusHandle::~FocusHandle() { release(); }

void FocusHandle::release() {
  if (!map_) return;
  auto it = map_->slots.find(id_);
  if (it != map_->slots.end() && --it->second.handles == 0) map_->slots.erase(it);
  map_.reset();
  id_ = 0;
}

FocusHandle& FocusHandle::tab_index(std::int32_t index) {
  if (map_) map_->slots[id_].tab_index = index;
  return *this;
}

FocusHandle& FocusHandle::tab_stop(bool stop) {
  if (map_) map_->slots[id_].tab_stop = stop;
  return *this;
}

std::int32_t FocusHandle::get_tab_index() const {
  if (!map_) return 0;
  auto it = map_->slots.find(id_);
  return it == map_->slots.end() ? 0 : it->second.tab_index;
}

bool FocusHandle::is_tab_stop() const {
  if (!map_) return false;
  auto it = map_->slots.find(id_);
  return it != map_->slots.end() && it->second.tab_stop;
}

bool FocusHandle::is_focused(const Window& window) const {
  return valid() && window.focused() == id_;
}

bool FocusHandle::contains_focused(const Window& window) const {
  const auto focused = window.focused();
  // With nothing focused, the test stops before the dereference.
  return valid() && focused && window.focus_contains(id_, *focused);
}

void FocusHandle::focus(Window& window) const {
  if (valid()) window.focus(*this);
}

}  // namespace marvek::ui
