/*
 * Carries out the removals asked for in the registered-users and ban-list dialogs. Each action
 * first resolves its origin to a server row, then sends within that origin's scope, and edits the
 * local list last, so a refused send leaves it untouched. A registration is removed by a single
 * edit, while a ban is removed by sending the whole list without it.
 */
#include "panels/lists.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "client/client/status.hpp"
#include "handlers/dialog_openers.hpp"
#include "session/connection/commands.hpp"
#include "state/action_scopes.hpp"

namespace marvek::desktop::panels {
namespace {

namespace command = session::connection::command;
using client::client::ServerEntry;

// The ban the dialog showed: at its old place when it is still there, else its first copy.
std::optional<std::size_t> find_ban(const std::vector<session::proto::BanEntry>& bans,
                                    const RemoveBan& action) {
  // The list may have changed since the dialog was drawn. If it showed a at 0 and the list is now
  // c, a, b, place 0 no longer matches and the search below gives 1.
  if (action.index < bans.size() && bans[action.index] == action.ban) return action.index;
  const auto found = std::ranges::find(bans, action.ban);
  if (found == bans.end()) return std::nullopt;
  return static_cast<std::size_t>(found - bans.begin());
}

}  // namespace

std::optional<std::size_t> remove_registered_user(const RemoveRegisteredUser& action,
                                                  state::Desktop& desktop,
                                                  ui::Context<state::Desktop>& cx) {
  const auto row = state::origin_is_current(desktop, action.origin);
  if (!row) return row;
  const state::OriginScope scope(desktop, action.origin);
  ServerEntry& entry = desktop.client.servers[*row];
  // An edit with only the user id asks the server to remove that registration.
  command::UpdateRegisteredUsers update;
  update.edits.push_back({action.user_id, std::nullopt, std::nullopt});
  // The send comes first in the condition, so it happens even when no user list is loaded, and a
  // refusal skips the erase.
  if (menus::send_to_server(desktop, *row, std::move(update)) && entry.registered_users) {
    std::erase_if(*entry.registered_users,
                  [&](const session::proto::User& u) { return u.user_id == action.user_id; });
  }
  cx.notify();
  return row;
}

std::optional<std::size_t> remove_ban(const RemoveBan& action, state::Desktop& desktop,
                                      ui::Context<state::Desktop>& cx) {
  const auto row = state::origin_is_current(desktop, action.origin);
  if (!row) return row;
  const state::OriginScope scope(desktop, action.origin);
  ServerEntry& entry = desktop.client.servers[*row];
  if (!entry.ban_list) return row;
  const auto at = find_ban(*entry.ban_list, action);
  if (!at) return row;
  // A ban was found, so the size is at least 1 and the subtraction can't wrap. With 10,001 bans,
  // 10,000 remain and are sent; with 10,002 the removal is refused.
  if (entry.ban_list->size() - 1 > kMaxSentBans) {
    client::client::set_server_status(entry, std::string(kBanListTooLong));
    cx.notify();
    return row;
  }
  // Works on a copy, because the entry's own list must survive a refused send.
  std::vector<session::proto::BanEntry> remaining = *entry.ban_list;
  remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(*at));
  if (menus::send_to_server(desktop, *row, command::UpdateBanList{remaining})) {
    entry.ban_list = std::move(remaining);
  }
  cx.notify();
  return row;
}

}  // namespace marvek::desktop::panels
