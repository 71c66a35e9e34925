/*
 * Applies the update rule to a server's policy, comparing it with kOwnVersion at either a given
 * time or the clock's wall time.
 */
#include "session/connection/update_status.hpp"

#include "base/clock.hpp"

namespace marvek::session::connection {

policy::ClientUpdateStatus policy_update_status(const proto::Policy& policy, std::int64_t now_ms) {
  // The rule takes whole seconds, so the division drops the rest: 1'999'999'999'999 ms becomes
  // 1'999'999'999 s.
  return policy::client_update_status(policy, policy::parse_semantic_version(kOwnVersion),
                                      now_ms / 1000);
}

std::optional<policy::ClientUpdateStatus> policy_status_now(
    const std::optional<proto::Policy>& policy, const runtime::Clock& clock) {
  if (!policy) return std::nullopt;
  return policy_update_status(*policy, ::marvek::clock::unix_ms(clock.wall_now()));
}

}  // namespace marvek::session::connection
