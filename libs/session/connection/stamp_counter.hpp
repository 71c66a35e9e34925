#pragma once

// The process-wide counter that stamps user and channel records and draws account-lookup
// barriers: one atomic shared by the connections of every server.

#include <cstdint>

namespace marvek::session::connection {

// The next value, never 0; unique across every connection of the process.
std::uint64_t next_stamp() noexcept;

}  // namespace marvek::session::connection
