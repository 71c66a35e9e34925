#pragma once

// The selected conversation's part of each frame: the older-history failure latch, the newer
// history pages, the follow-latest flag, the rows kept while following and the read marker.
//
//   keep_selected_conversation(desktop): runs when the selection resolves; the scroll handle and
//   the metrics the timeline recorded at its last paint are its inputs.

#include "state/desktop.hpp"

namespace marvek::desktop::view {

// Within this distance of the bottom, scrolling down picks the newest messages up again.
inline constexpr float kFollowDistance = 32.0f;

void keep_selected_conversation(state::Desktop& desktop);

}  // namespace marvek::desktop::view
