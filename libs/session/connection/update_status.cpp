#include "session/connection/update_status.hpp"

#include <algorithm>
#include <chrono>

namespace marvek::session::connection {

policy::ClientUpdateStatus policy_update_status(const proto::Policy& policy, std::int64_t now_ms) {
  return policy::client_update_status(policy, policy::parse_semantic_version(kOwnVersion),
                                      now_ms / 1000);
}

std::optional<policy::ClientUpdateStatus> policy_status_now(
    const std::optional<proto::Policy>& policy) {
  if (!policy) return std::nullopt;
  // The system clock counts 64-bit nanoseconds, so whole milliseconds always fit; a clock set
  // before 1970 counts as 1970.
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  return policy_update_status(*policy, std::max<std::int64_t>(now_ms, 0));
}

}  // namespace marvek::session::connection
