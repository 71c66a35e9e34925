#pragma once

// The activity runs the user expanded in the open conversation's timeline, which stay expanded
// when the timeline is built again. (The timeline's text selection is the message rows'.)

#include <cstddef>
#include <cstdint>

#include "client/client/model.hpp"
#include "state/desktop.hpp"

namespace marvek::desktop::timeline {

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
