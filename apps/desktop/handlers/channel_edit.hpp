#pragma once

// The channel-edit dialog's save: the dialog is taken out first, so it closes whatever the
// outcome; while its origin and channel are still current one channel edit goes to the server.
//
// Each input remembers what the opener filled it with, and the save sends only the fields the
// user changed: an untouched one would put back over a change made elsewhere since, and an
// untouched description would flatten the server's markup into the plain text shown.
//
// A long description reaches the client as a hash until it is asked for, so the editor may
// open before it is known. The description input is filled again when the description arrives
// while the user has not touched it.

#include <cstddef>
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
session::connection::command::EditChannel channel_edit_command(std::uint32_t channel,
                                                               const ChannelEditTexts& texts,
                                                               std::string_view current_name = {});

// The channel's description as the client model holds it now; none while the server has sent
// only its hash (the conversation's description is empty and the connection's channel cache
// holds a hash for the channel), or without that server or channel.
std::optional<std::string> known_description(const state::Desktop& desktop, std::size_t row,
                                             std::uint32_t channel);

// What the opener put in an editor's description input: the text as the input holds it, and
// the description it was converted from (none when only the hash was known).
struct DescriptionFill {
  ui::EntityId input = 0;
  std::string text;
  std::optional<std::string> source;
};
// The record of the one editor that can be open, kept beside the dialog.
DescriptionFill& description_fill(ui::App& app);
void remember_description_fill(ui::App& app, const ui::Entity<ui::kit::TextField>& input,
                               std::optional<std::string> source);

// Whether the save sends the description input's `text`: only when the user changed what was
// filled in. A dialog without a record sends what it holds.
bool description_was_edited(ui::App& app, const state::dialog::ChannelEdit& edit,
                            std::string_view text);

// What the opener put in the other three inputs, as they hold it.
struct FieldFill {
  ui::EntityId name_input = 0;
  std::string name;
  std::string position;
  std::string max_users;
};
FieldFill& field_fill(ui::App& app);
void remember_field_fill(ui::App& app, const state::dialog::ChannelEdit& edit);

// After an event batch: an open editor whose description input still holds what was filled in
// is filled anew when the model holds a different description of the channel now.
void refill_channel_edit_description(state::Desktop& desktop, ui::App& app);
// Wraps the client-event pump (the Desktop's own when none is set) so that every batch ends
// with the refill; installed once, at start.
void install_channel_edit_intake(state::DesktopCalls& calls);

inline constexpr std::string_view kPositionError =
    "Enter a position from -2147483648 to 2147483647.";
inline constexpr std::string_view kMaxUsersError =
    "Enter a user limit from 0 (unlimited) to 4294967295.";

// "save-channel". A position or user limit the user changed to a text that does not parse
// keeps the dialog open with its error and the keys in that input, and sends nothing: left
// out, the change would be lost while the closing dialog looked like a save.
void save_channel_edit(state::Desktop& desktop, ui::Window& window, ui::App& app);

}  // namespace marvek::desktop::dialogs
