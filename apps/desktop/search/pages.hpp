#pragma once

// The pages of the open search's run as the history answers them: each page's hits appended to
// `SearchState::hits` with their time labels, its continuation cursor and indexing flag, or its
// failure text; pages of an older run are dropped.
//
// The cursor, the time labels and the search input's subscriptions are kept beside the Desktop
// (an application global) and belong to the run whose request id they carry.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/native/storage/commands.hpp"
#include "ipc/records/history.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::search {

struct RunPages {
  std::uint64_t request_id = 0;
  std::optional<ipc::records::SearchCursor> next;
  std::vector<std::string> times;  // one per hit, formatted when its page arrived
  int times_day = 0;               // the local day they were formatted on
};

struct SearchSide {
  RunPages pages;
  std::vector<ui::Subscription> input_subscriptions;
};

SearchSide& search_side(ui::App& app);

// The continuation of the open search's last page; none without one or for another run.
std::optional<ipc::records::SearchCursor> continuation(const state::Desktop& desktop, ui::App& app);
// The time label of the open search's hit at `index`; empty when it has none.
std::string_view hit_time(const state::Desktop& desktop, ui::App& app, std::size_t index);
std::string_view hit_time(const state::Desktop& desktop, ui::App& app, std::size_t index,
                          std::int64_t now_ms);

// Applies `event` when it is a search page, and answers whether it was one (current or not).
// `now_ms` is the wall clock the time labels are formatted against.
bool apply_search_page(state::Desktop& desktop, client::native::storage::HistoryEvent& event,
                       std::int64_t now_ms, ui::Context<state::Desktop>& cx);
bool apply_search_page(state::Desktop& desktop, client::native::storage::HistoryEvent& event,
                       ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::search
