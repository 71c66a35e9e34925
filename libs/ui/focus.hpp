#pragma once

// Focus handles: a focus id shared by every element that tracks it, counted by its handles, with
// its tab index and tab-stop flag. The window keeps which id holds the keyboard focus.

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace marvek::ui {

class Window;

using FocusId = std::uint64_t;

namespace detail {

struct FocusMap {
  struct Slot {
    std::uint32_t handles = 0;
    std::int32_t tab_index = 0;
    bool tab_stop = false;
  };
  std::unordered_map<FocusId, Slot> slots;
  FocusId next = 1;
};

}  // namespace detail

class FocusHandle {
 public:
  FocusHandle() = default;
  explicit FocusHandle(std::shared_ptr<detail::FocusMap> map);
  FocusHandle(const FocusHandle& o);
  FocusHandle& operator=(const FocusHandle& o);
  FocusHandle(FocusHandle&& o) noexcept;
  FocusHandle& operator=(FocusHandle&& o) noexcept;
  ~FocusHandle();

  bool valid() const { return id_ != 0; }
  FocusId id() const { return id_; }

  // Both are properties of the focus id, seen by every handle of it.
  FocusHandle& tab_index(std::int32_t index);
  FocusHandle& tab_stop(bool stop);
  std::int32_t get_tab_index() const;
  bool is_tab_stop() const;

  bool is_focused(const Window& window) const;
  // The focused element is this one or lies inside it in the last drawn frame.
  bool contains_focused(const Window& window) const;
  void focus(Window& window) const;

  friend bool operator==(const FocusHandle& a, const FocusHandle& b) { return a.id_ == b.id_; }

 private:
  void release();
  std::shared_ptr<detail::FocusMap> map_;
  FocusId id_ = 0;
};

}  // namespace marvek::ui
