#pragma once

// The channel menu's rows, in the catalogue's order, and the running of one of them. What the
// menu copies is made when it opens: the channel's "mumble://" address and, unless the server
// issues share links to this user itself, the channel's web share link.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client/model.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/elements/menu_row.hpp"

namespace marvek::desktop::menus {

inline constexpr std::string_view kTooManyLinks =
    "Too many links for one delayed action; unlink individual channels.";
// At most this many links are removed by "Unlink all".
inline constexpr std::size_t kMaxUnlinkAll = 127;
// A deeper channel has no address.
inline constexpr std::size_t kMaxAddressNames = 64;

// "mumble://" host ":" port "/" and the channel's path from the root, each name percent-encoded
// (all but ASCII letters, digits and "-._~"); a host with ":" is bracketed. None for a row
// outside the list, a break in the chain of parents or more than 64 names.
std::optional<std::string> channel_address(const std::vector<client::client::ServerEntry>& servers,
                                           std::size_t row, std::uint32_t channel);

// What a channel menu copies, made when it opens.
struct ChannelMenuTexts {
  std::optional<std::string> address;
  // Built here unless the server offers share links to this user (connected, "share/1",
  // registered): then the row asks for one when it runs.
  std::optional<std::string> share_link;
};
ChannelMenuTexts channel_menu_texts(const state::Desktop& desktop, std::string_view key,
                                    std::int64_t conversation);

// The rows of the menu of a channel conversation; empty when the server or the conversation is
// gone. "current" is the menu's origin being the live connection.
std::vector<MenuItem> channel_menu_items(const state::Desktop& desktop, std::string_view key,
                                         std::int64_t conversation,
                                         const state::ActionOrigin& origin,
                                         const ChannelMenuTexts& texts);

// Runs the row `item` of the menu of the channel conversation on the server at `row`.
void run_channel_item(state::Desktop& desktop, std::size_t row, std::int64_t conversation,
                      const ChannelMenuTexts& texts, std::string_view item, ui::Window& window,
                      ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::menus
