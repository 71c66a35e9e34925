#pragma once

// The remove actions of the registered-users and ban-list dialogs. Each re-checks the origin it
// was shown for, sends one command to that server and changes the server's local list only once
// the command was handed to the connection; a refusal leaves the list as it was and becomes the
// server's status text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "session/proto/messages.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::panels {

// The connection sends at most this many bans, and the server replaces its whole list with them.
inline constexpr std::size_t kMaxSentBans = 10'000;
inline constexpr std::string_view kBanListTooLong =
    "This ban list is too long to change here: the bans after the first 10,000 would be lost.";

struct RemoveRegisteredUser {
  state::ActionOrigin origin;
  std::uint32_t user_id = 0;
};

// The ban as the dialog showed it: its place then and its content, which names it.
struct RemoveBan {
  state::ActionOrigin origin;
  std::size_t index = 0;
  session::proto::BanEntry ban;
};

// Both answer the origin check's result: the server row, or none when the origin is gone (then
// nothing is done).
std::optional<std::size_t> remove_registered_user(const RemoveRegisteredUser& action,
                                                  state::Desktop& desktop,
                                                  ui::Context<state::Desktop>& cx);
// Sends the remaining bans, which replace the server's list. Nothing is sent before a list was
// loaded (an empty list would delete every ban) or when the ban is no longer in it, nor when the
// rest is longer than the connection sends (kBanListTooLong: the server would lose the others).
std::optional<std::size_t> remove_ban(const RemoveBan& action, state::Desktop& desktop,
                                      ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::panels
