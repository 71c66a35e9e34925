#pragma once

// The explanation given when an action prepared under an earlier state can no longer go ahead.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session/connection/tables.hpp"

namespace marvek::session::connection {

// What an action was prepared under: the own session and its presence stamp, and the channels
// it covers with their stamps at that time.
struct CoveredChannel {
  std::uint32_t channel_id = 0;
  std::uint64_t stamp = 0;
};
struct ActionAuthority {
  std::uint32_t session = 0;
  std::uint64_t presence_stamp = 0;
  std::vector<CoveredChannel> channels;
};

// An action handed to the connection; without a kind nothing is reported back for it.
struct PreparedAction {
  std::uint64_t id = 0;
  std::uint32_t channel_id = 0;
  std::optional<std::uint8_t> kind;
};

struct StaleActionExplanation {
  std::uint64_t action_id = 0;
  std::uint8_t kind = 0;
  std::string text;
  friend bool operator==(const StaleActionExplanation&, const StaleActionExplanation&) = default;
};

// Why the action no longer goes ahead: the first of session, presence, channel and permission
// that changed since it was prepared.
std::optional<StaleActionExplanation> explain_stale_action(const ConnectionTables& tables,
                                                           const ActionAuthority& authority,
                                                           const PreparedAction& action,
                                                           const PermissionRequest& request);

}  // namespace marvek::session::connection
