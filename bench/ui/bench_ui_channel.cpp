// Items crossing from a producer thread to a consumer thread through the executor-neutral
// channel (parking on it when full or empty), against a bounded mutex-and-deque queue with two
// condition variables. The argument is the capacity. Both report the allocations per item
// once warm, which for the channel must be zero.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "../support/counting_allocator.hpp"
#include "base/sync/channel.hpp"

namespace {

using Item = std::uint64_t;
constexpr std::size_t kWarm = 4096;

void BM_Channel(benchmark::State& state) {
  const auto capacity = static_cast<std::size_t>(state.range(0));
  auto [tx, rx] = marvek::sync::channel<Item>(capacity);
  const std::size_t total = kWarm + static_cast<std::size_t>(state.max_iterations);
  std::thread producer([&tx = tx, total] {
    for (Item i = 0; i < total; ++i) (void)marvek::sync::send_blocking(tx, i);
  });
  for (std::size_t i = 0; i < kWarm; ++i) (void)marvek::sync::recv_blocking(rx);
  const std::size_t before = g_allocations.load();
  Item sum = 0;
  for (auto _ : state) sum += marvek::sync::recv_blocking(rx).value();
  const std::size_t allocations = g_allocations.load() - before;
  producer.join();
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_item"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

// The same protocol on std::deque under one mutex, bounded by `capacity`.
class MutexDeque {
 public:
  explicit MutexDeque(std::size_t capacity) : capacity_(capacity) {}
  void push(Item v) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return items_.size() < capacity_; });
    items_.push_back(v);
    not_empty_.notify_one();
  }
  Item pop() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return !items_.empty(); });
    const Item v = items_.front();
    items_.pop_front();
    not_full_.notify_one();
    return v;
  }

 private:
  std::mutex mutex_;
  std::condition_variable not_full_, not_empty_;
  std::deque<Item> items_;
  std::size_t capacity_;
};

void BM_MutexDeque_Baseline(benchmark::State& state) {
  MutexDeque queue(static_cast<std::size_t>(state.range(0)));
  const std::size_t total = kWarm + static_cast<std::size_t>(state.max_iterations);
  std::thread producer([&queue, total] {
    for (Item i = 0; i < total; ++i) queue.push(i);
  });
  for (std::size_t i = 0; i < kWarm; ++i) (void)queue.pop();
  const std::size_t before = g_allocations.load();
  Item sum = 0;
  for (auto _ : state) sum += queue.pop();
  const std::size_t allocations = g_allocations.load() - before;
  producer.join();
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_item"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_Channel)->Arg(512)->Arg(64)->UseRealTime();
BENCHMARK(BM_MutexDeque_Baseline)->Arg(512)->Arg(64)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
