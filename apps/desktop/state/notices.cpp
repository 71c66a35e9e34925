#include "state/notices.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "base/clock.hpp"
#include "client/client/status.hpp"
#include "core/share.hpp"
#include "search/search.hpp"
#include "session/connection/update_status.hpp"
#include "state/saves.hpp"
#include "view/steps/composer_steps.hpp"

namespace marvek::desktop::state {
namespace {

using client::client::ConnectionNotice;
using client::client::ServerEntry;
using Kind = ConnectionNotice::Kind;

// The history request a timeline page answered (its mode): the newest page, and from here on
// pages around a message (a revealed search hit) or that replace the rows shown.
constexpr std::int64_t kNewestPage = 0;
constexpr std::int64_t kAroundPage = 3;
constexpr std::int64_t kMinuteGap = 120'000;

void notify(Desktop& d, ConnectionNotice& n) {
  if (!d.notification_sender) return;
  NotificationRequest request;
  request.summary = std::move(n.title);
  request.body = std::move(n.text);
  if (!n.items.empty()) request.tag = std::move(n.items.front());
  const auto edge = [](std::int64_t v) { return v >= 1 && v <= kNotificationPictureEdge; };
  // The picture is checked before anything is made of it; a bad one is left out.
  if (edge(n.first) && edge(n.second) &&
      n.payload.size() == static_cast<std::size_t>(n.first * n.second * 4)) {
    request.icon_rgba = std::move(n.payload);
    request.icon_width = static_cast<std::uint32_t>(n.first);
    request.icon_height = static_cast<std::uint32_t>(n.second);
  }
  (void)d.notification_sender->try_send(std::move(request));  // full or closed: dropped
}

void copy_share_link(Desktop& d, ConnectionNotice& n, ui::Context<Desktop>& cx) {
  if (std::ranges::find(d.client.servers, n.server_id, &client::client::ServerEntry::id) ==
      d.client.servers.end()) {
    return;
  }
  const auto& invite = n.invite;
  if (!invite) return;
  std::string host = !n.text.empty()                      ? n.text
                     : !d.settings.share_web_host.empty() ? d.settings.share_web_host
                                                          : std::string(kDefaultShareWebHost);
  cx.app().write_to_clipboard(ui::ClipboardItem::plain(core::share::web_link(*invite, host)));
}

// The list's anchor, pending target and smooth scroll belong to rows the page has replaced.
void reset_timeline_scroll(Desktop& d) {
  d.timeline_scroll_animation.stop();
  d.conversation_pane.timeline = std::make_shared<view::TimelineState>();
  d.conversation_pane.top_entry.reset();
}

// `first` is the page's mode (the history request it answered) and `applied` whether the page
// was taken, which reveals the message a page around it was asked for.
void timeline_changed(Desktop& d, const ConnectionNotice& n, ui::Context<Desktop>& cx) {
  d.local_history_unavailable = false;
  // The scroll state is the open conversation's; a page of another leaves it alone.
  if (d.client.selected_server != n.server_id || d.client.selected_conversation != n.conversation) {
    return;
  }
  if (n.first == kNewestPage) {
    reset_timeline_scroll(d);
    d.conversation_pane.follow_latest = true;
    d.client.follow_newest = true;
    d.timeline_scroll.scroll_to_bottom();
    return;
  }
  if (n.first < kAroundPage) return;
  reset_timeline_scroll(d);
  if (!n.applied || !d.search) return;
  const std::optional<search::HighlightTarget>& hit = d.search->highlight_target;
  if (!hit || hit->server_key != n.server_id || hit->conversation != n.conversation) return;
  // Server pages that replace the rows (the latest, older ones) come with the same mode: only
  // the page that holds the hit reveals it, so a later page does not pull the view back to it.
  const auto entry = std::ranges::find(d.client.servers, n.server_id, &ServerEntry::id);
  if (entry == d.client.servers.end()) return;
  const client::client::ConversationRecord* conversation = entry->find_conversation(n.conversation);
  if (conversation == nullptr || std::ranges::none_of(conversation->rows, [&](const auto& row) {
        return row.message_id && static_cast<std::uint64_t>(*row.message_id) == hit->message;
      })) {
    return;
  }
  search::highlight_hit(d, cx);
}

// `first` and `second`: offline since and back since, Unix milliseconds.
void offline_gap(Desktop& d, const ConnectionNotice& n) {
  const std::int64_t start = n.first;
  const std::int64_t end = n.second;
  const std::int64_t gap = std::max<std::int64_t>(0, end - start);
  const std::string duration =
      gap >= kMinuteGap ? fmt::format("{} min", gap / 60'000) : fmt::format("{} s", gap / 1'000);
  const std::int64_t now = clock::unix_ms(clock::wall_now());
  const std::string text = fmt::format(
      "Disconnected from {} to {} ({}). Messages sent meanwhile were not received.",
      dialogs::relative_time_label(start, now), dialogs::relative_time_label(end, now), duration);
  client::client::notice_all_conversations(d.client, n.server_id, text, end);
}

void apply(Desktop& d, ConnectionNotice&& n, ui::Context<Desktop>& cx) {
  switch (n.kind) {
    case Kind::CapabilitiesChanged:
      evaluate_client_update(d, n.server_id, clock::unix_ms(clock::wall_now()));
      return;
    case Kind::SavedServersChanged:
      schedule_servers_save(d, cx);
      return;
    case Kind::SaveServersNow:
      if (auto saved = save_servers(d, saved_servers_snapshot(d.client)); !saved) {
        d.status_message = StatusMessage{saved.error().message()};
      }
      return;
    case Kind::OpenConversation:
      d.pending_open_conversation = PendingOpenConversation{std::move(n.server_id), n.conversation};
      return;
    case Kind::LoginRejected: {
      auto it = std::ranges::find(d.client.servers, n.server_id, &client::client::ServerEntry::id);
      if (it == d.client.servers.end()) return;
      d.login_rejection = LoginRejection{static_cast<std::size_t>(it - d.client.servers.begin()),
                                         n.reason, std::move(n.text)};
      return;
    }
    case Kind::StatusLine:
      d.local_history_unavailable = true;
      d.status_message = StatusMessage{std::move(n.text), n.lasting};
      return;
    case Kind::LocalHistoryRecovered:
      d.local_history_unavailable = false;
      if (d.status_message && !d.status_message->lasting &&
          d.status_message->text.starts_with(kLocalHistoryPrefix)) {
        d.status_message.reset();
      }
      return;
    case Kind::DesktopNotification:
      notify(d, n);
      return;
    case Kind::ShareLinkReady:
      copy_share_link(d, n, cx);
      return;
    case Kind::ScrollToLatest:
      // The own message just sent: the open conversation of that server shows its newest row.
      if (d.client.selected_server == n.server_id) {
        d.timeline_scroll_animation.stop();
        d.conversation_pane.follow_latest = true;
        d.client.follow_newest = true;
        d.timeline_scroll.scroll_to_bottom();
      }
      return;
    case Kind::TimelineChanged:
      timeline_changed(d, n, cx);
      return;
    case Kind::ReconnectGap:
      offline_gap(d, n);
      return;
    // An edit ends when its save is handed on (compose/submit), so a settled change has no
    // edit left to end.
    case Kind::MessageChangeApplied:
    // Search pages reach the search with their request id as history events (search/pages).
    case Kind::SearchResults:
    // Rendered texts and decoded avatars are taken from their client events
    // (state/server_renders, profile_comment); these notices only tell the model's side.
    case Kind::TargetedItems:
    case Kind::UserTexture:
      return;
  }
}

// A connection that ended on the downgrade alarm leaves its sentence on the entry; the prompt
// shows it until a reset or a trust clears it.
void take_downgrade_notices(Desktop& d) {
  for (client::client::ServerEntry& entry : d.client.servers) {
    if (!entry.closing_message) continue;
    d.notices.servers[entry.id].downgrade_notice = std::exchange(entry.closing_message, {});
  }
}

}  // namespace

void evaluate_client_update(Desktop& d, std::string_view server_id, std::int64_t now_ms) {
  const auto entry =
      std::ranges::find(d.client.servers, server_id, &client::client::ServerEntry::id);
  if (entry == d.client.servers.end()) return;
  auto& notices = d.notices.servers[entry->id];
  if (!entry->policy) {
    notices.client_update.reset();
    return;
  }
  using Rule = session::policy::ClientUpdateStatus::Kind;
  using Kind = view::ClientUpdateState::Kind;
  const session::policy::ClientUpdateStatus status =
      session::connection::policy_update_status(*entry->policy, now_ms);
  view::ClientUpdateState next;
  next.version = status.version;
  next.from = status.from;
  switch (status.kind) {
    case Rule::Current:
      next.kind = Kind::UpToDate;
      break;
    case Rule::Recommended:
      next.kind = Kind::Recommended;
      break;
    case Rule::RequiredFrom:
      next.kind = Kind::RequiredFrom;
      break;
    case Rule::Required:
      next.kind = Kind::Required;
      break;
  }
  // A dismissal lasts for this process while the same version stays recommended.
  if (next.kind == Kind::Recommended && notices.client_update) {
    next.dismissed = notices.client_update->dismissed;
  }
  notices.client_update = std::move(next);
}

void drain_connection_notices(Desktop& d, ui::Context<Desktop>& cx) {
  std::vector<ConnectionNotice> notices = std::exchange(d.client.notices, {});
  for (ConnectionNotice& n : notices) apply(d, std::move(n), cx);
  take_downgrade_notices(d);
}

}  // namespace marvek::desktop::state
