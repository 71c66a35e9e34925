/*
 * Remembers which activity runs are unfolded, as a set of run keys for each conversation inside
 * the server's extras.
 */
#include "timeline/timeline_helpers.hpp"

#include <algorithm>

#include "selection/selection.hpp"

namespace marvek::desktop::timeline {

// Takes the conversation by its position in the list but records it under its id, so the state
// survives a reordering. Positions past either list are ignored.
void toggle_activity_run(state::Desktop& desktop, std::size_t row, std::size_t conversation_index,
                         std::uint64_t run_key) {
  if (row >= desktop.client.servers.size()) return;
  const auto& entry = desktop.client.servers[row];
  if (conversation_index >= entry.conversations.size()) return;
  const auto extras = desktop.server_extras.find(entry.id);
  if (extras == desktop.server_extras.end()) return;
  auto& runs = extras->second.expanded_runs;
  const std::int32_t id = entry.conversations[conversation_index].id;
  auto& keys = runs[id];
  if (!keys.erase(run_key)) keys.insert(run_key);
  // An empty set is removed, so a conversation has a record only while a run in it is expanded.
  if (keys.empty()) runs.erase(id);
}

// Takes the conversation's id here, not its position as the toggle does.
bool run_expanded(const state::Desktop& desktop, std::size_t row, std::int32_t conversation,
                  std::uint64_t run_key) {
  const auto* extras = state::server_extras_entry(desktop, row);
  if (extras == nullptr) return false;
  const auto it = extras->expanded_runs.find(conversation);
  return it != extras->expanded_runs.end() && it->second.contains(run_key);
}

}  // namespace marvek::desktop::timeline
