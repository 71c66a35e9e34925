#pragma once

// Opening the permissions editor of a channel as the open dialog, and the channel creation that
// waits for its new channel to appear so that the root view can open that channel's editor.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/admin.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::acl_editor {

namespace state = desktop::state;

// Replaces the open dialog by the editor of `channel` on server row `row` and starts its first
// load, and gives the editor's view record its channel label and text fields; does nothing for a
// row that is gone, a connection that is not current or a channel the server does not have. Asks
// for the registered users when they were never fetched and the own user may register on the
// root channel.
void open_editor(state::Desktop& desktop, std::size_t row, std::uint32_t channel,
                 ui::Window& window, ui::Context<state::Desktop>& cx);

inline constexpr std::uint32_t kRegisterPermission = 0x40000;

// A confirmed "Create a channel" prompt. `name` is the prompt's text (trimmed here; nothing
// happens when nothing is left) and `password` the password input's whole text. A typed channel
// is created with its rules at once where the server offers "hidden-channels/1"; otherwise the
// creation waits (15 s) for the channel to appear, and its editor applies the type after its
// first load. A refused send becomes the server's status line.
void create_channel(state::Desktop& desktop, const state::ActionOrigin& origin,
                    std::uint32_t parent, bool temporary, core::admin::AccessMode mode,
                    std::string_view name, std::string_view password,
                    ui::Context<state::Desktop>& cx);

}  // namespace marvek::acl_editor
