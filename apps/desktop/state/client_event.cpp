/*
 * Applies one desktop event to the Desktop's state, choosing the handler by the event's position
 * in the variant. Update reports, server icons and content replies are settled here, while the
 * other kinds are moved on to a module hook. Icon, content and call events carry a host, request
 * id or generation that is first compared with what the Desktop holds now, so a late answer to
 * something already replaced changes nothing.
 */
#include "state/client_event.hpp"

#include "base/clock.hpp"
#include "document/image.hpp"
#include "state/saves.hpp"

namespace marvek::desktop::state {
namespace {

namespace ev = desktop_event;

// The hook is optional: when none is installed, the event is dropped rather than kept for later.
void hand_on(Desktop& d, DesktopEvent&& e, ui::Context<Desktop>& cx) {
  if (d.calls.apply_module_event) d.calls.apply_module_event(d, std::move(e), cx);
}

void apply_update(Desktop& d, UpdateReport&& report) {
  std::visit(
      [&](auto&& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, update_report::Progress>) {
          d.update_status = update_status::Downloading{r.done, r.total};
        } else if constexpr (std::is_same_v<R, update_report::Installed>) {
          d.update_status = update_status::Installed{};
        } else if constexpr (std::is_same_v<R, update_report::InstallFailed>) {
          // Failed is not among the states that hold off a check below, so a later check result
          // may replace this text.
          d.update_status = update_status::Failed{std::move(r.text)};
        } else {
          // A check never interrupts or hides an installation.
          if (std::holds_alternative<update_status::Downloading>(d.update_status) ||
              std::holds_alternative<update_status::Installed>(d.update_status)) {
            return;
          }
          std::visit(
              [&](auto&& c) {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, update_report::UpToDate>) {
                  d.update_status = update_status::UpToDate{};
                } else if constexpr (std::is_same_v<C, update_report::CheckFailed>) {
                  d.update_status = update_status::Failed{std::move(c.text)};
                } else {
                  // What remains, such as an AvailableUpdate, is itself a status and is moved in
                  // unchanged.
                  d.update_status = std::move(c);
                }
              },
              std::move(r.result));
        }
      },
      std::move(report));
}

void apply_server_icon(Desktop& d, ev::ServerIcon&& e, ui::Context<Desktop>& cx) {
  auto entry = std::ranges::find(d.client.servers, e.server_key, &client::client::ServerEntry::id);
  // A fetch for the host the server had before an edit: neither its icon nor its check time
  // belongs to the host the server has now.
  if (entry == d.client.servers.end() || entry->bookmark.host != e.host) return;
  // Stamped before the image is looked at, so a missing or refused icon still counts as a check
  // and is still saved.
  entry->bookmark.icon_checked_ms = clock::unix_ms(clock::wall_now());
  const auto* image = e.item ? std::get_if<ipc::records::block::Image>(&*e.item) : nullptr;
  // Both edges count: 64x64 is decoded, 65x1 is refused and the earlier icon stays.
  if (image != nullptr && image->width <= kServerIconEdge && image->height <= kServerIconEdge) {
    if (auto extras = d.server_extras.find(e.server_key); extras != d.server_extras.end()) {
      extras->second.icon = document::decode_rgba_image(image->width, image->height, image->rgba);
    }
    entry->bookmark.icon = core::servers::ServerIcon{image->width, image->height, image->rgba};
  }
  schedule_servers_save(d, cx);
}

void apply_content_reply(Desktop& d, ev::ContentReply&& e) {
  std::shared_ptr<const ui::Image> found;
  if (e.items) {
    for (const Block& item : *e.items) {
      const auto* image = std::get_if<ipc::records::block::Image>(&item);
      if (image == nullptr) continue;
      // The first image that decodes wins; other blocks and undecodable images are passed over.
      found = document::decode_rgba_image(image->width, image->height, image->rgba);
      if (found) break;
    }
  }
  if (d.content_request_state == kContentViewerClosed || d.content_request_id != e.request_id) {
    return;  // a reply for a request that is no longer the viewer's
  }
  d.content_request_state = kContentShown;
  if (found) d.content_reply_image = std::move(found);
}

}  // namespace

// The case numbers are positions in the DesktopEvent variant and must follow its order, because
// std::get throws when the named type is not the one held.
void apply_client_event(Desktop& d, DesktopEvent&& event, ui::Context<Desktop>& cx) {
  switch (event.index()) {
    case 2:
      apply_update(d, std::move(std::get<ev::Update>(event).report));
      return;
    case 3:
      apply_server_icon(d, std::move(std::get<ev::ServerIcon>(event)), cx);
      return;
    case 4:
      apply_content_reply(d, std::move(std::get<ev::ContentReply>(event)));
      return;
    case 6: {
      const std::uint64_t id = std::get<ev::CallLinkDone>(event).request_id;
      if (!d.pending_call_link || *d.pending_call_link != id) return;
      // Cleared before the hook runs, so a repeated answer with the same id finds nothing pending
      // and is dropped.
      d.pending_call_link.reset();
      hand_on(d, std::move(event), cx);  // the model's pending call becomes its actions
      return;
    }
    case 7:
      if (std::get<ev::CallMedia>(event).generation != d.call_generation) return;
      hand_on(d, std::move(event), cx);
      return;
    case 8:
      if (std::get<ev::CallEnded>(event).generation != d.call_generation) return;
      hand_on(d, std::move(event), cx);
      return;
    default:
      hand_on(d, std::move(event), cx);  // link preview, audio check, attachment
      return;
  }
}

}  // namespace marvek::desktop::state
