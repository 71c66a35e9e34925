#pragma once

// One queued ACL command with its size estimate. Kept apart from the pacing functions so that
// the connection state can hold the queue without seeing them.

#include <cstdint>

#include "session/connection/commands.hpp"

namespace marvek::session::connection {

struct AclQueueEntry {
  SessionCommand command;  // always Scoped, around QueryAcl, QueryAclTracked or SaveAcl
  std::uint64_t estimate = 0;
};

}  // namespace marvek::session::connection
