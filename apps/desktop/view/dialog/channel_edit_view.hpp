#pragma once

// The channel-edit dialog's body: the name, description, position and maximum-users inputs of
// the open dialog and "Save channel" ("save-channel").

#include <string_view>

#include "state/desktop.hpp"
#include "ui/kit/text/text_field.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::dialogs {

// A caption over the input's box, under the element id `id`.
ui::AnyElement labeled_input(std::string_view id, std::string_view label,
                             const ui::Entity<ui::kit::TextField>& input);

ui::AnyElement channel_edit_body(const state::dialog::ChannelEdit& edit, ui::Window& window,
                                 const ui::WeakEntity<state::Desktop>& weak);

}  // namespace marvek::desktop::dialogs
