#pragma once

#include <cstdint>

namespace marvek::core::time {

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
std::int64_t now_unix_ms();

}  // namespace marvek::core::time
