#pragma once

// One message of the timeline: author header, time and delivery state, the body (an offer
// card, a call card or the rich content) with its 300 px collapse, the edited mark, or a
// tombstone for a deleted message; and the hover cards of the link and emoji under the
// pointer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/client/model.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/timeline/timeline_entry_label.hpp"  // format_timestamp_label

namespace marvek::desktop::view {

inline constexpr float kTallBody = 301.0F;

struct AuthorLabel {
  std::string label;
  std::optional<std::string> tooltip;  // "{nickname} ({name})"
};

// The author's nickname when the user has one, else the user's name, else the message's
// author name.
AuthorLabel author_label(const client::timeline::MessageRow& row,
                         const client::client::UserRecord* user,
                         const std::map<std::string, std::string>& nicknames);

// HSL from the label's FNV-1a hue: s 0.5, l 0.3 light; s 0.55, l 0.74 dark.
ui::Hsla author_colour(std::string_view label, bool light);

// The time label alone, or "{} · {}" with the delivery state's word.
std::string time_text(std::string_view label, client::timeline::Delivery delivery);

// 0 deleted by its author, 1 by a moderator, 2 present.
std::uint8_t message_kind(const client::timeline::MessageRow& row);

// The host of a call link in the rest of "Call: ...", when the message is one announcement
// whose link is not the creator's; none otherwise.
std::optional<std::string> call_link_host(std::string_view text);
bool is_call_announcement(const client::timeline::MessageRow& row);

// A body height report: stores it and tells whether it crossed the tall line.
bool track_content_height(float& cell, float height);
// Flips the message's expanded flag when the cache holds an entry for it.
void toggle_message_expanded(state::Desktop& desktop, std::uint64_t message_id);

// The message's context menu at `position`: its texts, a permission query for a channel
// without cached permissions, then the menu of kind 6.
void message_context_menu(state::Desktop& desktop, std::uint64_t message_id, ui::Point position);

ui::AnyElement message_row(const state::Desktop& desktop, const client::client::ServerEntry& server,
                           const client::client::ConversationRecord& conversation,
                           std::size_t index, const client::client::UserRecord* author,
                           bool continuation, ui::Window& window, ui::App& app,
                           const ui::WeakEntity<state::Desktop>& handle);

}  // namespace marvek::desktop::view
