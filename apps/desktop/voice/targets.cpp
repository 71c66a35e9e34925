/*
 * Ties voice controls to the server and place they were made for, and acts on them only if that
 * still holds. A control carries a captured target; on use it is matched against the current
 * server list, because row numbers may have changed since. Toggles pass their outcome to
 * apply_voice_change, which either clears the pending question or stores a new one, and
 * answer_speak_prompt checks that question against the present state before joining voice.
 */
#include "voice/targets.hpp"

#include <algorithm>

#include "selection/selection.hpp"

namespace marvek::desktop::voice {

namespace {

using client::client::ServerEntry;
using Connection = ServerEntry::Connection;

// Null without an own session or when users has no record for it. The pointer leads into
// entry.users, so it lasts no longer than that record.
const client::client::UserRecord* own_user(const ServerEntry& entry) {
  if (!entry.own_session) return nullptr;
  const auto it = entry.users.find(*entry.own_session);
  return it == entry.users.end() ? nullptr : &it->second;
}

const client::client::ConversationRecord* channel_conversation(const ServerEntry& entry,
                                                               std::int32_t id) {
  const auto* conversation = entry.find_conversation(id);
  if (conversation == nullptr ||
      conversation->target.kind != client::client::ConversationTarget::Kind::Channel) {
    return nullptr;
  }
  return conversation;
}

// The target is current, its server connected, and the own user still in the target's channel,
// which still exists.
bool still_in_place(const VoiceTarget& target, const std::vector<ServerEntry>& servers) {
  const auto [current, row] = find_voice_target(target, servers);
  if (!current) return false;
  const ServerEntry& entry = servers[row];
  // Without a captured channel there is no place to compare, so the answer is no.
  if (entry.connection != Connection::Connected || !target.channel) return false;
  const auto* user = own_user(entry);
  const auto* channel = channel_conversation(entry, *target.channel);
  return user != nullptr && channel != nullptr && channel->target.id == user->channel;
}

}  // namespace

// The channel stays empty when there is no own user or no channel conversation matches the user's
// channel; still_in_place then refuses the target, while locate_voice_target can still match it.
VoiceTarget capture_voice_target(const ServerEntry& entry) {
  VoiceTarget target;
  if (const auto* user = own_user(entry)) {
    target.own_user = std::pair{user->stamp, user->channel};
    for (const auto& conversation : entry.conversations) {
      if (conversation.target.kind == client::client::ConversationTarget::Kind::Channel &&
          conversation.target.id == user->channel) {
        target.channel = conversation.id;
        break;
      }
    }
  }
  target.server_id = entry.id;
  target.generation = entry.generation;
  target.connection = std::make_shared<const ConnectionIdentity>(
      ConnectionIdentity{entry.bookmark.host, entry.bookmark.username, entry.bookmark.port,
                         entry.bookmark.certificate_sha256});
  return target;
}

// Compares the server and its connection details but not the own user. A target without a
// connection matches nothing, and on failure the second value is servers.size(), which is not a
// valid row.
std::pair<bool, std::size_t> locate_voice_target(const VoiceTarget& target,
                                                 const std::vector<ServerEntry>& servers) {
  for (std::size_t row = 0; row < servers.size(); ++row) {
    const ServerEntry& e = servers[row];
    if (e.id == target.server_id && e.generation == target.generation && target.connection &&
        e.bookmark.host == target.connection->host && e.bookmark.port == target.connection->port &&
        e.bookmark.username == target.connection->username &&
        e.bookmark.certificate_sha256 == target.connection->certificate_sha256) {
      return {true, row};
    }
  }
  return {false, servers.size()};
}

// Adds the own user to the match: stamp and channel must equal the captured pair, and a target
// captured without a user matches only while there is still none. The row can be valid although
// the flag is false, so callers test the flag first.
std::pair<bool, std::size_t> find_voice_target(const VoiceTarget& target,
                                               const std::vector<ServerEntry>& servers) {
  const auto [found, row] = locate_voice_target(target, servers);
  if (!found) return {false, row};
  if (const auto* user = own_user(servers[row])) {
    return {target.own_user == std::pair{user->stamp, user->channel}, row};
  }
  return {!target.own_user, row};
}

void toggle_voice_on(state::Desktop& desktop, const VoiceTarget& target, Toggle which,
                     ui::Context<state::Desktop>& cx) {
  auto& servers = desktop.client.servers;
  const auto [found, row] = locate_voice_target(target, servers);
  if (!found) return;
  const ServerEntry& entry = servers[row];
  // Undoing a mute, or using either toggle while deafened, needs the user still in the captured
  // channel. Muting or deafening from an undeafened state needs only the same server connection,
  // so it still works after the user has moved to another channel.
  const bool audible_again = (which == Toggle::Mute && entry.self_mute) || entry.self_deaf;
  if (audible_again && !still_in_place(target, servers)) return;
  apply_voice_change(
      desktop, client::client::toggle_server_voice(desktop.client, row, which == Toggle::Deafen));
  cx.notify();
}

void toggle_by_shortcut(state::Desktop& desktop, bool deafen) {
  apply_voice_change(desktop, client::client::toggle_voice_everywhere(desktop.client, deafen));
}

void apply_voice_change(state::Desktop& desktop,
                        const std::optional<client::client::VoiceSwitch>& outcome) {
  if (!outcome) {
    desktop.speak_prompt.reset();
    return;
  }
  // The question takes the menu's place; the menu layer drops its surface on the next frame.
  desktop.messages.menu.reset();
  desktop.shell.target_menu.reset();
  desktop.root_view.layers.menu_request = false;
  const auto& servers = desktop.client.servers;
  // Every row in the outcome is checked before it is used as an index; one row out of range drops
  // the question.
  const bool inside =
      outcome->requested < servers.size() &&
      std::ranges::all_of(outcome->active, [&](std::size_t r) { return r < servers.size(); });
  if (!inside) {
    desktop.speak_prompt.reset();
    return;
  }
  SpeakPrompt prompt;
  // Stored as captured targets rather than rows, so the answer can find the same servers if the
  // list has changed by then.
  prompt.target = capture_voice_target(servers[outcome->requested]);
  prompt.server_name = servers[outcome->requested].name;
  for (const std::size_t r : outcome->active) {
    prompt.other_targets.push_back(capture_voice_target(servers[r]));
    prompt.other_names.push_back(servers[r].name);
  }
  prompt.voice_servers = desktop.client.voice_list;
  desktop.speak_prompt = std::move(prompt);
}

void answer_speak_prompt(state::Desktop& desktop, SpeakChoice choice,
                         ui::Context<state::Desktop>& cx) {
  if (!desktop.speak_prompt) return;
  const SpeakPrompt prompt = std::move(*desktop.speak_prompt);
  // Moving out of the optional leaves it engaged, so the reset is what removes the question, even
  // if a check below rejects the answer.
  desktop.speak_prompt.reset();
  cx.notify();
  const auto& servers = desktop.client.servers;

  std::vector<std::string> speaking, asked;
  for (std::size_t row = 0; row < servers.size(); ++row) {
    if (client::client::voice_state(desktop.client, row) == client::client::VoiceState::Speaking) {
      speaking.push_back(servers[row].id);
    }
  }
  for (const auto& other : prompt.other_targets) asked.push_back(other.server_id);
  // Sorting makes the comparison independent of row order. If the question named only server "b"
  // and now "b" and "c" are speaking, the lists differ and the answer is dropped. The voice list
  // is compared unsorted, so a changed order there also counts as a change.
  std::ranges::sort(speaking);
  std::ranges::sort(asked);
  if (speaking != asked || desktop.client.voice_list != prompt.voice_servers) return;
  for (const auto& other : prompt.other_targets) {
    if (!still_in_place(other, servers)) return;
  }
  if (!still_in_place(prompt.target, servers)) return;
  // still_in_place has just found this target in the same list, so the row is valid.
  const std::size_t row = find_voice_target(prompt.target, servers).second;
  client::client::join_voice(desktop.client, row, choice == SpeakChoice::Both);
}

void open_voice_target(const VoiceTarget& target, state::Desktop& desktop,
                       ui::Context<state::Desktop>& cx) {
  const auto [current, row] = find_voice_target(target, desktop.client.servers);
  if (!current) return;
  const ServerEntry& entry = desktop.client.servers[row];
  // A user record left in an entry that isn't connected is ignored, which leads to selecting the
  // server row instead of opening a channel.
  const auto* user = entry.connection == Connection::Connected ? own_user(entry) : nullptr;
  std::optional<std::int32_t> channel;
  if (user != nullptr) {
    for (const auto& conversation : entry.conversations) {
      if (conversation.target.kind == client::client::ConversationTarget::Kind::Channel &&
          conversation.target.id == user->channel) {
        channel = conversation.id;
        break;
      }
    }
  }
  if (channel) {
    state::open_conversation(desktop, row, *channel, cx);
  } else {
    state::select_server_row(desktop, row, cx);
  }
  cx.notify();
}

// Without an own session any marked session counts as another one. With own session 1, {1} gives
// false and {1, 7} gives true.
bool has_other_sessions(const ServerEntry& entry) {
  if (!entry.own_session) return !entry.marked_sessions.empty();
  return std::ranges::any_of(entry.marked_sessions,
                             [&](std::uint32_t s) { return s != *entry.own_session; });
}

}  // namespace marvek::desktop::voice
