#pragma once

// The identity views outside the settings window: the alarm dialog's body and a person's
// identity panel, which place the "kt-*" buttons of identity_handlers/. Both are drawn from the
// Desktop's trust records on every frame and keep nothing.

#include <cstddef>
#include <cstdint>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::identity {

// "Check this before you continue", the server's alarm text, the advice and "I understand"
// ("kt-alarm-acknowledge") for the saved server at `server_index`.
ui::AnyElement render_identity_alarm(const desktop::state::Desktop& desktop,
                                     std::size_t server_index, ui::Window& window,
                                     const ui::WeakEntity<desktop::state::Desktop>& weak);

// The "Identity" panel of the person with `session` on the saved server at `server_index`: the
// own line for oneself, a status line while nothing is known of the person, else the person's
// state, the safety number when known, "Remove verification", "Accept new identity" or "Mark as
// verified" (only with a safety number to compare) as it allows, and "Check again".
ui::AnyElement render_peer_identity(const desktop::state::Desktop& desktop,
                                    std::size_t server_index, std::uint32_t session, bool is_self,
                                    const desktop::state::ActionOrigin& origin, ui::Window& window,
                                    const ui::WeakEntity<desktop::state::Desktop>& weak);

}  // namespace marvek::identity
