/*
 * Reads the wall clock and hands it on as Unix milliseconds.
 */
#include "core/time.hpp"

#include "base/clock.hpp"

namespace marvek::core::time {

std::int64_t now_unix_ms() { return clock::unix_ms(clock::wall_now()); }

}  // namespace marvek::core::time
