#pragma once

// The quick finder's handlers (keys, backdrop, rows, "finder-join", the query input's status
// text) and the voice place's (the place, "hang-up", "audio-issue"). The finder is passed
// beside the Desktop, which its view keeps in an application global. Each acts inside an update of
// the Desktop; the caller re-renders, and stops a key a handler answers true for.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/finder/finder.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "voice/target_state.hpp"

namespace marvek::desktop::handlers {

// A row's key text and numeric identity.
using FinderKey = std::pair<std::string, std::uint64_t>;
FinderKey finder_key(const client::finder::FinderItem& item);

struct Finder {
  std::string query;
  std::vector<client::finder::FinderItem> rows;
  std::optional<FinderKey> selected;
  ui::ScrollHandle list_scroll;
  std::string last_status;
};

inline constexpr std::int64_t kFinderPage = 8;

void close_finder(state::Desktop& desktop, std::optional<Finder>& finder);
// "finder": Escape closes, page-up and page-down move by 8.
bool finder_key_down(state::Desktop& desktop, std::optional<Finder>& finder,
                     const ui::KeyDownEvent& event);
// The query input's move-up (-1) and move-down (+1) actions, and the pages.
void move_selection(std::optional<Finder>& finder, std::int64_t step);
// A row by index, or the selected row when none is given; `join` also joins a channel the user
// is not in.
void open_result(state::Desktop& desktop, std::optional<Finder>& finder,
                 std::optional<std::size_t> index, bool join, ui::Context<state::Desktop>& cx);
// "finder-item": a pointer click with Shift joins.
void finder_row_click(state::Desktop& desktop, std::optional<Finder>& finder, std::size_t index,
                      const ui::ClickEvent& event, ui::Context<state::Desktop>& cx);
// "finder-join": opens and joins; the caller stops the click so the row's does not run.
void finder_join_click(state::Desktop& desktop, std::optional<Finder>& finder, std::size_t index,
                       ui::Context<state::Desktop>& cx);
// The status text for the query input, when it differs from the one handed over last.
std::optional<std::string> finder_status_update(Finder& finder);

// The voice place: opens its target; "hang-up" disconnects it and "audio-issue" also opens the
// settings. Each answers whether the target was still found.
void voice_place_open(state::Desktop& desktop, const voice::VoiceTarget& target,
                      ui::Context<state::Desktop>& cx);
bool voice_hang_up(state::Desktop& desktop, const voice::VoiceTarget& target);
bool voice_audio_issue(state::Desktop& desktop, const voice::VoiceTarget& target,
                       ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::handlers
