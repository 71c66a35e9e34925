#pragma once

// The client model's connection notices, drained in the order they were recorded: the
// saved-server list (marked for the deferred save, or written at once), the conversation to
// open, a login rejection, history status lines, timeline pages (the open conversation's scroll
// state and a revealed search hit), reconnect gaps as notices in the server's conversations,
// capabilities, desktop notifications and share links on the clipboard. Settled edits, search
// results, rendered texts and user textures need nothing here: an edit ends when its save is
// sent, and the others reach the Desktop as events of their own.

#include <cstdint>
#include <string_view>

#include "client/client/model.hpp"
#include "state/desktop.hpp"

namespace marvek::desktop::state {

// The largest picture the content worker makes for a user (the picture a notification shows);
// bigger ones are left out before they are decoded.
inline constexpr std::uint32_t kNotificationPictureEdge = 96;
// The web host of share links when neither the link nor the settings name one.
inline constexpr std::string_view kDefaultShareWebHost = "join.marvek.app";
inline constexpr std::string_view kLocalHistoryPrefix = "Local history";

// Takes the model's notices (new ones recorded meanwhile wait for the next drain) and applies
// each in order.
//
// How the share-link notice carries its link: `server_id`, the invite as the JSON of
// core::share::ShareInvite in `payload`, and the link's own web host in `text` (empty: none).
// A desktop notification: `title` the summary, `text` the body, `items[0]` the tag, and the
// picture as RGBA bytes in `payload` with its width in `first` and height in `second`.
// A timeline page: the server and conversation, the history request it answered in `first`
// (0 the newest page, 1 older, 2 newer, 3 or more around a message or replacing the rows) and
// whether it was taken in `applied`. A reconnect gap: the server, and the ends of the gap in
// `first` and `second` (Unix milliseconds).
//
// After the notices, a connection that ended on the security-downgrade alarm hands its sentence
// (the entry's `closing_message`) to the server's downgrade notice.
void drain_connection_notices(Desktop& desktop, ui::Context<Desktop>& cx);

// Evaluates the server's client-version policy (the one its Hello carried) against the
// program's version at `now_ms` (Unix milliseconds) into its `ClientUpdateState`: none without a
// policy; a dismissed recommendation is kept. Run whenever the server's capabilities change.
void evaluate_client_update(Desktop& desktop, std::string_view server_id, std::int64_t now_ms);

}  // namespace marvek::desktop::state
