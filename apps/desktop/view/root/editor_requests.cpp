/*
 * Turns two pending records on the desktop state into open permission editors. A created channel
 * that has been found is handled first, then a waiting navigation. Both records are emptied before
 * their checks run, so a request that fails them is dropped, not retried next frame.
 */
#include "view/root/editor_requests.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "acl/open.hpp"
#include "acl/tasks.hpp"
#include "client/chat/checks.hpp"

namespace marvek::desktop::view {

void take_editor_requests(state::Desktop& d, ui::Window& window, ui::Context<state::Desktop>& cx) {
  if (d.pending_channel_open && d.pending_channel_open->found) {
    state::PendingChannelOpen pending = std::move(*d.pending_channel_open);
    d.pending_channel_open.reset();
    // The row both proves the origin still matches and indexes the server for the editor and the
    // account lookup.
    const std::optional<std::size_t> row = state::origin_is_current(d, pending.origin);
    if (row && !d.dialog) {
      acl_editor::open_editor(d, *row, *pending.found, window, cx);
      const std::optional<state::CurrentEditor> opened = state::current_editor(d);
      // The editor is read back and its channel compared, so the password never lands on another
      // channel's editor.
      if (opened && opened->channel == *pending.found && !pending.rules_sent) {
        opened->editor->pending_channel_type =
            state::ChannelTypeRequest{pending.mode, std::move(pending.password),
                                      client::chat::own_registered_id(d.client.servers[*row])};
      }
    }
  }

  if (std::optional<state::WaitingNavigation> navigation =
          std::exchange(d.waiting_navigation, {})) {
    const auto& servers = d.client.servers;
    const auto server =
        std::ranges::find(servers, navigation->server_id, &client::client::ServerEntry::id);
    // A negative conversation is no channel: cast to 32 bits, -1 would become 4294967295.
    if (server != servers.end() && navigation->conversation >= 0) {
      const auto channel = static_cast<std::uint32_t>(navigation->conversation);
      acl_editor::open_editor(d, static_cast<std::size_t>(server - servers.begin()), channel,
                              window, cx);
      // The subject the navigation came for is highlighted in the editor it opened.
      const std::optional<state::CurrentEditor> opened = state::current_editor(d);
      if (navigation->subject && opened && opened->channel == channel) {
        acl_editor::start_highlight(d, std::move(*navigation->subject), cx);
      }
    }
  }
}

}  // namespace marvek::desktop::view
