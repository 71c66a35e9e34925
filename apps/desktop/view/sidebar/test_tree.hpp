#pragma once

// Small servers for the shell's tests: channels under their parents, direct conversations and
// users, as the client model holds them.

#include <optional>
#include <set>
#include <string>

#include "client/client/model.hpp"

namespace marvek::desktop::view::testing {

inline void add_channel(client::client::ServerEntry& e, std::uint32_t id,
                        std::optional<std::uint32_t> parent, std::string title) {
  client::client::ConversationRecord c;
  c.id = static_cast<std::int32_t>(id);
  c.target = client::client::ConversationTarget::channel(id);
  c.parent = parent;
  c.title = std::move(title);
  c.position = static_cast<std::int32_t>(id);
  e.conversations.push_back(std::move(c));
  e.channel_ids.insert(id);
}

// Channels `from` up to `to` (not included) under the root, each titled "c" and its id.
inline void add_channels(client::client::ServerEntry& e, std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t id = from; id < to; ++id) add_channel(e, id, 0, "c" + std::to_string(id));
}

inline void add_direct(client::client::ServerEntry& e, std::int32_t id, std::string title) {
  client::client::ConversationRecord c;
  c.id = id;
  c.target = client::client::ConversationTarget::user(static_cast<std::uint32_t>(-id));
  c.title = std::move(title);
  c.position = client::client::kDirectPosition;
  e.conversations.push_back(std::move(c));
}

inline void add_user(client::client::ServerEntry& e, std::uint32_t session, std::string name,
                     std::uint32_t channel, std::set<std::uint32_t> listening = {}) {
  session::connection::UserRecord u;
  u.session = session;
  u.name = std::move(name);
  u.channel = channel;
  u.listening = std::move(listening);
  e.users[session] = std::move(u);
}

inline client::client::ConversationRecord& conversation(client::client::ServerEntry& e,
                                                        std::int32_t id) {
  return *e.find_conversation(id);
}

// Root (0) expanded, holding Lobby (1) and a collapsed Games (2) with Chess (3) and Go (4).
inline client::client::ServerEntry tree_server(std::string id) {
  client::client::ServerEntry e;
  e.id = id;
  e.name = std::move(id);
  e.connection = client::client::ServerEntry::Connection::Connected;
  add_channel(e, 0, std::nullopt, "Root");
  add_channel(e, 1, 0, "Lobby");
  add_channel(e, 2, 0, "Games");
  add_channel(e, 3, 2, "Chess");
  add_channel(e, 4, 2, "Go");
  e.expanded[0] = true;
  e.expanded[2] = false;
  return e;
}

}  // namespace marvek::desktop::view::testing
