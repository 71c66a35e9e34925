#pragma once

// The drawing side of document links: the element that draws a document's links registers the
// current token of what it stands for (a server, a channel or a user) in the server's
// `ServerExtras`, and every link it draws carries that token weakly. A link acts only while its
// token is still the one registered there (`resolve_link_target`).

#include <cstdint>
#include <optional>
#include <string_view>

#include "client/client/model.hpp"
#include "state/access.hpp"

namespace marvek::desktop::state {
class Desktop;
}

namespace marvek::desktop::document_links {

inline constexpr std::uint8_t kServerLink = 0;
inline constexpr std::uint8_t kChannelLink = 1;
inline constexpr std::uint8_t kUserLink = 2;

// What the links of a drawn document belong to: a kind above and the channel id or session.
struct LinkElement {
  std::uint8_t kind = kChannelLink;
  std::uint32_t id = 0;
  friend bool operator==(const LinkElement&, const LinkElement&) = default;
};

// The element a message of `conversation` draws its links in: the channel of a channel
// conversation. None for a direct or server conversation, whose links check only the
// message's origin.
std::optional<LinkElement> message_link_element(
    const client::client::ConversationRecord& conversation);

// The target for the links `element` draws for the saved server `server_key` on its connection
// `generation`: the server's current token of that element, made on its first drawing and kept
// while the server's entry lives. Without such a saved server the target has no token, so its
// links never act.
state::DocumentLinkTarget register_link_target(state::Desktop& desktop, std::string_view server_key,
                                               std::uint64_t generation, LinkElement element);

// The target `element` of the saved server `server_key` on `generation` carries as its drawing
// registered it, found without making a token: what a keyboard activation, which holds no drawn
// link, checks. No token when nothing drew the element on that server.
state::DocumentLinkTarget drawn_link_target(const state::Desktop& desktop,
                                            std::string_view server_key, std::uint64_t generation,
                                            LinkElement element);

// Whether the target still acts: the Desktop's `resolve_link_target` hook, or the default check
// when no hook is set.
bool link_target_current(const state::DocumentLinkTarget& target, const state::Desktop& desktop);

}  // namespace marvek::desktop::document_links
