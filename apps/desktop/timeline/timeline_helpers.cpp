#include "timeline/timeline_helpers.hpp"

#include <algorithm>

#include "selection/selection.hpp"

namespace marvek::desktop::timeline {

std::optional<std::string> selected_timeline_text(const state::Desktop& desktop,
                                                  const RowTexts& row_texts) {
  if (!desktop.timeline_selection || !row_texts) return std::nullopt;
  const auto at = state::locate_selected_conversation(desktop);
  if (!at) return std::nullopt;
  const auto& conversation = desktop.client.servers[at->first].conversations[at->second];
  const std::vector<std::string> rows = row_texts(conversation);
  TimelinePoint start = desktop.timeline_selection->start;
  TimelinePoint end = desktop.timeline_selection->end;
  if (std::pair{end.row, end.offset} < std::pair{start.row, start.offset}) std::swap(start, end);

  std::string out;
  bool first = true;
  for (std::size_t i = start.row; i <= end.row && i < rows.size(); ++i) {
    const std::string& text = rows[i];
    const std::size_t from = i == start.row ? std::min(start.offset, text.size()) : 0;
    const std::size_t to = i == end.row ? std::min(end.offset, text.size()) : text.size();
    if (!first) out += '\n';
    first = false;
    if (from < to) out.append(text, from, to - from);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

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
  if (keys.empty()) runs.erase(id);
}

bool run_expanded(const state::Desktop& desktop, std::size_t row, std::int32_t conversation,
                  std::uint64_t run_key) {
  const auto* extras = state::server_extras_entry(desktop, row);
  if (extras == nullptr) return false;
  const auto it = extras->expanded_runs.find(conversation);
  return it != extras->expanded_runs.end() && it->second.contains(run_key);
}

}  // namespace marvek::desktop::timeline
