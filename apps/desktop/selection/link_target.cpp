#include "selection/link_target.hpp"

#include <algorithm>
#include <variant>

#include "state/desktop.hpp"
#include "view/layers/layers.hpp"

namespace marvek::desktop::document_links {
namespace {

using client::client::ConversationTarget;
using client::client::ServerEntry;

// The window's modal surfaces: the layers' own, and the Desktop's dialogs and prompts beside them.
bool modal_open(const state::Desktop& d) {
  return view::other_modal_open(d) || d.server_dialog || d.delete_prompt || d.speak_prompt ||
         d.settings_open || d.root_view.layers.overlay_mask != 0;
}

bool has_channel(const ServerEntry& server, std::uint32_t channel) {
  return std::any_of(server.conversations.begin(), server.conversations.end(), [&](const auto& c) {
    return c.target.kind == ConversationTarget::Kind::Channel && c.target.id == channel;
  });
}

// The selected conversation is the channel `channel` of `server`.
bool shows_channel(const state::Desktop& d, const ServerEntry& server, std::uint32_t channel) {
  if (d.client.selected_server != server.id) return false;
  return std::any_of(server.conversations.begin(), server.conversations.end(), [&](const auto& c) {
    return c.id == d.client.selected_conversation &&
           c.target.kind == ConversationTarget::Kind::Channel && c.target.id == channel;
  });
}

bool same_token(const std::shared_ptr<const void>& link,
                const std::shared_ptr<const void>& current) {
  return current && !link.owner_before(current) && !current.owner_before(link);
}

}  // namespace

bool resolve_link_target(const state::DocumentLinkTarget& target, const state::Desktop& d,
                         const LinkTokens& tokens) {
  const std::shared_ptr<const void> token = target.token.lock();
  if (!token) return false;
  const auto& servers = d.client.servers;
  const auto it = std::find_if(servers.begin(), servers.end(), [&](const ServerEntry& s) {
    return s.id == target.server_key && s.generation == target.generation;
  });
  if (it == servers.end() || it->connection != ServerEntry::Connection::Connected) return false;
  const ServerEntry& server = *it;
  const std::size_t row = static_cast<std::size_t>(it - servers.begin());
  switch (target.kind) {
    case 2: {
      const auto* info = d.dialog ? std::get_if<state::dialog::UserInfo>(&d.dialog->kind) : nullptr;
      if (info == nullptr || info->server_index != row || info->session != target.target_id)
        return false;
      if (!server.users.contains(target.target_id)) return false;
      const auto current = tokens.users.find(target.target_id);
      return current != tokens.users.end() && same_token(token, current->second);
    }
    case 1: {
      if (modal_open(d) || !shows_channel(d, server, target.target_id)) return false;
      if (!has_channel(server, target.target_id)) return false;
      const auto current = tokens.channels.find(target.target_id);
      return current != tokens.channels.end() && same_token(token, current->second);
    }
    case 0:
      if (modal_open(d) || !shows_channel(d, server, 0)) return false;
      return same_token(token, tokens.server);
    default:
      return false;
  }
}

bool resolve_link_target(const state::DocumentLinkTarget& target, const state::Desktop& d) {
  const auto extras = d.server_extras.find(target.server_key);
  if (extras == d.server_extras.end()) return false;
  return resolve_link_target(target, d, extras->second.link_tokens);
}

}  // namespace marvek::desktop::document_links
