#pragma once

// A UI executor driven by a thread of its own, as a platform's event loop would be: posts in
// order, timers on the real clock. For tests that cross between real threads.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "ui/executor.hpp"

namespace marvek::ui::test {

class ThreadExecutor final : public Executor {
 public:
  ThreadExecutor() : thread_([this] { run(); }) {}
  ~ThreadExecutor() override {
    // Unfinished detached tasks go while the loop still runs their clean-up posts.
    stop();
  }

  void post(Runnable work) override {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(work));
    changed_.notify_one();
  }
  void post_at(Instant deadline, Runnable work) override {
    std::lock_guard lock(mutex_);
    timers_.emplace(deadline, std::move(work));
    changed_.notify_one();
  }
  Instant now() const override { return Clock::now(); }

  // Runs f on the loop's thread and waits for it.
  template <class F>
  void run_on(F f) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    post([&] {
      f();
      std::lock_guard lock(m);
      done = true;
      cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }

  void stop() {
    if (!thread_.joinable()) return;
    run_on([this] { drop_detached_tasks(); });
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_one();
    }
    thread_.join();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!ready_.empty()) {
        Runnable work = std::move(ready_.front());
        ready_.pop_front();
        lock.unlock();
        work();
        lock.lock();
        continue;
      }
      if (stopping_) return;
      if (!timers_.empty() && timers_.begin()->first <= Clock::now()) {
        auto node = timers_.extract(timers_.begin());
        lock.unlock();
        node.mapped()();
        lock.lock();
        continue;
      }
      if (timers_.empty()) {
        changed_.wait(lock);
      } else {
        changed_.wait_until(lock, timers_.begin()->first);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Runnable> ready_;
  std::multimap<Instant, Runnable> timers_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace marvek::ui::test
