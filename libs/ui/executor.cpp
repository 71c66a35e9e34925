/*
 * Keeps detached tasks alive in a map and steps a manual executor through posted work and timers.
 * Work enters a FIFO queue or a deadline heap, both guarded by one mutex. run_until_parked moves
 * due timers into the queue and drains it, and advance_clock carries the clock from deadline to
 * deadline, draining at each stop.
 */
#include "ui/executor.hpp"

#include "ui/task.hpp"

namespace marvek::ui {

void Executor::adopt(std::shared_ptr<detail::TaskRoot> task) {
  detail::TaskRoot* key = task.get();
  detached_.emplace(key, std::move(task));
}

void Executor::release(detail::TaskRoot* task) { detached_.erase(task); }

void Executor::drop_detached_tasks() {
  // Frames may own further tasks; take the map apart first so their release finds nothing.
  auto tasks = std::move(detached_);
  // A moved-from map has unspecified contents, so it is emptied before the tasks are destroyed
  // below.
  detached_.clear();
  tasks.clear();
}

ManualExecutor::ManualExecutor(Instant start) : now_(start) {}

ManualExecutor::~ManualExecutor() {
  drop_detached_tasks();
  std::lock_guard lock(mutex_);
  ready_.clear();
  while (!timers_.empty()) timers_.pop();
}

void ManualExecutor::post(Runnable work) {
  std::lock_guard lock(mutex_);
  ready_.push_back(std::move(work));
}

void ManualExecutor::post_at(Instant deadline, Runnable work) {
  std::lock_guard lock(mutex_);
  // The sequence number breaks ties, so timers with equal deadlines run in the order they were
  // posted.
  timers_.push({deadline, sequence_++, std::move(work)});
}

Instant ManualExecutor::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::size_t ManualExecutor::run_until_parked() {
  std::size_t ran = 0;
  while (true) {
    Runnable work;
    {
      std::lock_guard lock(mutex_);
      while (!timers_.empty() && timers_.top().deadline <= now_) {
        // A due timer joins the ready queue behind what is already there.
        ready_.push_back(std::move(const_cast<Timer&>(timers_.top()).work));
        timers_.pop();
      }
      if (ready_.empty()) break;
      work = std::move(ready_.front());
      ready_.pop_front();
    }
    // Runs without the mutex, because the work may itself post or read the clock and std::mutex is
    // not recursive.
    work();
    ++ran;
  }
  return ran;
}

void ManualExecutor::advance_clock(Duration delay) {
  Instant target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + delay;
  }
  while (true) {
    run_until_parked();
    std::lock_guard lock(mutex_);
    if (timers_.empty() || timers_.top().deadline > target) break;
    // With timers at 10 and 20, advancing from 0 by 25 stops at 10 and 20 and ends at 25, so each
    // callback reads its own deadline from now().
    now_ = std::max(now_, timers_.top().deadline);
  }
  {
    std::lock_guard lock(mutex_);
    now_ = std::max(now_, target);
  }
  run_until_parked();
}

bool ManualExecutor::has_ready_work() const {
  std::lock_guard lock(mutex_);
  return !ready_.empty() || (!timers_.empty() && timers_.top().deadline <= now_);
}

std::size_t ManualExecutor::pending_timers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

}  // namespace marvek::ui
