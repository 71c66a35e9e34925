#pragma once

// Which server and conversation the main window shows, and switching them: the composer's draft
// of the conversation left is kept and the draft of the one opened put back, byte for byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::state {

// Selects the server at `row` and opens its remembered conversation (else conversation 0).
// A row outside the list does nothing.
void select_server_row(Desktop& desktop, std::size_t row, ui::Window& window,
                       ui::Context<Desktop>& cx);
void select_server_row(Desktop& desktop, std::size_t row, ui::Context<Desktop>& cx);

// Saves the draft of the selected conversation, then opens this one when it exists.
void open_conversation(Desktop& desktop, std::size_t row, std::int32_t conversation,
                       ui::Context<Desktop>& cx);

// The selected conversation is gone (its channel was removed): opens the server's remembered
// conversation (else conversation 0) without keeping a draft under the dead one, and carries
// `text`, the user's unsent text there, into the composer, after the opened one's own draft on
// a line of its own. Then the composer says so (`kMovedDraft`), and the keys leave it: what was
// typed on went, unseen, into another conversation's message.
inline constexpr std::string_view kMovedDraft =
    "The channel you were writing in was removed. Your unsent text is here; it was not sent.";
void replace_vanished_conversation(Desktop& desktop, std::string text, ui::Context<Desktop>& cx);

// Opens the direct conversation with a user of the server at `row` (a valid row).
void open_user_conversation(Desktop& desktop, std::size_t row, std::uint32_t session,
                            ui::Context<Desktop>& cx);

// Joins the channel of the selected channel conversation; nothing for a direct one.
void connect_selected_conversation(Desktop& desktop);

// (server row, conversation index) of the selection, when both still exist.
std::optional<std::pair<std::size_t, std::size_t>> locate_selected_conversation(
    const Desktop& desktop);

// The remembered conversation of the server at `row`, when the server still has it.
std::optional<std::int32_t> remembered_conversation(const Desktop& desktop, std::size_t row);

}  // namespace marvek::desktop::state
