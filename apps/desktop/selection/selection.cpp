/*
 * Moves the main window from one conversation to another and carries the composer's text along.
 * Selecting a server and opening a user's direct conversation both lead to open_conversation,
 * which files the composer text under the conversation still selected and then lets
 * show_conversation fill the composer and reset the timeline. The order is fixed, because both
 * steps share one composer and the selection in the client model. replace_vanished_conversation
 * goes straight to show_conversation, so that nothing is stored under the dead conversation.
 */
#include "selection/selection.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/unicode.hpp"
#include "client/actions/server.hpp"
#include "client/client/status.hpp"
#include "client/direct/direct.hpp"
#include "client/finder/finder.hpp"
#include "client/native/delivery.hpp"
#include "composer_input/composer_input.hpp"

namespace marvek::desktop::state {

namespace {

using client::client::ServerEntry;

std::string composer_text(Desktop& desktop, ui::Context<Desktop>& cx) {
  if (!desktop.composer) return {};
  return desktop.composer.read(cx.app()).text();
}

// Without a composer nothing happens at all, not even the call to composer_text_replaced.
void set_composer_text(Desktop& desktop, std::string_view text, ui::Context<Desktop>& cx) {
  if (!desktop.composer) return;
  desktop.composer.update(cx.app(),
                          [&](ui::kit::TextField& field, ui::Context<ui::kit::TextField>& fcx) {
                            field.set_text(text, fcx);
                          });
  composer_text_replaced(desktop, text);
}

// The draft of the selected conversation goes into `drafts`; an edit in progress ends and keeps
// the text it replaced, not the edited message.
void save_selected_draft(Desktop& desktop, ui::Context<Desktop>& cx) {
  if (!desktop.client.selected_server) return;
  std::optional<std::string> text;
  if (desktop.editing) {
    // Moved out before the reset, which destroys the edit that owns the string.
    text = std::move(desktop.editing->replaced_draft);
    desktop.editing.reset();
  }
  if (!text) text = composer_text(desktop, cx);
  // An older draft under the same key is overwritten, and an empty text is stored too, so a
  // composer the user cleared comes back cleared.
  desktop.drafts[{*desktop.client.selected_server, desktop.client.selected_conversation}] =
      std::move(*text);
}

bool blank(std::string_view text) { return unicode::trim_white_space(text).empty(); }

bool has_conversation(const ServerEntry& entry, std::int32_t id) {
  return entry.find_conversation(id) != nullptr;
}

}  // namespace

std::optional<std::int32_t> remembered_conversation(const Desktop& desktop, std::size_t row) {
  if (row >= desktop.client.servers.size()) return std::nullopt;
  const ServerEntry& entry = desktop.client.servers[row];
  const auto it = desktop.last_conversations.find(entry.id);
  // The remembered id can outlive its conversation, so it is checked against the server's present
  // list on each call; the callers here turn "none" into conversation 0.
  if (it == desktop.last_conversations.end() || !has_conversation(entry, it->second)) {
    return std::nullopt;
  }
  return it->second;
}

void select_server_row(Desktop& desktop, std::size_t row, ui::Context<Desktop>& cx) {
  if (row >= desktop.client.servers.size()) return;
  const ServerEntry& entry = desktop.client.servers[row];
  // An empty selection differs from every id, so the first selection counts as a change too.
  const bool changed = desktop.client.selected_server != entry.id;
  // The sidebar's scrolling belongs to the server left; selecting the same server again keeps it.
  if (changed) {
    desktop.sidebar_scroll_animation.stop();
    desktop.sidebar_list_state.set_offset({0, 0});
    if (desktop.scroll_areas.active) {
      desktop.scroll_areas.active.reset();
      desktop.scroll_areas.element_scroll_animation.stop();
    }
  }
  // Runs for an unchanged server too: its draft is stored and read back, and the timeline returns
  // to the newest message.
  open_conversation(desktop, row, remembered_conversation(desktop, row).value_or(0), cx);
}

void select_server_row(Desktop& desktop, std::size_t row, ui::Window&, ui::Context<Desktop>& cx) {
  select_server_row(desktop, row, cx);
}

namespace {

// Opening a conversation once the draft of the one left is taken care of.
void show_conversation(Desktop& desktop, std::size_t row, std::int32_t conversation,
                       ui::Context<Desktop>& cx) {
  if (row >= desktop.client.servers.size()) return;
  const std::string id = desktop.client.servers[row].id;
  // Checked before anything below is touched, so an unknown conversation leaves the open search
  // and the text selection as they were.
  if (!has_conversation(desktop.client.servers[row], conversation)) return;

  const auto draft = desktop.drafts.find({id, conversation});
  // With no stored draft the composer must be emptied, or the text of the conversation left would
  // be filed under this one at the next switch.
  set_composer_text(desktop, draft == desktop.drafts.end() ? std::string_view{} : draft->second,
                    cx);
  client::finder::remember_recent(desktop.finder_recent, {id, conversation});
  // The open search gives way to the conversation, as opening one of its hits does.
  if (desktop.search) desktop.search->hit_opened = true;
  desktop.timeline_scroll_animation.stop();
  desktop.timeline_scroll.set_offset({0, 0});
  // A text selection names messages by their order in the conversation it was made in.
  desktop.messages.selection.reset();
  desktop.messages.pressed_link.reset();

  // The flag described the conversation left; it is raised again only when the client returns a
  // notice.
  desktop.local_history_unavailable = false;
  // Kept per server, for remembered_conversation to read when the user comes back to this one.
  desktop.last_conversations[id] = conversation;
  // A notice does not stop the opening: it goes to the status line, and the pane is still reset
  // below.
  if (auto notice = client::client::open_conversation(desktop.client, row, conversation)) {
    desktop.local_history_unavailable = true;
    desktop.status_message = StatusMessage{std::move(*notice)};
  }
  desktop.client.follow_newest = true;
  // A new conversation starts at its newest message, with none of the last one's scrolling.
  view::ConversationPaneState& pane = desktop.conversation_pane;
  pane.follow_latest = true;
  pane.history_failed = false;
  // Replaced rather than cleared, so another holder of the old pointer does not see its state
  // change.
  pane.timeline = std::make_shared<view::TimelineState>();
  pane.top_entry.reset();
  pane.link_cursor.reset();
  // Comes after the offset was zeroed above, so the bottom is the last position asked for.
  desktop.timeline_scroll.scroll_to_bottom();
  if (desktop.calls.refresh_composer_preview) desktop.calls.refresh_composer_preview(desktop, cx);
  cx.notify();
}

}  // namespace

void open_conversation(Desktop& desktop, std::size_t row, std::int32_t conversation,
                       ui::Context<Desktop>& cx) {
  // Must come first: show_conversation overwrites the composer and moves the selection that serves
  // as the draft's key.
  save_selected_draft(desktop, cx);
  show_conversation(desktop, row, conversation, cx);
}

void replace_vanished_conversation(Desktop& desktop, std::string text, ui::Context<Desktop>& cx) {
  if (!desktop.client.selected_server) return;
  const auto& servers = desktop.client.servers;
  const auto server = std::find_if(servers.begin(), servers.end(), [&](const ServerEntry& e) {
    return e.id == *desktop.client.selected_server;
  });
  if (server == servers.end()) return;
  const auto row = static_cast<std::size_t>(server - servers.begin());
  // The edit's message went with its conversation; `text` is the draft it replaced.
  desktop.editing.reset();
  std::int32_t conversation = remembered_conversation(desktop, row).value_or(0);
  // Conversation 0 may be missing as well. With conversations 3 and 7 and none remembered, 0 is
  // not found and the first in the list, 3, is opened.
  if (!has_conversation(*server, conversation) && !server->conversations.empty()) {
    conversation = server->conversations.front().id;
  }
  show_conversation(desktop, row, conversation, cx);
  // Blank text is not worth carrying, so there is no notice either and the focus stays.
  if (blank(text)) return;
  // Read after show_conversation, when the composer holds the opened conversation's own draft:
  // "hello" there and "wait" carried over give two lines, "hello" and "wait".
  const std::string own = composer_text(desktop, cx);
  set_composer_text(desktop, blank(own) ? text : own + "\n" + text, cx);
  desktop.composer_notice = compose::ComposerNotice{desktop.client.servers[row].id, conversation,
                                                    std::string(kMovedDraft), false};
  if (!desktop.composer) return;
  const ui::FocusHandle& composer = desktop.composer.read(cx.app()).focus_handle();
  for (const auto& window : cx.app().windows()) {
    // Windows whose focus is elsewhere are left alone.
    if (!composer.is_focused(*window)) continue;
    if (desktop.root_focus.valid()) {
      window->focus(desktop.root_focus);
    } else {
      window->blur();
    }
  }
}

void open_user_conversation(Desktop& desktop, std::size_t row, std::uint32_t session,
                            ui::Context<Desktop>& cx) {
  if (row >= desktop.client.servers.size()) return;
  ServerEntry& entry = desktop.client.servers[row];
  if (entry.own_session == session) return;
  const auto user = entry.users.find(session);
  if (user == entry.users.end()) return;
  // An unregistered user skips both the identity check and the end-to-end request; the
  // conversation opens all the same.
  if (const auto registered = user->second.registered_id) {
    if (desktop.calls.request_identity_check) {
      desktop.calls.request_identity_check(desktop, row, session, true);
    }
    if (entry.e2ee && desktop.client_handle) {
      session::connection::command::EndToEndRequest request;
      request.request.account = *registered;
      auto sent = client::native::send_server_command(*desktop.client_handle->runtime(), entry.id,
                                                      std::move(request));
      // A failed send only shows in the server's status and does not keep the conversation from
      // opening.
      if (!sent) client::client::set_server_status(entry, sent.error().message());
    }
  }
  const auto [opened, conversation] =
      client::client::start_direct_conversation(desktop.client, row, session);
  (void)opened;
  if (conversation) open_conversation(desktop, row, *conversation, cx);
  cx.notify();
}

void connect_selected_conversation(Desktop& desktop) {
  const auto at = locate_selected_conversation(desktop);
  if (!at) return;
  const ServerEntry& entry = desktop.client.servers[at->first];
  const auto& conversation = entry.conversations[at->second];
  if (conversation.target.kind != client::client::ConversationTarget::Kind::Channel) return;
  // Joining the channel the user is in would only take voice from the other servers.
  if (entry.own_session) {
    const auto own = entry.users.find(*entry.own_session);
    // If the own session or its user entry is unknown, the channel cannot be compared and the join
    // goes ahead.
    if (own != entry.users.end() && own->second.channel == conversation.target.id) return;
  }
  client::client::join_channel(desktop.client, at->first, conversation.target.id);
}

std::optional<std::pair<std::size_t, std::size_t>> locate_selected_conversation(
    const Desktop& desktop) {
  const auto& selected = desktop.client.selected_server;
  if (!selected) return std::nullopt;
  for (std::size_t row = 0; row < desktop.client.servers.size(); ++row) {
    const ServerEntry& entry = desktop.client.servers[row];
    if (entry.id != *selected) continue;
    for (std::size_t i = 0; i < entry.conversations.size(); ++i) {
      if (entry.conversations[i].id == desktop.client.selected_conversation) {
        return std::pair{row, i};
      }
    }
    // The first server with the selected id settles the search, even when the conversation is no
    // longer in it.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace marvek::desktop::state
