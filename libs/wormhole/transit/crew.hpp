#pragma once

// A few helper threads that run the independent steps of one batch side by side, the calling
// thread taking its share. A transit record's cipher pass depends only on its key and its own
// number, so sealing or opening a batch of records splits across cores.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace marvek::wormhole::transit {

class Crew {
 public:
  // Helpers the system refuses to start are simply missing: with none, `run` runs every step on
  // the calling thread.
  explicit Crew(std::size_t helpers);
  ~Crew();
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Runs step(i) for every i in [0, count), in any order and on any of the threads, and returns
  // once all have run.
  void run(std::size_t count, const std::function<void(std::size_t)>& step);

 private:
  void serve();

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  const std::function<void(std::size_t)>* step_ = nullptr;
  std::size_t count_ = 0;     // steps of the batch in hand
  std::size_t next_ = 0;      // the next step nobody took yet
  std::size_t finished_ = 0;  // steps that have run
  bool closing_ = false;
  std::vector<std::thread> helpers_;
};

}  // namespace marvek::wormhole::transit
