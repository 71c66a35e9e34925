#pragma once

// The bodies of the registered-users and ban-list dialogs: the server's cached list as rows
// (at most the first 500 users and 1,000 bans), "Loading…" while none was received, and each
// row's button ("unregister", "unban") that sends the change for the dialog's origin.

#include <cstdint>
#include <string>

#include "client/client/model.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::dialogs {

inline constexpr std::size_t kMaxRegisteredUserRows = 500;
inline constexpr std::size_t kMaxBanRows = 1000;

// "{} s" below a minute, "{} min" below an hour, else "{} h {} min".
std::string format_duration(std::uint32_t seconds);
// Name, reason, start and "for {length}", as far as present, joined by " · ".
std::string ban_detail_text(const session::proto::BanEntry& ban);

ui::AnyElement registered_users_body(const client::client::ServerEntry& entry,
                                     const state::ActionOrigin& origin, ui::Window& window,
                                     const ui::WeakEntity<state::Desktop>& weak);
ui::AnyElement ban_list_body(const client::client::ServerEntry& entry,
                             const state::ActionOrigin& origin, ui::Window& window,
                             const ui::WeakEntity<state::Desktop>& weak);

}  // namespace marvek::desktop::dialogs
