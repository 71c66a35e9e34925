#pragma once

// Opening a link clicked in a message: a share link or a "mumble://" address leads to its server
// in the desktop, never with more trust than the message's sender has; a web link goes to the
// user's browser.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::state {

// "Cannot open {link}: {error}", the link shown without its password.
inline constexpr std::string_view kCannotOpen = "Cannot open {}: {}";
// A web link the system could not hand to a browser.
inline constexpr std::string_view kLinkNotOpened = "Could not open this link.";

// The channel conversation at `path` from the root channel: each segment the exact name of a
// channel under the one before; the root's for an empty path. None when a segment is missing.
std::optional<std::int32_t> channel_by_path(const client::client::ServerEntry& server,
                                            std::span<const std::string> path);

// A web link opens in the browser; one the system cannot open sets the status line. A share
// link or "mumble://" address that does not parse sets the status line. A saved server at its
// address that is connecting keeps the link's channel and share data for when it is ready, and
// is selected; a connected one is selected and takes the share data, or, without share data,
// opens and joins the channel (or names the missing one in the server's status). Otherwise the
// link goes to the clicked-link path of the server dialog.
void open_link(Desktop& desktop, std::string_view link, ui::Window& window,
               ui::Context<Desktop>& cx);

}  // namespace marvek::desktop::state
