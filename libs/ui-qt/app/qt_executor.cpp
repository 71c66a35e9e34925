#include "ui-qt/app/qt_executor.hpp"

#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace marvek::ui_qt {

QtExecutor::QtExecutor() : context_(std::make_unique<QObject>()) {
  timer_ = new QTimer(context_.get());
  timer_->setSingleShot(true);
  timer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer_, &QTimer::timeout, context_.get(), [this] { drain(); });
}

QtExecutor::~QtExecutor() {
  drop_detached_tasks();
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.clear();
    while (!timers_.empty()) timers_.pop();
  }
  // Deleting the context drops the queued wake-ups that name it.
  context_.reset();
}

void QtExecutor::post(Runnable work) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    ready_.push_back(std::move(work));
  }
  wake();
}

void QtExecutor::post_at(ui::Instant deadline, Runnable work) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    timers_.push({deadline, sequence_++, std::move(work)});
  }
  // Re-arming touches the QTimer, which belongs to the GUI thread: do it from the wake-up.
  wake();
}

std::size_t QtExecutor::pending_timers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

void QtExecutor::wake() {
  {
    std::lock_guard lock(mutex_);
    if (wake_pending_ || closed_) return;
    wake_pending_ = true;
  }
  QMetaObject::invokeMethod(
      context_.get(), [this] { drain(); }, Qt::QueuedConnection);
}

void QtExecutor::drain() {
  // What is ready now runs; work it posts waits for the next wake-up, so input and painting get
  // their turn between batches.
  std::deque<Runnable> batch;
  {
    std::lock_guard lock(mutex_);
    wake_pending_ = false;
    const ui::Instant t = clock::steady_now();
    while (!timers_.empty() && timers_.top().deadline <= t) {
      ready_.push_back(std::move(const_cast<Timer&>(timers_.top()).work));
      timers_.pop();
    }
    batch.swap(ready_);
  }
  for (Runnable& work : batch) work();
  arm();
}

void QtExecutor::arm() {
  ui::Instant next;
  {
    std::lock_guard lock(mutex_);
    if (timers_.empty()) {
      timer_->stop();
      return;
    }
    next = timers_.top().deadline;
  }
  const auto wait = next - clock::steady_now();
  // Round up so the deadline has passed when the timer fires.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  timer_->start(static_cast<int>(std::clamp<long long>(ms, 0, 1 << 30)));
}

}  // namespace marvek::ui_qt
