// The permissions editor's account lookups as its connection runs them. The connection runs
// one lookup at a time and refuses one while any ACL query of it is unanswered (and refuses ACL
// queries while a lookup runs), so a lookup asked for while the parent check's query or an
// earlier lookup is out waits here and goes out once that one is answered. The record lives
// beside the Desktop, one per editor generation.
#pragma once

#include <cstdint>
#include <optional>

#include "session/connection/commands.hpp"
#include "state/desktop.hpp"

namespace marvek::acl_editor {

namespace state = desktop::state;

struct LookupQueue {
  std::uint64_t editor = 0;  // the generation the record belongs to
  // Sent, and its answer not seen yet: the connection still runs it, whether or not the editor
  // still waits for it.
  std::optional<std::uint64_t> running;
  // The editor's pending lookup, not sent yet; it goes only while it is still the pending one.
  std::optional<session::connection::command::LookupAccount> waiting;
};

// Ends the editor's pending lookup: nothing waits for an answer or a time-out any more.
void end_pending_lookup(state::AclEditor& editor);

// The record of the editor of `generation`; one kept for another editor starts afresh.
LookupQueue& lookup_queue(std::uint64_t generation);

// Sends the editor's pending lookup `lookup` now, or keeps it for when the check's query and the
// running lookup are answered. A send that fails gives the pending lookup up, its error the
// editor's status.
void request_lookup(state::Desktop& desktop, std::uint64_t generation,
                    session::connection::command::LookupAccount lookup);
// Sends the lookup kept waiting once nothing it waits for is out; drops it when the editor no
// longer waits for it. Called when the check has taken its reply.
void send_waiting_lookup(state::Desktop& desktop, std::uint64_t generation);
// The server row's lookup answer carries `number`: when it answers the running lookup, that one
// is over and the waiting one may go.
void lookup_answered(state::Desktop& desktop, std::uint64_t generation, std::uint64_t number);
// Whether the connection runs a lookup of this editor (ACL queries would be refused meanwhile).
bool lookup_running(std::uint64_t generation);

}  // namespace marvek::acl_editor
