#pragma once

// One channel of the sidebar tree: branch chevron, speaker, name, unread badge, link marker and
// the pill counting the people in collapsed sub-channels; and the Left and Right arrows that
// walk and fold the tree.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "client/tree/tree.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/shell/shell_state.hpp"

namespace marvek::desktop::view {

// "{} person inside" / "{} people inside", and the pill's tooltip.
std::string hidden_users_label(std::uint32_t count);
std::string hidden_users_tooltip(std::uint32_t count);
// The branch's left padding: 14 px per level up to 10 levels, plus 4.
float channel_indent(std::uint32_t depth);
// The titles of a server's channel conversations by channel id, made once for all the rows of
// a sidebar: a server can link every channel with thousands of others.
class ChannelTitles {
 public:
  explicit ChannelTitles(const client::client::ServerEntry& entry);
  const std::string* find(std::uint32_t channel) const;

 private:
  std::vector<std::pair<std::uint32_t, std::string>> by_id_;  // ascending, first of an id kept
};

// "Linked with a, b": the names of the linked channels the server knows, by ascending id.
std::string linked_channels_text(const ChannelTitles& titles,
                                 const std::set<std::uint32_t>& linked);

// The row of a channel. The row's indices are this frame's; its listeners carry the server's
// key and connection generation instead. `titles` are the server's, for the link marker. The
// `focused` row carries the sidebar's focus handle.
ui::AnyElement channel_row(const state::Desktop& desktop, std::size_t server_index,
                           const client::tree::ChannelRow& row, bool selected, bool focused,
                           std::optional<std::uint32_t> own_channel, const unread::UnreadMark* mark,
                           const std::shared_ptr<const ChannelTitles>& titles, ui::Window& window,
                           const ui::WeakEntity<state::Desktop>& weak);

// Left and Right on a tree row: kind 0 a channel row (conversation id), 1 a user row (session).
// Folds or unfolds a channel, or moves the sidebar focus to a child or the parent channel.
// A server index past the list does nothing.
void tree_arrow_navigation(state::Desktop& desktop, std::size_t server_index, std::uint8_t kind,
                           std::int64_t id, bool right, ui::Window& window);

// Up and Down on a tree row (kinds as above) move the sidebar focus to the channel or user row
// drawn above or below it, Home and End to the first and the last; false for another key and
// for a row that is not drawn.
bool tree_step_navigation(state::Desktop& desktop, std::size_t server_index, std::uint8_t kind,
                          std::int64_t id, std::string_view key, ui::Window& window);

// Records where a row carrying an unread mark was laid out, for the next frame's badges.
void record_marked_row(ui::Div& row, const std::shared_ptr<MarkedRowLayout>& cell,
                       std::uint64_t position);

}  // namespace marvek::desktop::view
