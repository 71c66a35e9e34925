#include "view/call/handlers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include "base/secret.hpp"
#include "base/secret_text.hpp"
#include "calls/call_state.hpp"
#include "calls/selection.hpp"
#include "calls/stage.hpp"
#include "client/call/outgoing.hpp"
#include "client/client/status.hpp"
#include "state/desktop.hpp"
#include "stream/exchange.hpp"
#include "view/call/window.hpp"

namespace marvek::desktop::view {
namespace {

// The controller's tasks took no join: their link is gone or full.
constexpr std::string_view kCallServiceUnavailable = "call service unavailable";

}  // namespace

void copy_call_link(ui::App& app, std::string_view link) {
  app.write_to_clipboard(ui::ClipboardItem::plain(std::string(link)));
}

void end_card_call(state::Desktop& d, const calls::CallIdentity& card,
                   ui::Context<state::Desktop>& cx) {
  calls::CallDesk& desk = calls::call_desk(d);
  // The card offers ending only while no native call shows; one that does is released too.
  if (!desk.current || !(*desk.current == card)) return;
  // The stage's task would otherwise outlive the call, and the stage goes with it.
  calls::hide_stage(desk);
  client::call::end_outgoing_call(d.client);
  // Only the call's own state goes: the controller's link carries every later call.
  desk.call.reset();
  // Without this the stack would go on offering the ended call as the own one.
  desk.current.reset();
  d.root_view.call_expanded_since.reset();
  cx.notify();
}

void join_card_call(state::Desktop& d, const calls::CallIdentity& card,
                    std::optional<calls::UserCall> user, ui::Context<state::Desktop>& cx) {
  const auto server = std::ranges::find_if(
      d.client.servers,
      [&](const client::client::ServerEntry& s) { return s.id == card.server_id; });
  if (server == d.client.servers.end() || server->generation != card.generation) return;
  if (!calls::call_link_host(card.link)) return;
  const std::optional<stream::link::CallLink> link = calls::parse_link_text(card.link);
  if (!link || link->page) return;
  calls::JoinRequest request;
  request.identity = card;
  request.identity.link = stream::link::call_link(*link);
  request.mode = calls::kMeetingMode;
  request.user = user;
  join_video_call(d, request, cx);
  cx.notify();
}

void open_call_link(state::Desktop& d, std::size_t row, const calls::ConversationTarget& target,
                    std::uint8_t media, ui::Context<state::Desktop>& cx,
                    const std::function<bool(std::span<std::uint8_t>)>& random) {
  cx.notify();
  calls::CallDesk& desk = calls::call_desk(d);
  const std::string host =
      d.settings.call_host.empty() ? std::string(calls::kDefaultCallHost) : d.settings.call_host;
  // Without a controller no call can run here: the start is refused as for a host without the
  // call workers.
  if (desk.call || !desk.controller || !calls::is_stream_service_host(d.settings, host)) return;
  if (row >= d.client.servers.size()) return;
  const auto refuse = [&](std::string_view text) {
    client::client::set_server_status(d.client.servers[row], fmt::format("No call: {}", text));
  };
  if (auto checked = stream::link::check_host(host); !checked) {
    refuse(checked.error().message());
    return;
  }
  std::array<std::uint8_t, 32> k{};
  std::array<std::uint8_t, 32> p{};
  const std::function<bool(std::span<std::uint8_t>)>& fill =
      random ? random : stream::exchange::system_random();
  if (!fill(k) || !fill(p)) {
    refuse(stream::StreamError::of(stream::StreamError::Kind::RandomnessUnavailable).message());
    return;
  }
  stream::link::CallLink link;
  link.host = host;
  link.key = stream::Key32{std::span<const std::uint8_t, 32>(k)};
  link.page = stream::Key32{std::span<const std::uint8_t, 32>(p)};
  link.host_key = stream::link::host_digest(stream::derive_host_key(*link.page));
  secure_wipe(k.data(), k.size());
  secure_wipe(p.data(), p.size());
  // The card, the model's announcement and the current call carry the link without the host
  // secret; only the controller's join gets the creator's link.
  std::string text = stream::link::call_link(link);
  auto creator_link =
      std::make_shared<const SecretText>(std::move(*stream::link::call_link_with_page(link)));
  if (auto started = client::call::start_call(d.client, row, target, text); !started) {
    client::client::set_server_status(d.client.servers[row], started.error());
    return;
  }
  const client::client::ServerEntry& entry = d.client.servers[row];
  calls::JoinRequest request;
  request.identity = {entry.id, entry.generation, target, std::move(text)};
  request.mode = media;
  request.creator = true;
  request.creator_link = std::move(creator_link);
  if (!join_video_call(d, request, cx)) {
    // No call runs to end it later: the own call announced just now ends at once.
    client::call::end_outgoing_call(d.client);
    refuse(kCallServiceUnavailable);
    return;
  }
  // Joined: the call's chat message is wanted now, posted at once or by a later sync while
  // another message is in flight.
  if (d.client.outgoing_call && d.client.outgoing_call->announce == 0) {
    d.client.outgoing_call->announce = 1;
    client::call::sync_outgoing_call(d.client);
  }
}

bool modal_gate_allows(state::Desktop& d, const ui::Window& window, const ui::FocusHandle& focus) {
  const LayerState& layers = d.root_view.layers;
  if (layers.overlay_mask == 0) return true;
  if (!layers.overlay_focus_key) return false;
  const auto it = layers.keyed_focus.find(*layers.overlay_focus_key);
  if (it == layers.keyed_focus.end() || !focus.valid()) return false;
  return it->second == focus || window.focus_contains(it->second.id(), focus.id());
}

}  // namespace marvek::desktop::view
