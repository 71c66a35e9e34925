#include "session/connection/stamp_counter.hpp"

#include <atomic>

namespace marvek::session::connection {

namespace {
std::atomic<std::uint64_t> counter{1};
}  // namespace

std::uint64_t next_stamp() noexcept {
  std::uint64_t stamp = counter.fetch_add(1, std::memory_order_relaxed);
  // Only after 2^64 draws could the counter wrap to 0; skip it so a stamp is never 0.
  if (stamp == 0) stamp = counter.fetch_add(1, std::memory_order_relaxed);
  return stamp;
}

}  // namespace marvek::session::connection
