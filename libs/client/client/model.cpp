#include "client/client/model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "client/conversation/conversation.hpp"
#include "client/tree/tree.hpp"

namespace marvek::client::client {

namespace {
std::atomic<std::uint64_t> g_notice_ids{0};

constexpr std::string_view kE2ee = "e2ee/1";

bool has(const std::vector<std::string>& capabilities, std::string_view token) {
  return std::ranges::find(capabilities, token) != capabilities.end();
}
}  // namespace

std::uint64_t next_notice_id() noexcept {
  return g_notice_ids.fetch_add(1, std::memory_order_relaxed);
}

ConversationRecord* ServerEntry::find_conversation(std::int32_t conversation_id) {
  auto it = std::ranges::find(conversations, conversation_id, &ConversationRecord::id);
  return it == conversations.end() ? nullptr : &*it;
}

const ConversationRecord* ServerEntry::find_conversation(std::int32_t conversation_id) const {
  auto it = std::ranges::find(conversations, conversation_id, &ConversationRecord::id);
  return it == conversations.end() ? nullptr : &*it;
}

ServerEntry conversations_from_saved(const core::servers::ServerBookmark& bookmark) {
  ServerEntry entry;
  entry.id = bookmark.id;
  entry.name = bookmark.name;
  entry.bookmark = bookmark;
  for (const auto& cached : bookmark.cached_channels) {
    auto c = conversation::new_channel(cached.id, cached.parent, cached.name, cached.position);
    c.subtitle = "Saved channel history";
    entry.conversations.push_back(std::move(c));
  }
  if (entry.find_conversation(0) == nullptr) {
    entry.conversations.insert(entry.conversations.begin(), conversation::new_default());
  }
  // The cache keeps the order the server sent; shown offline, the tree keeps the order it had.
  tree::sort_conversations(entry);
  return entry;
}

std::int32_t find_or_create_direct_conversation(ServerEntry& entry, const UserRecord& user,
                                                std::string_view shown_name) {
  const std::string key = user.hash ? fmt::format("direct:{}", *user.hash)
                                    : fmt::format("direct:pending:{}:{}:{}", entry.generation,
                                                  user.session, user.stamp);
  const auto target = ConversationTarget::user(user.session);
  auto existing = std::ranges::find(entry.conversations, key, &ConversationRecord::key);
  if (existing == entry.conversations.end() && !user.hash) {
    // A user without a certificate has their messages filed by name, session and account, the
    // key their conversation takes at its first message (not once its peer left on this
    // connection: the name and session are then a newcomer's); one bound to this very user may
    // still carry the name they had before a rename.
    const std::string filed = conversation::filed_direct_key(user);
    existing = std::ranges::find_if(entry.conversations, [&](const ConversationRecord& c) {
      if (c.target.kind != ConversationTarget::Kind::User) return false;
      return (!c.peer_left && c.key == filed) ||
             (c.key.starts_with("direct:") && c.peer && !c.peer->hash &&
              c.peer->session == user.session && c.peer->stamp == user.stamp);
    });
  }
  if (existing != entry.conversations.end()) {
    existing->target = target;
    existing->peer = user;
    return existing->id;
  }
  const std::int32_t id = conversation::free_direct_id(entry.conversations);
  auto c = conversation::new_direct(shown_name, target, key, id);
  c.peer = user;
  entry.conversations.push_back(std::move(c));
  return id;
}

std::vector<VoiceListServer> voice_list_filter(const std::vector<ServerEntry>& servers,
                                               const std::vector<std::string>& voice_list) {
  std::vector<VoiceListServer> out;
  for (const auto& id : voice_list) {
    auto it = std::ranges::find(servers, id, &ServerEntry::id);
    if (it == servers.end() || it->connection == ServerEntry::Connection::Disconnected ||
        has(it->capabilities, kE2ee)) {
      continue;
    }
    out.push_back({id, it->self_mute, it->self_deaf});
  }
  return out;
}

}  // namespace marvek::client::client
