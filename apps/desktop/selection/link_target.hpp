#pragma once

// Whether a document link that stands for a server, channel or user element may still act: the
// element that drew it registered a token, and the link acts only while that token is still the
// current one of a connected server it belongs to, and the window shows that element.

#include <cstdint>
#include <map>
#include <memory>

#include "state/access.hpp"

namespace marvek::desktop::state {
class Desktop;
}

namespace marvek::desktop::document_links {

// The current tokens of one server's linkable elements: the server itself, its channels by id
// and its users by session. Drawing an element again with a new token makes links drawn with
// the old one stale.
struct LinkTokens {
  std::shared_ptr<const void> server;
  std::map<std::uint32_t, std::shared_ptr<const void>> channels;
  std::map<std::uint32_t, std::shared_ptr<const void>> users;
};

// True only when the link's token is alive; a saved server with its key and connection
// generation is connected; for a user link the open dialog is that server's user information
// of that session, and for a server or channel link no modal surface is open and the selected
// conversation is that server's channel of the link's id (0 for the server itself); and
// `tokens` holds that target's token (of a user of the server, of a channel conversation of the
// server) and it is the link's.
bool resolve_link_target(const state::DocumentLinkTarget& target, const state::Desktop& desktop,
                         const LinkTokens& tokens);

// The same over the tokens the server's `ServerExtras` entry keeps: the Desktop's default
// `resolve_link_target` hook. False when the server has no entry.
bool resolve_link_target(const state::DocumentLinkTarget& target, const state::Desktop& desktop);

}  // namespace marvek::desktop::document_links
