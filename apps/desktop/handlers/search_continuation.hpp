#pragma once

// "More results" of the message search panel: the next page of the open search's run, asked
// for with the last page's continuation cursor.

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::search {

// Asks the history for the next page when the last page has a continuation, the scope still
// resolves and no request is in flight; the request is then in flight ("Loading…"), or its
// refusal is the search's error. Otherwise nothing is asked. Re-renders in every case.
void load_more_results(state::Desktop& desktop, ui::Context<state::Desktop>& cx);
inline void load_more(state::Desktop& desktop, ui::Context<state::Desktop>& cx) {
  load_more_results(desktop, cx);
}

}  // namespace marvek::desktop::search
