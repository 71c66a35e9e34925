#pragma once

// Two helpers of the open conversation's timeline: the selected text for the copy actions, and
// the activity runs the user expanded, which stay expanded when the timeline is built again.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/client/model.hpp"
#include "state/desktop.hpp"

namespace marvek::desktop::timeline {

// The displayed text of each timeline row of a conversation, in row order (the views' layout).
using RowTexts = std::function<std::vector<std::string>(const client::client::ConversationRecord&)>;

// The selected parts of the touched rows joined with "\n"; none when nothing is selected, the
// selected conversation is gone, or the result is empty.
std::optional<std::string> selected_timeline_text(const state::Desktop& desktop,
                                                  const RowTexts& row_texts);

// Expands a folded run, or folds an expanded one. Nothing without the server's extras record.
void toggle_activity_run(state::Desktop& desktop, std::size_t row, std::size_t conversation_index,
                         std::uint64_t run_key);
inline void set_keyed_entry(state::Desktop& desktop, std::size_t row,
                            std::size_t conversation_index, std::uint64_t run_key) {
  toggle_activity_run(desktop, row, conversation_index, run_key);
}

bool run_expanded(const state::Desktop& desktop, std::size_t row, std::int32_t conversation,
                  std::uint64_t run_key);

}  // namespace marvek::desktop::timeline
