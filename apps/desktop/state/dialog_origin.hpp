#pragma once

// The checks the dialog host and the revalidation after each event batch make of the open
// dialog: which server row it acts on now, if any.

#include <cstddef>
#include <optional>

#include "state/dialogs.hpp"

namespace marvek::desktop::state {

class Desktop;

// The server-level check: the saved server with the origin's id, whatever its connection.
std::optional<std::size_t> find_server_by_key(const Desktop& desktop, const ActionOrigin& origin);

// The row the dialog acts on this frame: the connection information by the server-level check;
// the profile, the two lists, the channel edit and the permissions by the full check, the
// profile's user and the edited channel still there; the identity alarm by its stored row.
std::optional<std::size_t> dialog_row(const Desktop& desktop, const Dialog& dialog);

}  // namespace marvek::desktop::state
