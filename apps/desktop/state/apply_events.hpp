#pragma once

// The application of one batch of the client runtime's events to the Desktop, inside the one
// entity update of the client event loop: timed state expired once, each event through the
// client model or applied as a Desktop report, then the derived state brought up to date once.

#include <cstdint>
#include <vector>

#include "client/native/records.hpp"
#include "state/desktop.hpp"
#include "state/outcomes.hpp"

namespace marvek::desktop::state {

void apply_client_events(Desktop& desktop, std::vector<client::native::ClientEvent>&& batch,
                         ui::Context<Desktop>& cx);

// What one runtime event means for the Desktop: the model update it carries, else nothing (the
// runtime carries no identity, trust or session report for the Desktop yet).
EventOutcome event_outcome(client::native::ClientEvent&& event);

// Milliseconds since the process's first use of the monotonic clock (0 before it, saturating).
std::uint64_t monotonic_ms(std::chrono::steady_clock::time_point now);

// The key of a live connection's user in the Desktop's per-session choices.
std::uint64_t session_user_key(const client::client::ServerEntry& entry, std::uint32_t session);

inline constexpr std::string_view kNotChannelOwner =
    "Someone else made this channel. Its type stays as it is.";

}  // namespace marvek::desktop::state
