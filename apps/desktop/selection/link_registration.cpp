#include "selection/link_registration.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "selection/link_target.hpp"
#include "state/desktop.hpp"

namespace marvek::desktop::document_links {
namespace {

using client::client::ConversationTarget;

// The token in `slot`, made when there is none yet.
const std::shared_ptr<const void>& current(std::shared_ptr<const void>& slot) {
  if (!slot) slot = std::make_shared<const char>('\0');
  return slot;
}

}  // namespace

std::optional<LinkElement> message_link_element(
    const client::client::ConversationRecord& conversation) {
  if (conversation.target.kind != ConversationTarget::Kind::Channel) return std::nullopt;
  return LinkElement{kChannelLink, conversation.target.id};
}

state::DocumentLinkTarget register_link_target(state::Desktop& d, std::string_view server_key,
                                               std::uint64_t generation, LinkElement element) {
  state::DocumentLinkTarget target{
      std::string(server_key), generation, element.kind, element.id, {}};
  const bool saved = std::any_of(d.client.servers.begin(), d.client.servers.end(),
                                 [&](const auto& s) { return s.id == server_key; });
  if (!saved) return target;
  auto extras = d.server_extras.find(server_key);
  if (extras == d.server_extras.end())
    extras = d.server_extras.emplace(std::string(server_key), state::ServerExtras{}).first;
  LinkTokens& tokens = extras->second.link_tokens;
  switch (element.kind) {
    case kServerLink:
      target.token = current(tokens.server);
      break;
    case kChannelLink:
      target.token = current(tokens.channels[element.id]);
      break;
    case kUserLink:
      target.token = current(tokens.users[element.id]);
      break;
    default:
      break;
  }
  return target;
}

state::DocumentLinkTarget drawn_link_target(const state::Desktop& d, std::string_view server_key,
                                            std::uint64_t generation, LinkElement element) {
  state::DocumentLinkTarget target{
      std::string(server_key), generation, element.kind, element.id, {}};
  const auto extras = d.server_extras.find(server_key);
  if (extras == d.server_extras.end()) return target;
  const LinkTokens& tokens = extras->second.link_tokens;
  const auto in = [&](const auto& map) -> std::shared_ptr<const void> {
    const auto found = map.find(element.id);
    return found == map.end() ? nullptr : found->second;
  };
  switch (element.kind) {
    case kServerLink:
      target.token = tokens.server;
      break;
    case kChannelLink:
      target.token = in(tokens.channels);
      break;
    case kUserLink:
      target.token = in(tokens.users);
      break;
    default:
      break;
  }
  return target;
}

bool link_target_current(const state::DocumentLinkTarget& target, const state::Desktop& d) {
  if (d.calls.resolve_link_target) return d.calls.resolve_link_target(target, d);
  return resolve_link_target(target, d);
}

}  // namespace marvek::desktop::document_links
