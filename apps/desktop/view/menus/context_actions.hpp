#pragma once

// The rows of the context actions a voice server announced: the last rows of its server, channel
// and user menus. A row's id carries its place in the server's list and the action's name, so two
// announcements of one name are still two rows.

#include <optional>
#include <string_view>
#include <vector>

#include "client/client/model.hpp"
#include "view/elements/menu_row.hpp"

namespace marvek::desktop::menus {

enum class ContextActionPlace { Server, Channel, User };

// The announced actions offered at the place, in the server's order, after one separator when
// there is at least one; label the action's text, icon "more".
std::vector<MenuItem> context_action_items(const client::client::ServerEntry& entry,
                                           ContextActionPlace place);

// The action name a row id of `context_action_items` stands for; none for any other id.
std::optional<std::string_view> context_action_of(std::string_view id);

}  // namespace marvek::desktop::menus
