/*
 * Turns a server's announced actions into menu rows and recovers an action's name from a row id;
 * both functions depend on the same id layout and must change together.
 */
#include "view/menus/context_actions.hpp"

#include <fmt/format.h>

#include <string>

namespace marvek::desktop::menus {
namespace {

constexpr std::string_view kPrefix = "context-action:";

bool offered(const session::connection::ContextActionRecord& a, ContextActionPlace place) {
  switch (place) {
    case ContextActionPlace::Server:
      return a.server;
    case ContextActionPlace::Channel:
      return a.channel;
    case ContextActionPlace::User:
      return a.user;
  }
  return false;
}

}  // namespace

std::vector<MenuItem> context_action_items(const client::client::ServerEntry& entry,
                                           ContextActionPlace place) {
  std::vector<MenuItem> items;
  for (std::size_t i = 0; i < entry.context_actions.size(); ++i) {
    const session::connection::ContextActionRecord& a = entry.context_actions[i];
    if (!offered(a, place)) continue;
    if (items.empty()) items.emplace_back(item::Separator{});
    item::Action row;
    row.id = fmt::format("{}{}:{}", kPrefix, i, a.action);
    row.label = a.text;
    row.icon = "more";
    // Running the action needs the live connection, so the menu layer drops the row once the
    // origin is stale.
    row.scope = true;
    items.emplace_back(std::move(row));
  }
  return items;
}

std::optional<std::string_view> context_action_of(std::string_view id) {
  if (!id.starts_with(kPrefix)) return std::nullopt;
  id.remove_prefix(kPrefix.size());
  const std::size_t colon = id.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (const char c : id.substr(0, colon)) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Only the first colon after the prefix splits, so a name may hold more: `context-action:1:a:b`
  // gives `a:b`. The result points into the caller's characters and lasts only as long as they do.
  return id.substr(colon + 1);
}

}  // namespace marvek::desktop::menus
