#pragma once

// The permissions editor's commands to its server: its loads, saves and verifications, its
// account lookups and the queries of its parent and subchannel check. Each goes out only while
// the editor of its generation is open, live and its origin current, and inside an action scope
// of that connection, so that the connection drops it once the own user or the channel it names
// is no longer the one the editor was opened for (a session that replaced them after a
// reconnection, say).

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "session/connection/commands.hpp"
#include "state/desktop.hpp"

namespace marvek::acl_editor {

namespace state = desktop::state;

inline constexpr std::string_view kLogTarget = "marvek::acl_editor";
inline constexpr std::string_view kEditorClosed = "This editor is no longer open.";
inline constexpr std::string_view kOriginChanged =
    "The original connection or channel changed. Reopen its editor.";

// Sends one command for the editor of `generation`; the error is the text to show.
Result<void, std::string> send_query(state::Desktop& desktop, std::uint64_t generation,
                                     session::connection::SessionCommand command);

// Asks for the ACL of `channel` under query number `query` through send_query, with a debug
// event naming the three.
Result<void, std::string> enqueue_query(state::Desktop& desktop, std::uint64_t generation,
                                        std::uint32_t channel, std::uint64_t query);

}  // namespace marvek::acl_editor
