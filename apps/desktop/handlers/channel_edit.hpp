#pragma once

// The channel-edit dialog's save: the dialog is taken out first, so it closes whatever the
// outcome; while its origin and channel are still current one channel edit goes to the server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "session/connection/commands.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::dialogs {

// An optional sign ("+", or "-" for the position) and decimal digits only, inside the field's
// range; none otherwise.
std::optional<std::int32_t> parse_position(std::string_view text);
std::optional<std::uint32_t> parse_max_users(std::string_view text);

// The four texts as typed.
struct ChannelEditTexts {
  std::string name;
  std::string description;
  std::string position;
  std::string max_users;
};
// The name trimmed (absent when blank, or when it is the channel's `current_name`: the voice
// server refuses a channel the name it already has), the description exactly as typed, the
// two numbers trimmed and parsed (absent when they do not parse).
session::connection::command::EditChannel channel_edit_command(
    std::uint32_t channel, const ChannelEditTexts& texts, std::string_view current_name = {});

// "save-channel".
void save_channel_edit(state::Desktop& desktop, ui::App& app);

}  // namespace marvek::desktop::dialogs
