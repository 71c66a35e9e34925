/*
 * Spreads the calls work(0) to work(count - 1) over a fixed set of threads and the calling thread.
 * parallel_for puts one shared Batch on the pool's queue once per helper, then claims indices from
 * it itself, so a batch gets done even while the workers are busy elsewhere. Threads on the same
 * batch coordinate through its atomics; the queue and the worker state are guarded by the pool's
 * mutex.
 */
#include "mls/group/pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace marvek::mls {

namespace {

// One batch of indices shared by the caller and the workers.
struct Batch {
  const std::function<void(std::size_t)>* work = nullptr;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::mutex mutex;
  std::condition_variable finished;

  void run() {
    // Each fetch_add hands out a different index, so no item runs twice. A helper that arrives
    // late gets an index at or above count and leaves without touching work, which may be gone by
    // then.
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      (*work)(i);
      if (done.fetch_add(1) + 1 == count) {
        // Taking the mutex keeps this wake-up from falling between the waiter's check of done and
        // its going to sleep, where it would be lost.
        const std::lock_guard lock(mutex);
        finished.notify_all();
      }
    }
  }
};

class Pool {
 public:
  bool start(unsigned threads) {
    std::unique_lock lock(mutex_);
    if (!workers_.empty()) return false;
    try {
      for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { loop(); });
    } catch (const std::system_error&) {
      stopping_ = true;
      // Threads already created need mutex_ to enter loop(), so joining them with it held would
      // deadlock.
      lock.unlock();
      wake_.notify_all();
      for (auto& t : workers_) t.join();
      lock.lock();
      workers_.clear();
      stopping_ = false;
      return false;
    }
    started_.wait(lock, [&] { return running_ == workers_.size(); });
    threads_ = threads;
    return true;
  }

  unsigned threads() const { return threads_.load(); }

  void submit(const std::shared_ptr<Batch>& batch, unsigned helpers) {
    {
      const std::lock_guard lock(mutex_);
      for (unsigned i = 0; i < helpers; ++i) queue_.push_back(batch);
    }
    wake_.notify_all();
  }

  ~Pool() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    ++running_;
    started_.notify_all();
    while (true) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      auto batch = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      batch->run();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable started_;
  std::vector<std::thread> workers_;
  std::deque<std::shared_ptr<Batch>> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::atomic<unsigned> threads_{0};
};

Pool& pool() {
  static Pool instance;
  return instance;
}

}  // namespace

void configure_tree_pool(unsigned threads) { pool().start(threads == 0 ? 1 : threads); }

unsigned tree_pool_threads() { return pool().threads(); }

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& work) {
  const unsigned threads = tree_pool_threads();
  if (count <= 1 || threads == 0) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  auto batch = std::make_shared<Batch>();
  batch->work = &work;
  batch->count = count;
  // The caller takes a share too: 3 items on 5 workers queue 2 helpers, not 5.
  pool().submit(batch, static_cast<unsigned>(std::min<std::size_t>(threads, count - 1)));
  batch->run();
  std::unique_lock lock(batch->mutex);
  batch->finished.wait(lock, [&] { return batch->done.load() == count; });
}

}  // namespace marvek::mls
