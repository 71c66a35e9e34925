#pragma once

// Origins for tests that open a menu, prompt or dialog by hand: captured from the Desktop's
// entry of that server id as it is now, as the opener would.

#include <string>
#include <string_view>

#include "state/desktop.hpp"
#include "state/dialogs.hpp"

namespace marvek::desktop::testing {

// A server that is not listed gives an origin that names it and is never current.
inline state::ActionOrigin origin_for(const state::Desktop& desktop, std::string_view server_id,
                                      state::OriginTarget target = {}) {
  for (const client::client::ServerEntry& entry : desktop.client.servers) {
    if (entry.id == server_id) return state::capture_origin(entry, target);
  }
  state::ActionOrigin origin;
  origin.server_id = std::string(server_id);
  return origin;
}

}  // namespace marvek::desktop::testing
