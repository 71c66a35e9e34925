#pragma once

// The message search: opening it over the open conversation or all servers, a run whenever the
// query, scope or target changes, and opening a hit with its 2.5 s highlight.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "search/records.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::search {

inline constexpr std::string_view kSearchPlaceholder =
    "Search messages: words, \"exact phrase\", from:name";
inline constexpr std::string_view kSearchLabel = "Search messages";

void open_search(state::Desktop& desktop, bool all_servers, ui::Window& window,
                 ui::Context<state::Desktop>& cx);
void run_search(state::Desktop& desktop, ui::Context<state::Desktop>& cx);
void open_search_result(state::Desktop& desktop, std::size_t hit, ui::Window& window,
                        ui::Context<state::Desktop>& cx);
void highlight_hit(state::Desktop& desktop, ui::Context<state::Desktop>& cx);

// The request ids of the runs, from one process-wide counter; the first is 1.
std::uint64_t next_request_id();

}  // namespace marvek::desktop::search
