#pragma once

// The local message search panel, in place of the conversation's timeline while the search is
// open: the search field, the scope options, a status line and the hits with their highlighted
// snippets, with "More results" while the run has a further page. A pure view over
// `Desktop::search`; each action calls into the Desktop and re-renders.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/search/messages.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::search {

inline constexpr std::string_view kSearchHint =
    "Searches messages saved on this device. All words must match, the last one also as you "
    "type; \"quoted words\" match together, in order; from:name finds someone's messages.";
inline constexpr std::string_view kIndexingNote = " Older messages are still being indexed.";

// The one status text for the state, the field's `query` and whether a further page exists.
std::string status_text(const SearchState& search, std::string_view query, bool has_next);
// "{conversation} · {server}" when all servers are searched, else the conversation alone.
std::string hit_title(const client::search::SearchResultRow& hit, std::uint8_t scope);
// The hit list's accessible name: "1 result", "{} results".
std::string results_label(std::size_t count);

// The panel, or nothing while the search is closed or a hit was opened.
std::optional<ui::Div> render_panel(const state::Desktop& desktop, ui::Window& window,
                                    ui::Context<state::Desktop>& cx);

// One scope option: `value` chosen (when the search is open) runs the search again.
ui::Div scope_label(std::uint8_t value, std::uint8_t current, std::string_view label,
                    ui::Window& window, const ui::WeakEntity<state::Desktop>& weak);

// Scope option `value` chosen: when the search is open the scope becomes `value` and the search
// runs again. Re-renders.
void choose_scope(state::Desktop& desktop, std::uint8_t value, ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::search
