#pragma once

// The selected server's direct conversations below the "DIRECT MESSAGES" heading, one row each
// in the order of the server's conversation list.
//
//   view::direct_rows(desktop, server row, open conversation id, window, desktop entity)
//     -> list of row elements ("direct-row", conversation id), each focusable; a click, Enter or
//     Space opens the conversation.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view {

// The name without its leading "@ " prefixes (all of them).
std::string_view direct_row_name(std::string_view title);
bool is_direct_conversation(const client::client::ConversationRecord& conversation);

std::vector<ui::AnyElement> direct_rows(const state::Desktop& desktop, std::size_t server_row,
                                        std::optional<std::int32_t> open_conversation,
                                        ui::Window& window, ui::WeakEntity<state::Desktop> weak);

}  // namespace marvek::desktop::view
