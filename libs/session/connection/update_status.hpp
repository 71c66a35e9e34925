#pragma once

// The client update rule as the connection applies it to a server's policy.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/runtime.hpp"
#include "session/policy/update_rule.hpp"
#include "session/proto/messages.hpp"

namespace marvek::session::connection {

// The program's version as the update rule compares it.
inline constexpr std::string_view kOwnVersion = "0.3.0";
// The update rule for the policy at a wall-clock time in milliseconds since 1970.
policy::ClientUpdateStatus policy_update_status(const proto::Policy& policy, std::int64_t now_ms);
// The update rule at the clock's wall time; none without a policy.
std::optional<policy::ClientUpdateStatus> policy_status_now(
    const std::optional<proto::Policy>& policy, const runtime::Clock& clock);

}  // namespace marvek::session::connection
