#include "selection/links.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <utility>

#include "base/secret.hpp"
#include "client/actions/server.hpp"
#include "client/client/status.hpp"
#include "client/share/share.hpp"
#include "core/connect.hpp"
#include "core/hex.hpp"
#include "core/share.hpp"
#include "core/text.hpp"
#include "selection/selection.hpp"
#include "servers/server_dialog.hpp"

namespace marvek::desktop::state {
namespace {

using client::client::ConversationTarget;
using client::client::ServerEntry;

// The saved server at the target's address, if any: the one of the target's user name when it
// names one, as several names may be saved for one address.
std::optional<std::size_t> saved_row(const Desktop& desktop,
                                     const core::connect::ConnectTarget& target) {
  const auto& servers = desktop.client.servers;
  const auto found = std::find_if(servers.begin(), servers.end(), [&](const ServerEntry& e) {
    return e.bookmark.host == target.host && e.bookmark.port == target.port &&
           (!target.username || e.bookmark.username == *target.username);
  });
  if (found == servers.end()) return std::nullopt;
  return static_cast<std::size_t>(found - servers.begin());
}

}  // namespace

std::optional<std::int32_t> channel_by_path(const ServerEntry& server,
                                            std::span<const std::string> path) {
  std::uint32_t channel = 0;
  std::optional<std::int32_t> conversation;
  for (const auto& c : server.conversations) {
    if (c.target.kind == ConversationTarget::Kind::Channel && c.target.id == 0) conversation = c.id;
  }
  for (const std::string& segment : path) {
    const auto next =
        std::find_if(server.conversations.begin(), server.conversations.end(), [&](const auto& c) {
          return c.target.kind == ConversationTarget::Kind::Channel && c.target.id != channel &&
                 c.parent == channel && c.title == segment;
        });
    if (next == server.conversations.end()) return std::nullopt;
    channel = next->target.id;
    conversation = next->id;
  }
  return conversation;
}

void open_link(Desktop& desktop, std::string_view link, ui::Window& window,
               ui::Context<Desktop>& cx) {
  if (!core::text::has_link_scheme(link)) return;
  if (!core::ascii_istarts_with(link, "mumble://") && !core::share::parse_link(link)) {
    // An ordinary web link: the user's browser opens it. With relay-only privacy a call page
    // is told to relay, so that it does not reach the peers directly with the user's address.
    const auto relayed = core::text::mark_relayed_call_link(link, desktop.settings.relay_only);
    if (!cx.app().open_url(relayed ? std::string_view(*relayed) : link)) {
      desktop.status_message = StatusMessage{std::string(kLinkNotOpened)};
      cx.notify();
    }
    return;
  }
  auto parsed = core::connect::parse_connect_target(link);
  if (!parsed) {
    desktop.status_message = StatusMessage{fmt::format(
        fmt::runtime(kCannotOpen), link_without_password(link), parsed.error().message())};
    cx.notify();
    return;
  }
  const auto row = saved_row(desktop, *parsed);
  const auto connection =
      row ? desktop.client.servers[*row].connection : ServerEntry::Connection::Disconnected;
  if (connection == ServerEntry::Connection::Connecting ||
      (connection == ServerEntry::Connection::Connected && parsed->share_token)) {
    // A live connection is never restarted for a link: the channel (and share data) wait for
    // the connection to be ready, and a connected server takes the share data at once.
    desktop.client.servers[*row].pending_channel_path = parsed->channel_path;
    select_server_row(desktop, *row, cx);
    client::share::set_share_request(desktop.client, *row, parsed->share_token);
    cx.notify();
  } else if (connection == ServerEntry::Connection::Connected) {
    // Already connected there: the link names a channel to open and join.
    ServerEntry& server = desktop.client.servers[*row];
    if (const auto conversation = channel_by_path(server, parsed->channel_path)) {
      const auto it = std::find_if(server.conversations.begin(), server.conversations.end(),
                                   [&](const auto& c) { return c.id == *conversation; });
      const std::uint32_t channel = it->target.id;
      open_conversation(desktop, *row, *conversation, cx);
      client::client::join_channel(desktop.client, *row, channel);
    } else {
      client::client::set_server_status(
          server, fmt::format("Channel /{} was not found.", fmt::join(parsed->channel_path, "/")));
    }
    cx.notify();
  } else {
    open_clicked_server_link(desktop, *parsed, window, cx);
  }
  if (parsed->password) secure_wipe(parsed->password->data(), parsed->password->size());
}

}  // namespace marvek::desktop::state
