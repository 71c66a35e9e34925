#include "session/connection/stamp_counter.hpp"

#include <atomic>

namespace marvek::session::connection {

namespace {
std::atomic<std::uint64_t> counter{1};
}  // namespace

std::uint64_t next_stamp() noexcept { return counter.fetch_add(1, std::memory_order_relaxed); }

}  // namespace marvek::session::connection
