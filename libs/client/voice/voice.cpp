/*
 * Decides which servers the user speaks on and keeps each server's mute and deaf flags in step
 * with its connection. Joins and toggles work out a list of wanted changes, and
 * apply_voice_records is the one place that stores the two flags and sends them. The voice list is
 * separate state: a server is active only when it is listed and its flags and connection let it
 * transmit. Code that makes one server exclusive must therefore find the active ones before it
 * replaces the list. Refusals are reported through the server's status text.
 */
#include "client/voice/voice.hpp"

#include <algorithm>
#include <utility>

#include "client/client/status.hpp"
#include "client/native/handle.hpp"

namespace marvek::client::client {

namespace {

using Connection = ServerEntry::Connection;

const ServerEntry* first_with_id(const std::vector<ServerEntry>& servers, std::string_view id) {
  auto it = std::ranges::find(servers, id, &ServerEntry::id);
  return it == servers.end() ? nullptr : &*it;
}

std::optional<std::size_t> row_of(const std::vector<ServerEntry>& servers, std::string_view id) {
  auto it = std::ranges::find(servers, id, &ServerEntry::id);
  if (it == servers.end()) return std::nullopt;
  return static_cast<std::size_t>(it - servers.begin());
}

// A server that is still connecting counts as transmitting. The voice list is not consulted here;
// callers combine the two.
bool transmits(const ServerEntry& entry) {
  return entry.connection != Connection::Disconnected && voice_supported(entry) &&
         !entry.self_mute && !entry.self_deaf;
}

bool listed(const Client& client, std::string_view id) {
  return std::ranges::find(client.voice_list, id) != client.voice_list.end();
}

void remove_id(std::vector<std::string>& list, std::string_view id) {
  std::erase_if(list, [&](const std::string& s) { return s == id; });
}

// Steps 4.2 to 4.4 of the mute toggle for a muted or deafened server; `quiet` drops a
// VoiceSwitch for a server where voice is refused anyway.
std::optional<VoiceSwitch> unmute_or_switch(Client& client, std::size_t row, bool quiet) {
  const auto id = client.servers[row].id;
  // A listed server can be unmuted without a question, even while others transmit, because its
  // place in the voice list stays as it is.
  if (listed(client, id)) {
    apply_voice_records(client, {{id, false, false}});
    return std::nullopt;
  }
  auto active = transmitting_voice_rows(client);
  if (!active.empty()) {
    // The check leaves its reason as the server's status, so the user still learns why nothing
    // happened.
    if (quiet && check_voice_allowed(client.servers, row)) return std::nullopt;
    // Nothing has been changed at this point; the list and the flags stay as they were until the
    // question is answered.
    return VoiceSwitch{std::move(active), row};
  }
  // Replacing the list also drops listed servers that are muted. They need no change record, since
  // they are not transmitting.
  client.voice_list = {id};
  apply_voice_records(client, {{id, false, false}});
  return std::nullopt;
}

}  // namespace

// The first reason found is the one shown, and a server that is still connecting is already
// refused. When nothing objects, the earlier status text is left alone.
bool check_voice_allowed(std::vector<ServerEntry>& servers, std::size_t row) {
  auto& entry = servers[row];
  if (entry.connection != Connection::Connected) {
    set_server_status(entry, kNotConnected);
    return true;
  }
  if (entry.own_session) {
    auto it = entry.users.find(*entry.own_session);
    // While the own user has no record yet, this test cannot refuse.
    if (it != entry.users.end() &&
        (it->second.muted || it->second.deafened || it->second.suppressed)) {
      set_server_status(entry, kCannotSpeak);
      return true;
    }
  }
  // A missing limit does not refuse. A limit of 30'000 passes, 29'999 does not.
  if (entry.server_config && entry.server_config->max_bandwidth &&
      *entry.server_config->max_bandwidth < 30'000) {
    set_server_status(entry, kNoBandwidth);
    return true;
  }
  return false;
}

std::optional<std::size_t> next_transmitting_voice_server(
    std::size_t& cursor, const std::vector<std::string>& voice_list,
    const std::vector<ServerEntry>& servers) {
  while (cursor < voice_list.size()) {
    // The cursor moves on before the test, so the next call starts behind the returned server.
    // With A, B, C listed and B muted, the calls return A (cursor 1), C (cursor 3) and then
    // nothing.
    const auto& id = voice_list[cursor++];
    auto row = row_of(servers, id);
    if (row && transmits(servers[*row])) return row;
  }
  return std::nullopt;
}

std::vector<std::size_t> transmitting_voice_rows(const Client& client) {
  std::vector<std::size_t> rows;
  std::size_t cursor = 0;
  while (auto row = next_transmitting_voice_server(cursor, client.voice_list, client.servers)) {
    rows.push_back(*row);
  }
  return rows;
}

bool is_active_voice_server(const Client& client, std::string_view server_id) {
  const auto* entry = first_with_id(client.servers, server_id);
  return entry != nullptr && listed(client, server_id) && transmits(*entry);
}

void apply_voice_records(Client& client, const std::vector<VoiceChange>& changes) {
  for (const auto& change : changes) {
    auto row = row_of(client.servers, change.server_id);
    if (!row) continue;
    auto& entry = client.servers[*row];
    bool mute = false;
    // Deaf implies mute: a change asking for deaf without mute is stored with both flags set.
    if (change.mute || change.deaf) {
      mute = true;
    } else if (entry.self_mute) {
      // A server where voice is blocked stays muted and shows why.
      mute = check_voice_allowed(client.servers, *row);
    }
    // Taken as asked even when speaking is refused: unmuting a muted and deafened server that is
    // refused ends with it muted but hearing.
    const bool deaf = change.deaf;
    // Equal flags send nothing, though the check above may already have stored a status.
    if (mute == entry.self_mute && deaf == entry.self_deaf) continue;
    // The user answered a stopped microphone by unmuting: its line would now tell of the past.
    if (!mute && entry.status == kMicrophoneStopped) clear_server_status(entry);
    entry.self_mute = mute;
    entry.self_deaf = deaf;
    // Without a handle the choice is still stored; only the sending is skipped.
    if (!client.handle) continue;
    auto sent = client.handle->send_client_command(
        entry.id, native::client_command::SetSelfMuteDeaf{mute, deaf});
    // The stored flags stay: the view shows the wanted state and the next change sends again.
    if (!sent) set_server_status(entry, sent.error().message());
  }
}

std::vector<VoiceChange> exclusive_voice(Client& client, std::string_view server_id) {
  std::vector<VoiceChange> changes;
  // Has to run before the list is replaced below, because the active servers are found through it.
  // The mutes are only returned, so the caller must pass them to apply_voice_records.
  for (auto other : transmitting_voice_rows(client)) {
    const auto& id = client.servers[other].id;
    if (id != server_id) changes.push_back({id, true, false});
  }
  client.voice_list = {std::string(server_id)};
  return changes;
}

// Makes the server the only listed one and lets it hear, but does not unmute it: the stored mute
// choice is passed along. join_voice, in contrast, asks for both flags to be cleared.
void enable_voice(Client& client, std::size_t row) {
  auto& entry = client.servers[row];
  if (!voice_supported(entry)) {
    set_server_status(entry, kEndToEndVoice);
    return;
  }
  const auto id = entry.id;
  auto changes = exclusive_voice(client, id);
  if (entry.self_deaf && std::ranges::find(changes, id, &VoiceChange::server_id) == changes.end()) {
    changes.push_back({id, entry.self_mute, false});
  }
  apply_voice_records(client, changes);
}

bool self_mute_server(Client& client, std::size_t row) {
  const auto& entry = client.servers[row];
  if (entry.self_mute) return false;
  // Passes the stored deaf flag along so that muting does not change it.
  apply_voice_records(client, {{entry.id, true, entry.self_deaf}});
  return true;
}

VoiceState voice_state(const Client& client, std::size_t row) {
  const auto& entry = client.servers[row];
  if (entry.connection == Connection::Disconnected || !voice_supported(entry)) {
    return VoiceState::Unavailable;
  }
  // Tested before the list, so a deafened server shows as Deafened even if it was never joined.
  if (entry.self_deaf) return VoiceState::Deafened;
  if (listed(client, entry.id)) return entry.self_mute ? VoiceState::Muted : VoiceState::Speaking;
  return VoiceState::NotJoined;
}

void join_voice(Client& client, std::size_t row, bool additive) {
  if (!voice_supported(client.servers[row])) {
    set_server_status(client.servers[row], kEndToEndVoice);
    return;
  }
  // A refused join ends here, before the voice list or any other server is touched.
  if (check_voice_allowed(client.servers, row)) return;
  const auto id = client.servers[row].id;
  std::vector<VoiceChange> changes;
  if (additive) {
    // Removing the id first avoids a duplicate entry; a server that joins again moves to the end
    // of the list.
    remove_id(client.voice_list, id);
    client.voice_list.push_back(id);
  } else {
    changes = exclusive_voice(client, id);
  }
  // Added last because changes are applied in order: the other servers are muted before this one
  // opens.
  changes.push_back({id, false, false});
  apply_voice_records(client, changes);
}

std::optional<VoiceSwitch> toggle_server_voice(Client& client, std::size_t row, bool deafen) {
  auto& entry = client.servers[row];
  if (!voice_supported(entry)) {
    set_server_status(entry, kEndToEndVoice);
    return std::nullopt;
  }
  const auto id = entry.id;
  if (deafen) {
    // Deafening also mutes, and undoing it keeps that mute. A speaking server becomes muted and
    // deaf after one press, and muted but hearing after the second.
    apply_voice_records(client, {entry.self_deaf ? VoiceChange{id, entry.self_mute, false}
                                                 : VoiceChange{id, true, true}});
    return std::nullopt;
  }
  if (!entry.self_mute && !entry.self_deaf) {
    apply_voice_records(client, {{id, true, false}});
    return std::nullopt;
  }
  if (check_voice_allowed(client.servers, row)) {
    const auto& e = client.servers[row];
    // A refused press on a connected server still ends deafness and leaves it muted. On a server
    // that is not connected, the deaf choice is kept.
    const bool deaf = e.connection == Connection::Connected ? false : e.self_deaf;
    apply_voice_records(client, {{id, true, deaf}});
    return std::nullopt;
  }
  return unmute_or_switch(client, row, false);
}

std::optional<VoiceSwitch> toggle_voice_everywhere(Client& client, bool deafen) {
  // Joined servers are toggled as a group; the server of the open conversation is used only when
  // this comes back empty.
  const auto joined = voice_list_filter(client.servers, client.voice_list);
  if (!joined.empty()) {
    std::vector<VoiceChange> changes;
    if (deafen) {
      // One hearing server is enough to deafen all of them. Only when every one is deaf does the
      // press restore hearing, each keeping its own mute flag.
      const bool any_hearing =
          std::ranges::any_of(joined, [](const auto& s) { return !s.self_deaf; });
      for (const auto& s : joined) {
        changes.push_back(any_hearing ? VoiceChange{s.id, true, true}
                                      : VoiceChange{s.id, s.self_mute, false});
      }
    } else {
      std::vector<VoiceListServer> considered;
      std::ranges::copy_if(joined, std::back_inserter(considered),
                           [](const auto& s) { return !s.self_deaf; });
      // Deafened servers are left out unless all are deafened. With A speaking, B muted and C
      // deaf, a press mutes A and leaves B and C as they are; the next asks to unmute A and B. If
      // all are deaf, the press asks to clear both flags everywhere.
      if (considered.empty()) considered = joined;
      const bool any_speaking = std::ranges::any_of(
          considered, [](const auto& s) { return !s.self_mute && !s.self_deaf; });
      for (const auto& s : considered) changes.push_back({s.id, any_speaking, false});
    }
    apply_voice_records(client, changes);
    return std::nullopt;
  }
  const auto open = open_conversation_position(client);
  if (!open) return std::nullopt;
  const auto row = open->first;
  const auto& entry = client.servers[row];
  // Unlike toggle_server_voice, this gives up without setting a status.
  if (entry.connection == Connection::Disconnected || !voice_supported(entry)) return std::nullopt;
  if (deafen) {
    // Mute is set in both directions, so ending deafness here does not start speaking.
    apply_voice_records(client, {{entry.id, true, !entry.self_deaf}});
    return std::nullopt;
  }
  if (!entry.self_mute && !entry.self_deaf) {
    apply_voice_records(client, {{entry.id, true, false}});
    return std::nullopt;
  }
  // Asks for the quiet form because, unlike toggle_server_voice, this path has not yet checked
  // whether voice is refused.
  return unmute_or_switch(client, row, true);
}

}  // namespace marvek::client::client
