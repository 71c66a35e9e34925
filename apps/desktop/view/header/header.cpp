/*
 * Builds the channel header from the Desktop's state on each call and carries out what its buttons
 * do. The drawing half reads a const Desktop and decides which buttons and which security sentence
 * fit the state. The button listeners capture small values such as a server row and reach the
 * Desktop through a weak handle. The operations in the state namespace then look the selection or
 * the row up again, because the model can change between the drawing and the press. The drawing
 * functions index the server list without a check, so the row they are given must be valid.
 */
#include "view/header/header.hpp"

#include <algorithm>

#include "calls/call_state.hpp"
#include "calls/selection.hpp"
#include "client/actions/connect.hpp"
#include "client/actions/server.hpp"
#include "client/call/outgoing.hpp"
#include "client/chat/checks.hpp"
#include "client/client/status.hpp"
#include "scrolling/input_updates.hpp"
#include "stream/link.hpp"
#include "view/notices/buttons.hpp"
#include "view/steps/tooltips.hpp"

namespace marvek::desktop::state {

using client::client::ConversationTarget;
using client::client::ServerEntry;

void open_channels_sheet(Desktop& d, ui::Context<Desktop>& cx) {
  d.root_view.layers.channels_sheet_open = true;
  cx.notify();
}

// Reads the selection at the time of the press, not the conversation the button was drawn for. If
// the selection has moved to a direct conversation, or its server or record is gone, nothing is
// joined. The notification comes first so that the early returns re-render too.
void join_selected_channel(Desktop& d, ui::Context<Desktop>& cx) {
  cx.notify();
  const auto& c = d.client;
  if (!c.selected_server) return;
  const auto server = std::ranges::find(c.servers, *c.selected_server, &ServerEntry::id);
  if (server == c.servers.end()) return;
  const auto record = std::ranges::find(server->conversations, c.selected_conversation,
                                        &client::client::ConversationRecord::id);
  if (record == server->conversations.end()) return;
  if (record->target.kind != ConversationTarget::Kind::Channel) return;
  // The client takes the server by position, so the iterator is turned into an index; the list
  // must not change between the lookup and this call.
  client::client::join_channel(d.client, static_cast<std::size_t>(server - c.servers.begin()),
                               record->target.id);
}

// The row was captured when the button was drawn, so the list may be shorter by now. The button is
// also shown while the server is connecting, and the second check keeps a press then from starting
// another attempt.
void connect_server_row(Desktop& d, std::size_t row, ui::Context<Desktop>& cx) {
  cx.notify();
  if (row >= d.client.servers.size()) return;
  if (d.client.servers[row].connection != ServerEntry::Connection::Disconnected) return;
  client::client::connect_server_entry(d.client, row, std::nullopt, false);
}

void toggle_message_search(Desktop& d, ui::Window& window, ui::Context<Desktop>& cx) {
  cx.notify();
  // A search that is open but had a hit opened counts as inactive, so the button runs the open
  // hook again instead of closing it. The hook may be unset, and then the press just re-renders.
  if (!view::message_search_active(d)) {
    if (d.calls.open_search) d.calls.open_search(d, 0, window, cx);
    return;
  }
  d.search.reset();
  if (d.composer) {
    d.composer.read(cx.app()).focus(window);
    // Starts the blink anew, so the caret is visible as soon as the composer has the focus and not
    // in whatever half of the blink it had reached.
    scrolling::input_restart_caret(d.composer, cx.app());
  }
}

}  // namespace marvek::desktop::state

namespace marvek::desktop::view {
namespace {

using namespace ui;
using client::client::ConversationTarget;
using client::client::ServerEntry;

const ThemedColor kBorder{rgb(225, 228, 234), rgb(38, 45, 58)};
const ThemedColor kConversationIcon{rgb(93, 102, 120), rgb(148, 159, 178)};
const ThemedColor kAccent{rgb(59, 91, 219), rgb(91, 124, 250)};

struct LevelLook {
  std::string_view icon;
  ThemedColor color;
};

// Pending and Protected share the closed lock and differ by colour alone, so callers need the
// label as well. Unknown leaves the switch for the grey open lock at the end, which a value
// outside the enumerators would get too.
LevelLook look_of(SecurityLevel level) {
  switch (level) {
    case SecurityLevel::Unprotected:
      return {"unlock", {rgb(198, 43, 52), rgb(242, 84, 91)}};
    case SecurityLevel::Pending:
      return {"lock", {rgb(143, 91, 0), rgb(240, 178, 50)}};
    case SecurityLevel::Protected:
      return {"lock", {rgb(19, 128, 79), rgb(60, 207, 142)}};
    case SecurityLevel::Unknown:
      break;
  }
  return {"unlock", {rgb(93, 102, 120), rgb(148, 159, 178)}};
}

bool announces_e2ee(const ServerEntry& entry) {
  return client::client::has_capability(entry, "e2ee/1");
}

bool connected(const ServerEntry& entry) {
  return entry.connection == ServerEntry::Connection::Connected;
}

bool join_voice_shown(const ServerEntry& entry, const ConversationHeaderInput& in) {
  if (!in.is_channel || in.joined || !connected(entry) || announces_e2ee(entry)) return false;
  const auto mask = client::chat::channel_mask(entry, in.conversation->target.id);
  // Without a known mask the button is shown. With one, bit 0x04 must be set: a mask of 0x02 hides
  // the button and 0x04 shows it.
  return !mask || (*mask & 0x04u) != 0;
}

// The configured host (or the built-in one) serves calls unless it is this machine or the call
// workers are missing.
bool stream_host_accepted(const state::Desktop& d) {
  // An empty setting selects the built-in host. That one is converted to a string so that both
  // arms of the conditional have one type.
  const std::string host =
      d.settings.call_host.empty() ? std::string(kDefaultCallHost) : d.settings.call_host;
  return stream::link::check_host(host) && calls::is_stream_service_host(d.settings, host);
}

AnyElement filled_button(std::string_view id, std::string_view label, Window& window,
                         const WeakEntity<state::Desktop>& weak, ButtonAction action) {
  return text_button(id, label, window, weak, std::move(action));
}

// The row, target and media are captured by value because the listener runs after the frame's
// inputs are gone. The header passes media 2 for a meeting, 0 for the camera and 1 for the screen.
ButtonAction start_call(std::size_t row, ConversationTarget target, std::uint8_t media) {
  return [row, target, media](state::Desktop& d, Window&, Context<state::Desktop>& cx) {
    if (d.calls.open_call_link) d.calls.open_call_link(d, row, target, media, cx);
    cx.notify();
  };
}

}  // namespace

AnyElement security_badge(SecurityLevel level, std::string label, std::uint64_t key, float size) {
  const LevelLook look = look_of(level);
  return div(ElementId("security", key))
      .flex()
      .items_center()
      .justify_center()
      .role(Role::Image)
      .aria_label(label)
      .child(icon(look.icon).size(px(size)).tint(look.color));
}

std::string_view server_security_text(std::uint8_t status) {
  switch (status) {
    case 1:
      return "No end-to-end encryption; transport encryption only";
    case 2:
      return "MLS not established";
    case 3:
      return "MLS end-to-end encryption established";
    default:
      return "Encryption status unknown";
  }
}

// Takes the first rule that applies: the conversation's own label, the server's setup flag, the
// status of the bound group, and last the server's status byte. A server without records goes
// straight to the status byte; a byte of 2, for example, gives Pending with "MLS not established".
std::pair<SecurityLevel, std::string> conversation_security(const state::Desktop& d,
                                                            std::size_t row) {
  const ServerEntry& server = d.client.servers[row];
  const auto records = d.header_state.servers.find(server.id);
  const ServerSecurity* security =
      records == d.header_state.servers.end() ? nullptr : &records->second;
  // The selected conversation's own record, only when it belongs to this header's server.
  const ConversationSecurity* selected = nullptr;
  if (const auto open = client::client::open_conversation_position(d.client);
      open && open->first == row && security != nullptr) {
    // Two servers can both have a conversation 7, so the id is looked up here only once the open
    // conversation is known to be on this row.
    const auto it = security->conversations.find(d.client.selected_conversation);
    if (it != security->conversations.end()) selected = &it->second;
  }
  if (selected != nullptr && selected->label) {
    return {selected->label->level, selected->label->text};
  }
  if (security != nullptr && security->setup) {
    return {SecurityLevel::Pending, std::string(kSetupText)};
  }
  // A binding of kind 0, or one whose group has no recorded status, falls through to the server's
  // status byte.
  if (selected != nullptr && selected->binding && selected->binding->kind != 0) {
    const auto group = security->groups.find(selected->binding->group);
    if (group != security->groups.end()) {
      const GroupStatus& g = group->second;
      // Until the group is ready its variant promises nothing: even variant 2 gives Unknown with
      // the setup text. Variant 0 shows its own text instead, such as "Joining".
      if (!g.ready) {
        return {SecurityLevel::Unknown, g.variant == 0 ? g.text : std::string(kSetupText)};
      }
      switch (g.variant) {
        case 0:
          return {SecurityLevel::Unknown, g.text};
        case 1:
          return {SecurityLevel::Unprotected,
                  "No end-to-end encryption; transport encryption only"};
        case 2:
          return {SecurityLevel::Protected,
                  "End-to-end encrypted; every device verified by key transparency"};
        case 3:
          return {SecurityLevel::Protected, "End-to-end encrypted; contact verified"};
        case 4:
          // The reason is appended as it stands, so an empty one leaves the sentence ending after
          // the colon.
          return {SecurityLevel::Pending, std::string(kNeedsAttention) + g.text};
        default:
          break;
      }
    }
  }
  const std::uint8_t status = std::min<std::uint8_t>(server.encryption_status, 3);
  return {static_cast<SecurityLevel>(status), std::string(server_security_text(status))};
}

// Each condition can hide the buttons on its own, and the first that fails ends the check. A
// channel must be joined; a direct conversation needs a peer who is still on the server and is not
// the user's own session.
bool call_buttons_allowed(const state::Desktop& d, const ConversationHeaderInput& in) {
  const ServerEntry& entry = d.client.servers[in.server_row];
  if (!connected(entry)) return false;
  const ConversationTarget& target = in.conversation->target;
  if (target.kind == ConversationTarget::Kind::Channel) {
    if (!in.joined) return false;
  } else if (target.kind == ConversationTarget::Kind::User) {
    // For a direct conversation the target's id is a session number, the key of the user list. A
    // missing entry means that the peer has left.
    const auto user = entry.users.find(target.id);
    if (user == entry.users.end() || entry.own_session == target.id) return false;
    // The session may now be someone else's: a call rings only the conversation's peer.
    const auto& peer = in.conversation->peer;
    // If the recorded peer has stamp 0 and the user now at that session has stamp 1, the number
    // has passed to someone else. A conversation without a recorded peer skips this comparison.
    if (peer && peer->stamp != user->second.stamp) return false;
  } else {
    return false;
  }
  if (announces_e2ee(entry)) return false;
  const auto security = d.header_state.servers.find(entry.id);
  if (security != d.header_state.servers.end() && security->second.setup) return false;
  // There may be no desk at all, which counts as no call shown and none running, hence the null
  // checks here and at the end.
  const calls::CallDesk* desk = calls::find_call_desk(d);
  if (desk != nullptr && desk->stage) return false;
  if (!stream_host_accepted(d)) return false;
  if (!client::call::call_state_for(d.client, in.server_row, target).empty()) return false;
  // These two are not tied to this conversation: a call elsewhere hides the buttons here as well.
  return !d.client.outgoing_call && !(desk != nullptr && desk->current);
}

bool message_search_active(const state::Desktop& d) { return d.search && !d.search->hit_opened; }

AnyElement channel_header(const state::Desktop& d, const ConversationHeaderInput& in,
                          Window& window, const WeakEntity<state::Desktop>& weak) {
  const ServerEntry& entry = d.client.servers[in.server_row];
  const client::client::ConversationRecord& conversation = *in.conversation;
  const bool channel = conversation.target.kind == ConversationTarget::Kind::Channel;
  Div row = div("channel-header")
                .flex()
                .flex_row()
                .items_center()
                .w_full()
                .min_w(px(0))
                .h(px(52))
                .flex_shrink_0()
                .gap(rem(0.5))
                .padding_x(rem(1))
                .border_bottom(px(1))
                .border_color(kBorder);
  // The row is moved through each step and assigned back, and its children appear in the order of
  // these steps.
  row =
      std::move(row).child(icon(channel ? "hash" : "message").size(px(20)).tint(kConversationIcon));
  row = std::move(row).child(
      div()
          .flex()
          .flex_col()
          .flex_1()
          .min_w(px(0))
          // The header is one line high for each: a long title or status (an audio error) is
          // cut rather than pushed out of the header.
          .child(div("channel-heading").font_weight(600).truncate().child(conversation.title))
          .child(div("channel-topic")
                     .text_size(rem(0.8125))
                     .truncate()
                     .child(std::string(in.status_text))));
  // Without a sidebar the channels are reached through the sheet, so this button stands in for it.
  if (!in.sidebar_width) {
    row = std::move(row).child(
        icon_button("open-channels", "hash", "Channels", window, weak,
                    [](state::Desktop& s, Window&, Context<state::Desktop>& cx) {
                      state::open_channels_sheet(s, cx);
                    }));
  }
  if (connected(entry)) {
    if (join_voice_shown(entry, in)) {
      row = std::move(row).child(
          filled_button("join-voice", "Join voice", window, weak,
                        [](state::Desktop& s, Window&, Context<state::Desktop>& cx) {
                          state::join_selected_channel(s, cx);
                        }));
    }
    if (call_buttons_allowed(d, in)) {
      const ConversationTarget target = conversation.target;
      row = std::move(row).child(icon_button("native-meeting", "meeting", "Start meeting", window,
                                             weak, start_call(in.server_row, target, 2)));
      // When the content is narrow, the meeting button alone remains of the three.
      if (in.wide_content) {
        row = std::move(row)
                  .child(icon_button("native-camera", "video", "Start camera", window, weak,
                                     start_call(in.server_row, target, 0)))
                  .child(icon_button("share-screen", "screen", "Share screen", window, weak,
                                     start_call(in.server_row, target, 1)));
      }
    }
  } else {
    // Copied out because the listener outlives `in`, which is valid just for this call.
    const std::size_t server_row = in.server_row;
    row = std::move(row).child(filled_button(
        "connect-server",
        entry.connection == ServerEntry::Connection::Connecting ? "Connecting\u2026" : "Connect",
        window, weak, [server_row](state::Desktop& s, Window&, Context<state::Desktop>& cx) {
          state::connect_server_row(s, server_row, cx);
        }));
  }
  Div search = icon_button("open-search", "search", "Search messages", window, weak,
                           [](state::Desktop& s, Window& w, Context<state::Desktop>& cx) {
                             state::toggle_message_search(s, w, cx);
                           });
  // One value drives both the tint and the checked state, so what is seen and what is read aloud
  // agree.
  const bool searching = message_search_active(d);
  if (searching) search = std::move(search).bg(kAccent.resolve().with_alpha(46.0f / 255));
  // A toggle: a screen reader hears whether the search is open, as the tint shows.
  row = std::move(row).child(std::move(search).aria_checked(searching));

  auto [level, text] = conversation_security(d, in.server_row);
  // The tooltip needs its own copy, taken here because the text is moved into the badge below.
  const std::string tip = text;
  // The badge's key lies past the row numbers: with two servers, row 0 gives key 2. It therefore
  // cannot equal a key that is a plain server row.
  row =
      std::move(row).child(div("conversation-security")
                               .flex_shrink_0()
                               .tooltip(tooltips::text_tip(tip))
                               .child(security_badge(level, std::move(text),
                                                     in.server_row + d.client.servers.size(), 18)));
  return row;
}

AnyElement channel_header(state::Desktop& d, const ConversationHeaderInput& in, Window& window,
                          Context<state::Desktop>& cx) {
  return channel_header(static_cast<const state::Desktop&>(d), in, window, cx.weak_entity());
}

}  // namespace marvek::desktop::view
