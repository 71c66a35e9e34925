#pragma once

// The server's texts and pictures the content worker prepared for the views: the welcome text
// and the channel descriptions the timeline shows above a conversation, and the users' avatars.
// They arrive some time after they were asked for and are kept by the text or hash they were
// made from, so a view shows one only while it still matches what the server says now.

#include "client/native/records.hpp"
#include "state/desktop.hpp"

namespace marvek::desktop::state {

// Past this many decoded avatars of a server, those no present user shows are dropped.
inline constexpr std::size_t kKeptAvatars = 256;

// Takes a finished render of a welcome text or a channel description (client event 24, own
// target or description target) or a decoded avatar (client event 25) into the server's
// `ServerExtras`, while its text is still the server's current one; the event stays for the
// model. Returns whether the event was one of them.
bool take_server_render(Desktop& desktop, const client::native::ClientEvent& event);

// The rendered description of a channel conversation, when it renders the current description.
const RenderedText* shown_description(const Desktop& desktop,
                                      const client::client::ServerEntry& entry,
                                      const client::client::ConversationRecord& conversation);
// The rendered welcome text, when the server has one and it renders the current text.
const RenderedText* shown_welcome(const Desktop& desktop, const client::client::ServerEntry& entry);

}  // namespace marvek::desktop::state
