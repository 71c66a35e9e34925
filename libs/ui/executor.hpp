#pragma once

// The UI executor: runs callbacks and coroutine tasks on the UI thread, with timers on a
// monotonic clock. The platform backend implements it over its event loop; ManualExecutor runs
// work only when asked, against a clock that moves only when told, so tests decide time.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <unordered_map>
#include <vector>

namespace marvek::ui {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Duration = Clock::duration;

namespace detail {
class TaskRoot;
}

class Executor {
 public:
  using Runnable = std::function<void()>;

  virtual ~Executor() = default;

  // Both may be called from any thread; the work runs on the UI thread, posts in FIFO order and
  // timers in deadline order (FIFO among equal deadlines).
  virtual void post(Runnable work) = 0;
  virtual void post_at(Instant deadline, Runnable work) = 0;
  virtual Instant now() const = 0;

  void post_after(Duration delay, Runnable work) { post_at(now() + delay, std::move(work)); }

  // Keeps a detached task alive until it finishes (UI thread only).
  void adopt(std::shared_ptr<detail::TaskRoot> task);
  void release(detail::TaskRoot* task);

 protected:
  // Destroys the frames of detached tasks that never finished; derived executors call it
  // first in their destructor, while posting still works.
  void drop_detached_tasks();

 private:
  std::unordered_map<detail::TaskRoot*, std::shared_ptr<detail::TaskRoot>> detached_;
};

class ManualExecutor final : public Executor {
 public:
  explicit ManualExecutor(Instant start = Instant{} + std::chrono::hours(1));
  ~ManualExecutor() override;

  void post(Runnable work) override;
  void post_at(Instant deadline, Runnable work) override;
  Instant now() const override;

  // Runs posted work and timers that are due until nothing is ready; returns how much ran.
  std::size_t run_until_parked();
  // Moves the clock forward by `delay`, stopping at each timer deadline on the way to run it and
  // everything it causes.
  void advance_clock(Duration delay);
  bool has_ready_work() const;
  std::size_t pending_timers() const;

 private:
  struct Timer {
    Instant deadline;
    std::uint64_t sequence;
    Runnable work;
  };
  struct Later {
    bool operator()(const Timer& a, const Timer& b) const {
      return a.deadline != b.deadline ? a.deadline > b.deadline : a.sequence > b.sequence;
    }
  };

  mutable std::mutex mutex_;
  std::deque<Runnable> ready_;
  std::priority_queue<Timer, std::vector<Timer>, Later> timers_;
  Instant now_;
  std::uint64_t sequence_ = 0;
};

}  // namespace marvek::ui
