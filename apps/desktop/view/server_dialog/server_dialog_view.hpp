#pragma once

// The add/edit-server form inside the server dialog's frame (whose title is `title`): the
// address, port, name, user name and password fields over the Desktop's `ServerDialog`, the
// auto-connect switch, the notes, the error line after a failed save, the login refusal's hint,
// and the footer's remove, cancel and save buttons.

#include <string>
#include <string_view>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view::server_dialog {

inline constexpr std::string_view kSubtitle =
    "Any Mumble server works. Marvek servers add persistent chat later.";
inline constexpr std::string_view kManagedNote =
    "Set by your system configuration: only the password can be entered here.";
inline constexpr std::string_view kCredentialNote =
    "Passwords are not saved. Self-signed certificates require confirmation before login.";

// "Add and connect" while adding; "Save" for a server that is connecting or connected; "Save and
// connect" for a disconnected one or one no longer in the list.
std::string primary_label(const state::Desktop& desktop);
// "Add a server" while adding, "Server settings" while editing.
std::string title(const state::Desktop& desktop);

// Inverts the auto-connect flag of an open dialog whose server is not managed.
void toggle_auto_connect(state::Desktop& desktop);

// One labelled input: the label as given above the input's box.
ui::Div labelled_field(std::string_view id, std::string label,
                       const ui::Entity<ui::kit::TextField>& input);
// The server form's labelled input: the label in upper case.
ui::Div server_form_field(std::string_view id, std::string_view label,
                          const ui::Entity<ui::kit::TextField>& input);

// The form over `desktop.server_dialog`; an empty column while it has none.
ui::Div server_dialog_content(const state::Desktop& desktop, ui::Window& window,
                              const ui::WeakEntity<state::Desktop>& weak);

}  // namespace marvek::desktop::view::server_dialog
