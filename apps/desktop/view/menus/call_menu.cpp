/*
 * Opens or closes a menu of the call window by writing the request into the shared surfaces and
 * raising the layer flag in the desktop state. The close case is decided first, then the request
 * is checked against the running call, and only then is anything changed, so a refused request
 * leaves the state as it was.
 */
#include "view/menus/call_menu.hpp"

#include <algorithm>
#include <utility>

#include "calls/call_state.hpp"
#include "handlers/menus.hpp"
#include "view/menus/menu_layer.hpp"

namespace marvek::desktop::menus {
namespace {

// The saved server of the running call `call_id`, while its stage is shown.
std::optional<std::size_t> running_call_server(const state::Desktop& d, std::uint64_t call_id) {
  // The outer record can exist without a call in it, so both are tested before the dereference.
  if (!d.native_call || !d.native_call->call) return std::nullopt;
  const calls::NativeCall& call = *d.native_call->call;
  if (call.call_id != call_id || call.minimized || !call.stage_view) return std::nullopt;
  const auto& servers = d.client.servers;
  const auto it = std::ranges::find(servers, call.server_key, &client::client::ServerEntry::id);
  if (it == servers.end()) return std::nullopt;
  return static_cast<std::size_t>(it - servers.begin());
}

}  // namespace

void toggle_call_menu(state::Desktop& d, handlers::MenuRequest request,
                      const std::optional<ui::Bounds>& button, ui::Window& w,
                      ui::Context<state::Desktop>& cx) {
  handlers::Surfaces& surfaces = open_surfaces(w.app());
  // Tested before the call is looked at, so an open menu can still be closed after its call has
  // ended or been minimized.
  if (d.root_view.layers.menu_request && surfaces.menu && surfaces.menu->target == request.target) {
    handlers::close_menu(d, surfaces, w);
    cx.notify();
    return;
  }
  if (!request.call) return;
  const std::optional<std::size_t> at = running_call_server(d, *request.call);
  if (!at) return;
  const client::client::ServerEntry& entry = d.client.servers[*at];
  request.origin = state::capture_origin(entry);
  if (button) {
    request.placement = placement::BelowBounds{button->left(), button->top(), button->size.width,
                                               button->size.height};
  }
  // The newest opener wins: the message and target menus' records go.
  d.messages.menu.reset();
  d.shell.target_menu.reset();
  request.id = next_menu_request_id();
  surfaces.menu = std::move(request);
  // The bounds belonged to the menu shown before and don't hold for the new one.
  surfaces.menu_bounds.reset();
  d.root_view.layers.menu_request = true;
  cx.notify();
}

}  // namespace marvek::desktop::menus
