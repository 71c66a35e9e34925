#pragma once

// The UI executor over Qt's event loop. Posts and timers may come from any thread; the work runs
// on the thread that made the executor (the GUI thread), posts in FIFO order and timers in
// deadline order. One queued wake-up drains everything ready, and one precise timer is armed for
// the earliest deadline, so an idle loop does no work.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <queue>
#include <vector>

#include "base/clock.hpp"
#include "ui/executor.hpp"

class QObject;
class QTimer;

namespace marvek::ui_qt {

class QtExecutor final : public ui::Executor {
 public:
  QtExecutor();
  ~QtExecutor() override;
  QtExecutor(const QtExecutor&) = delete;
  QtExecutor& operator=(const QtExecutor&) = delete;

  void post(Runnable work) override;
  void post_at(ui::Instant deadline, Runnable work) override;
  ui::Instant now() const override { return clock::steady_now(); }

  std::size_t pending_timers() const;

 private:
  struct Timer {
    ui::Instant deadline;
    std::uint64_t sequence;
    Runnable work;
  };
  struct Later {
    bool operator()(const Timer& a, const Timer& b) const {
      return a.deadline != b.deadline ? a.deadline > b.deadline : a.sequence > b.sequence;
    }
  };

  void wake();
  void drain();
  void arm();

  std::unique_ptr<QObject> context_;
  QTimer* timer_ = nullptr;  // owned by context_
  mutable std::mutex mutex_;
  std::deque<Runnable> ready_;
  std::priority_queue<Timer, std::vector<Timer>, Later> timers_;
  std::uint64_t sequence_ = 0;
  bool wake_pending_ = false;
  bool closed_ = false;
};

}  // namespace marvek::ui_qt
