#include "view/root/conversation_upkeep.hpp"

#include <algorithm>

#include "client/chat/requests.hpp"
#include "client/timeline/timeline.hpp"
#include "selection/selection.hpp"

namespace marvek::desktop::view {

void keep_selected_conversation(state::Desktop& d) {
  const auto at = state::locate_selected_conversation(d);
  if (!at) return;
  ConversationPaneState& pane = d.conversation_pane;
  // Every writer of the pane's flag writes the model's too; the model also moves its own on its
  // events (an own message, a search hit), so it is the one to start from.
  pane.follow_latest = d.client.follow_newest;

  const TimelineState::Metrics recorded = pane.timeline->metrics;
  const float current = d.timeline_scroll.offset().y;
  const float viewport = d.timeline_scroll.bounds().size.height;
  const float max_offset = d.timeline_scroll.max_offset().height;

  // Scrolling is a new attempt after a refused history request.
  if (recorded.present && current != recorded.offset) pane.history_failed = false;

  auto& conversation = d.client.servers[at->first].conversations[at->second];
  if (conversation.after_seq && !conversation.history_requesting) {
    std::optional<std::string> refused;
    if (pane.follow_latest) {
      refused = client::chat::request_open_conversation_history(d.client, {0, 0});
    } else if (!pane.history_failed && max_offset + current < std::max(viewport, 200.0f)) {
      refused = client::chat::request_open_conversation_history(
          d.client, {2, static_cast<std::uint64_t>(*conversation.after_seq)});
    }
    if (refused) {
      d.status_message = state::StatusMessage{std::move(*refused)};
      pane.history_failed = true;
    }
  }

  // Offsets are 0 at the top and negative below it.
  if (recorded.present) {
    if (current > recorded.offset) {
      pane.follow_latest = false;
    } else if (current < recorded.offset && !pane.follow_latest &&
               recorded.max_offset + current <= kFollowDistance) {
      pane.follow_latest = true;
    }
  }

  // The request above may have replaced the conversation's rows, not the conversation.
  auto& open = d.client.servers[at->first].conversations[at->second];
  if (pane.follow_latest) {
    open.new_below = 0;
    client::timeline::keep_newest_rows(open, client::timeline::kMaxStoredRows);
    // The timeline pins itself to the bottom while the flag is set.
  }
  d.client.follow_newest = pane.follow_latest;
  client::chat::send_read_marker(d.client);
}

}  // namespace marvek::desktop::view
