#pragma once

// A place for at most one running task whose handle cancels it when dropped (ui::Task,
// runtime::Task, RemoteTask): putting a new task in, or emptying the slot, cancels the one
// before at once.

#include <optional>
#include <utility>

namespace marvek::sync {

template <class TaskT>
class TaskSlot {
 public:
  TaskSlot() = default;
  TaskSlot(TaskSlot&&) noexcept = default;
  TaskSlot& operator=(TaskSlot&&) noexcept = default;

  // Cancels the task held, then holds `task`.
  void set(TaskT task) {
    task_.reset();
    task_.emplace(std::move(task));
  }
  TaskSlot& operator=(TaskT task) {
    set(std::move(task));
    return *this;
  }
  // Cancels the task held.
  void clear() { task_.reset(); }
  bool has_task() const { return task_.has_value(); }
  TaskT* get() { return task_ ? &*task_ : nullptr; }
  // Gives the task up without cancelling it.
  std::optional<TaskT> take() { return std::exchange(task_, std::nullopt); }

 private:
  std::optional<TaskT> task_;
};

}  // namespace marvek::sync
