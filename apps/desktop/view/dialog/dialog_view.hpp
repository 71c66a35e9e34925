#pragma once

// The dialog host: the Desktop's open dialog drawn in the "panel" frame, with its title, body
// and width by kind. A user's profile shows the user, "Refresh" for fresh statistics and the
// person's identity with its buttons; the identity alarm shows the alarm and "I understand";
// the permissions dialog shows its channel and the editor's state; "Connection", the two lists
// and "Edit {}" show their server's connection, cached lists and channel. A dialog whose origin
// is no longer current is not drawn (the next event batch closes it).

#include <optional>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::dialogs {

// "Permissions · {}" and "Edit {}": the first channel conversation's name, else "channel {id}".
std::string channel_label(const client::client::ServerEntry& entry, std::uint32_t channel);

// The frame, or none when no dialog is open or what it shows is gone.
std::optional<ui::AnyElement> render_dialog(state::Desktop& desktop, ui::Window& window,
                                            ui::App& app,
                                            const ui::WeakEntity<state::Desktop>& weak);

}  // namespace marvek::desktop::dialogs
