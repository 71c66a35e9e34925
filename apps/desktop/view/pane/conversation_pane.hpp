#pragma once

// The pane of one conversation: the controls column (header and body), the timeline area with
// the items of the virtual range, and the composer. The content host builds it for the
// resolved selection on every render.

#include <cstddef>
#include <string>

#include "state/desktop.hpp"
#include "ui/element.hpp"
#include "ui/window.hpp"
#include "view/root/root_state.hpp"

namespace marvek::desktop::view {

// The conversation's state for its header: private, connecting, offline, text only, the voice
// status when the own user sits in the channel, else "Not joined". `in_channel` receives whether
// the own user sits in the conversation's channel.
std::string conversation_state_label(const client::client::ServerEntry& server,
                                     const client::client::ConversationRecord& conversation,
                                     bool* in_channel = nullptr);

// Both indices designate an existing server and conversation.
ui::AnyElement conversation_pane(state::Desktop& desktop, std::size_t server_index,
                                 std::size_t conversation_index, const LayoutRecord& layout,
                                 ui::Window& window, ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::view
