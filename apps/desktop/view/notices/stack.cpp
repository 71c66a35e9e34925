/*
 * Turns the Desktop's current state into a column of banners and carries out what their buttons
 * ask for. The drawing half reads the model entry and the notices kept under the same server id,
 * and holds no state of its own beyond the window's focus and scroll record. A button carries a
 * row number and a weak handle; its click comes back to an operation in the state namespace, which
 * checks the row, changes the Desktop and asks for a new frame. The next frame then shows the
 * result, so a banner disappears because its source value was cleared, not because anything
 * removed it.
 */
#include "view/notices/stack.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "actions/menu_actions.hpp"
#include "client/actions/connect.hpp"
#include "client/client/status.hpp"
#include "client/voice_intent.hpp"
#include "layout/reveal.hpp"
#include "preferences/setters.hpp"
#include "servers/server_dialog.hpp"
#include "session/policy/store.hpp"
#include "settings/view.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "ui/kit/scroll/scroll_area.hpp"
#include "ui/kit/scroll/scrollbar.hpp"
#include "view/call/card.hpp"
#include "view/notices/buttons.hpp"

namespace marvek::desktop::state {

namespace {

// The bounds check for the operations: a click may arrive after the server list has shrunk, and
// null then means there is nothing to act on. The pointer goes into the vector and must not be
// kept across a change to the list.
client::client::ServerEntry* entry_at(Desktop& d, std::size_t row) {
  return row < d.client.servers.size() ? &d.client.servers[row] : nullptr;
}

}  // namespace

// Forgets what the policy store recorded for this host and port, then connects. The order matters:
// the notice is cleared and the connection started after the record is gone, so a failure leaves
// the banner up and starts nothing.
void reset_security_record(Desktop& d, std::size_t row, ui::Context<Desktop>& cx) {
  cx.notify();
  client::client::ServerEntry* entry = entry_at(d, row);
  if (entry == nullptr) return;
  auto store = session::policy::load(d.profile.policy_dir);
  // A failed load is put into the same result type as a failed forget, so both reach the user
  // through one message below.
  Result<void, IoError> forgotten =
      store ? session::policy::forget(*store, entry->bookmark.host, entry->bookmark.port)
            : Result<void, IoError>(fail(store.error()));
  if (!forgotten) {
    d.status_message = StatusMessage{fmt::format(view::kResetFailed, forgotten.error().message())};
    return;
  }
  // Just the downgrade sentence is cleared; the update state and voice target kept for the same
  // server stay.
  if (auto it = d.notices.servers.find(entry->id); it != d.notices.servers.end()) {
    it->second.downgrade_notice.reset();
  }
  client::client::connect_server_entry(d.client, row, std::nullopt, false);
}

// Hides the recommendation by remembering its version. Without notices, without an update state,
// or with a kind other than Recommended it changes nothing, so a required update cannot be
// dismissed this way.
void dismiss_version_recommendation(Desktop& d, std::size_t row, ui::Context<Desktop>& cx) {
  cx.notify();
  client::client::ServerEntry* entry = entry_at(d, row);
  if (entry == nullptr) return;
  auto it = d.notices.servers.find(entry->id);
  if (it == d.notices.servers.end() || !it->second.client_update) return;
  view::ClientUpdateState& update = *it->second.client_update;
  if (update.kind != view::ClientUpdateState::Kind::Recommended) return;
  // Storing the version rather than a flag lets a later one through: after 0.4.0 is dismissed, a
  // recommendation of 0.5.0 shows again.
  update.dismissed = update.version;
}

// Asks the connection to return to normal talking. The label is dropped once the request has been
// handed over; otherwise the banner stays with a text saying voice is suspended, and the server's
// status names the error.
void stop_whisper(Desktop& d, std::size_t row, ui::Context<Desktop>& cx) {
  cx.notify();
  client::client::ServerEntry* entry = entry_at(d, row);
  if (entry == nullptr) return;
  // Starting from the error means that skipping the send below, for want of a handle or a live
  // connection, takes the same failure path as a refused send.
  Result<void, client::native::DeliveryError> sent =
      fail(client::native::DeliveryError::not_connected());
  // Only a live connection takes it: one waiting to reconnect drops what it is sent, and the
  // next connection would keep the whisper suspended after the banner had gone.
  if (d.client_handle && entry->connection == client::client::ServerEntry::Connection::Connected) {
    // The entry's generation goes with the command, so the request is tied to the connection the
    // banner was drawn for.
    sent =
        client::native::send_voice_intent(*d.client_handle->runtime(), entry->id, entry->generation,
                                          session::connection::command::SelectVoiceTarget{0});
  }
  if (sent) {
    // A lookup rather than operator[], so that success does not create an empty record for the
    // server.
    if (auto it = d.notices.servers.find(entry->id); it != d.notices.servers.end()) {
      it->second.voice_target_label.reset();
    }
    return;
  }
  // Here operator[] is wanted: the failure text must be kept even if the server had no notices
  // yet.
  view::ServerNotices& notices = d.notices.servers[entry->id];
  notices.voice_target_label = std::string(view::kVoiceSuspended);
  // The stack shows a label only if its generation equals the entry's, so without this line the
  // failure text could stay hidden.
  notices.voice_target_generation = entry->generation;
  client::client::set_server_status(*entry, sent.error().message());
}

// Switches the transmit mode, drops the suggestion that offered it, and opens the settings when no
// key is bound. The mode change does not depend on the row; an index past the list skips just the
// suggestion.
void use_push_to_talk(Desktop& d, std::size_t row, ui::Context<Desktop>& cx) {
  settings::set_transmit_mode(d, session::settings::TransmitMode::PushToTalk, cx);
  if (client::client::ServerEntry* entry = entry_at(d, row)) entry->suggestions.reset();
  // Without a chord push-to-talk cannot be used: the settings window is where one is bound.
  const auto chord = d.settings.shortcuts.find(session::settings::ShortcutAction::PushToTalk);
  // A missing shortcut and one stored as kNoBinding both count as having no chord.
  if (chord == d.settings.shortcuts.end() || chord->second == session::settings::kNoBinding) {
    open_settings(d, cx);
  }
  cx.notify();
}

// The flag says which of the two possible sources the notice was drawn from, so the click clears
// the text the user saw. The row is checked first for both, so an index past the list leaves the
// window's status in place too.
void dismiss_connection_notice(Desktop& d, std::size_t row, bool server_status,
                               ui::Context<Desktop>& cx) {
  cx.notify();
  if (row >= d.client.servers.size()) return;
  if (server_status) {
    client::client::clear_server_status(d.client.servers[row]);
  } else {
    d.status_message.reset();
  }
}

void dismiss_suggestion(Desktop& d, std::size_t row, ui::Context<Desktop>& cx) {
  cx.notify();
  if (client::client::ServerEntry* entry = entry_at(d, row)) entry->suggestions.reset();
}

}  // namespace marvek::desktop::state

namespace marvek::desktop::view {
namespace {

using namespace ui;
using client::client::ServerEntry;

// Both bounds are inclusive for local_day. The upper one lies 26 hours before the year 10000
// begins in UTC, so even a zone 14 hours ahead still gives a four-digit year.
constexpr std::int64_t kFirstDay = -377705023201;
constexpr std::int64_t kLastDay = 253402207200;
// In pixels. Taller content scrolls inside the stack instead of pushing the conversation down.
constexpr float kStackMaxHeight = 320;

using RowAction = void (*)(state::Desktop&, std::size_t, Context<state::Desktop>&);

// Adapts an operation to a button's callback. What is captured is a row number and a function
// pointer, with no reference to the entry, so the operation looks the entry up again when the
// click arrives.
ButtonAction on_row(std::size_t row, RowAction action) {
  return [row, action](state::Desktop& d, Window&, Context<state::Desktop>& cx) {
    action(d, row, cx);
  };
}

// Children are copied, since an initializer list gives out const elements. The zero minimum width
// lets the column shrink below its longest word, which the wrapping blocks inside depend on.
AnyElement column(std::initializer_list<AnyElement> children) {
  Div col = div().w_full().min_w(px(0)).flex().flex_col().gap(rem(0.375));
  for (const AnyElement& child : children) col = std::move(col).child(child);
  return col;
}

// The caller must have checked that the entry has a pending confirmation, because it is
// dereferenced without a test.
AnyElement certificate_prompt(const state::Desktop& d, std::size_t row, Window& window,
                              const WeakEntity<state::Desktop>& weak) {
  const client::client::CertificateConfirmation& pending =
      *d.client.servers[row].certificate_confirmation;
  // The flag changes the heading and the button's label; fingerprint, reason and action are the
  // same in both cases.
  const bool changed = pending.flag != 0;
  const std::string code_font = d.settings.appearance.mono_font.value_or("monospace");
  return banner_frame(
      "certificate-banner", kAmberAccent, "certificate",
      column(
          {wide_pair_block(ElementId::named("certificate-heading"),
                           changed ? "Server certificate changed" : "Confirm server certificate"),
           wide_pair_block(ElementId::named("certificate-explanation"),
                           "Verify this SHA-256 fingerprint with the server owner before "
                           "trusting it. No password has been sent."),
           div().w_full().min_w(px(0)).font_family(code_font).child(
               wide_pair_block(ElementId::named("certificate-fingerprint"), pending.fingerprint)),
           wide_pair_block(ElementId::named("certificate-reason"), pending.details),
           div().flex().flex_row().child(text_button(
               "trust-certificate",
               changed ? "Trust changed certificate and connect" : "Trust certificate and connect",
               window, weak, [row](state::Desktop& s, Window&, Context<state::Desktop>& cx) {
                 // The redraw is requested whatever the outcome: on success the prompt goes, and
                 // if the server list cannot be written the prompt stays and the status text
                 // appears.
                 state::update_server_bookmark(row, s, cx);
                 cx.notify();
               }))}));
}

AnyElement downgrade_prompt(std::size_t row, const std::string& notice, Window& window,
                            const WeakEntity<state::Desktop>& weak) {
  return banner_frame(
      "downgrade-banner", kRedAccent, "shield",
      column({wide_pair_block(ElementId::named("downgrade-heading"), "Server security changed"),
              wide_pair_block(ElementId::named("downgrade-reason"), notice),
              div().flex().flex_row().child(text_button(
                  "reset-security-record", "Reset this server's security record and connect",
                  window, weak, on_row(row, state::reset_security_record)))}));
}

// The row must be valid here, unlike in the operations. Null means that nothing was recorded for
// the server, and callers test for it before reading a field.
const ServerNotices* notices_of(const state::Desktop& d, std::size_t row) {
  auto it = d.notices.servers.find(d.client.servers[row].id);
  return it == d.notices.servers.end() ? nullptr : &it->second;
}

// A scheduled reconnect: the model keeps its text while the entry waits to connect again.
bool reconnect_scheduled(const ServerEntry& entry) {
  // Both halves are needed: the text can still be set after the entry has left the Connecting
  // state, and a first connection attempt is Connecting without a text.
  return entry.connection == ServerEntry::Connection::Connecting && entry.reconnect_text;
}

// Draws one status text with its dismiss button. The text side grows and may shrink to zero width,
// so a very long word breaks before the button instead of pushing it out of the banner.
AnyElement connection_notice(std::size_t row, std::string text, bool server_status, Window& window,
                             const WeakEntity<state::Desktop>& weak) {
  Div body = div()
                 .w_full()
                 .min_w(px(0))
                 .flex()
                 .flex_row()
                 .items_start()
                 .gap(rem(0.5))
                 .child(div().flex_1().min_w(px(0)).child(
                     wide_pair_block(ElementId::named("connection-notice"), std::move(text))))
                 .child(icon_button(
                     "dismiss-connection-notice", "window-close", "Dismiss notice", window, weak,
                     [row, server_status](state::Desktop& d, Window&, Context<state::Desktop>& cx) {
                       // server_status was fixed when this frame was drawn, so a click clears the
                       // source of the text on screen.
                       state::dismiss_connection_notice(d, row, server_status, cx);
                     }));
  return banner_frame("connection-notice-banner", kRedAccent, "alert",
                      std::move(body).role(Role::Status));
}

// The own call, or the first other user's call, that the message list does not show; the card
// names the conversation by its place in the entry's list.
std::optional<AnyElement> call_card(const state::Desktop& d, std::size_t row,
                                    const client::client::ConversationRecord& conversation,
                                    Window& window, const WeakEntity<state::Desktop>& weak) {
  const std::vector<client::client::ConversationRecord>& list = d.client.servers[row].conversations;
  // The comparison is by address, not by value. A conversation that is a copy, or comes from
  // another server's list, is not found and gives no card.
  const auto at = std::ranges::find_if(
      list, [&](const client::client::ConversationRecord& c) { return &c == &conversation; });
  if (at == list.end()) return std::nullopt;
  return stack_call_card_element(d, row, static_cast<std::size_t>(at - list.begin()), window, weak);
}

AnyElement suggestion(std::size_t row, const std::string& text, Window& window,
                      const WeakEntity<state::Desktop>& weak) {
  Div actions = div().flex().flex_row().flex_wrap().gap(rem(0.5));
  // The search is case-sensitive and matches anywhere in the text: "Push-To-Talk" gets the Dismiss
  // button alone.
  if (text.find("push-to-talk") != std::string::npos) {
    actions = std::move(actions).child(text_button("use-ptt", "Use push-to-talk", window, weak,
                                                   on_row(row, state::use_push_to_talk)));
  }
  actions = std::move(actions).child(text_button("dismiss-suggest", "Dismiss", window, weak,
                                                 on_row(row, state::dismiss_suggestion), false));
  return notice_banner("suggest-banner", kBlueAccent, "info", text, std::move(actions));
}

}  // namespace

// Checks the range before any conversion, which keeps the year within what the format below can
// print, and returns an empty string when no day can be given.
std::string local_day(std::int64_t seconds) {
  if (seconds < kFirstDay || seconds > kLastDay) return {};
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm day{};
  // localtime_r need not read the TZ variable itself, so the zone is refreshed first; otherwise a
  // change made while the program runs could be missed.
  tzset();
  // The UTC conversion runs only if the local one failed, and overwrites the same struct.
  if (localtime_r(&t, &day) == nullptr && gmtime_r(&t, &day) == nullptr) return {};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024-03. The year is widened
  // before the addition to rule out int overflow.
  return fmt::format("{:04}-{:02}-{:02}", static_cast<std::int64_t>(day.tm_year) + 1900,
                     day.tm_mon + 1, day.tm_mday);
}

// Decides both whether the version banner appears and what it says; the stack asks here first and
// then adds the button that fits the kind.
std::optional<std::string> version_banner_text(const state::Desktop& d, std::size_t row) {
  const ServerNotices* notices = notices_of(d, row);
  if (notices == nullptr || !notices->client_update) return std::nullopt;
  const ClientUpdateState& update = *notices->client_update;
  const auto own = session::policy::parse_semantic_version(kOwnVersionText);
  // The parsed form is preferred so that both versions in the sentence are written alike; the raw
  // constant serves if it cannot be parsed.
  const std::string own_text = own ? own->text() : std::string(kOwnVersionText);
  switch (update.kind) {
    case ClientUpdateState::Kind::Recommended:
      // The whole version is compared, so having dismissed 0.4.0-rc.1 does not hide 0.4.0.
      if (update.dismissed && *update.dismissed == update.version) return std::nullopt;
      return fmt::format(
          "Update recommended: this server suggests Marvek {} or newer (this is {}).",
          update.version.text(), own_text);
    case ClientUpdateState::Kind::RequiredFrom:
      return fmt::format(
          "Update required: from {} this server admits only Marvek {} or newer (this is {}).",
          local_day(update.from), update.version.text(), own_text);
    default:
      // UpToDate and Required end here and show no banner.
      return std::nullopt;
  }
}

// The order of the pushes below is the order on screen. Each condition is evaluated anew on every
// call, so several banners can stand together and none depends on an earlier frame.
AnyElement notification_stack(const state::Desktop& d, std::size_t row,
                              const client::client::ConversationRecord& conversation,
                              Window& window, App&, const WeakEntity<state::Desktop>& weak) {
  const ServerEntry& entry = d.client.servers[row];
  const ServerNotices* notices = notices_of(d, row);
  std::vector<AnyElement> banners;

  if (entry.certificate_confirmation) banners.push_back(certificate_prompt(d, row, window, weak));
  if (notices != nullptr && notices->downgrade_notice) {
    banners.push_back(downgrade_prompt(row, *notices->downgrade_notice, window, weak));
  }
  if (reconnect_scheduled(entry)) {
    banners.push_back(
        notice_banner("reconnect-banner", kAmberAccent, "signal", *entry.reconnect_text));
  }
  if (auto text = version_banner_text(d, row)) {
    // notices cannot be null here: a text comes back only if both the notices and their
    // client_update exist.
    const bool recommended = notices->client_update->kind == ClientUpdateState::Kind::Recommended;
    // Stays empty for RequiredFrom, whose banner therefore has no Dismiss button.
    AnyElement dismiss;
    if (recommended) {
      dismiss = text_button("version-dismiss", "Dismiss", window, weak,
                            on_row(row, state::dismiss_version_recommendation), false);
    }
    banners.push_back(notice_banner("version-banner", kAmberAccent, recommended ? "info" : "alert",
                                    std::move(*text), std::move(dismiss)));
  }
  if (notices != nullptr && notices->voice_target_label &&
      notices->voice_target_generation == entry.generation) {
    // Someone the target named has gone: the connection holds the voice back.
    const bool gone = std::ranges::any_of(notices->voice_target_users, [&](const auto& person) {
      // Session numbers can be used again, so the stamp must match too: a target of {3, 103}
      // counts as gone when session 3 now has stamp 104. With no people listed, nobody can be
      // gone.
      const auto user = entry.users.find(person.first);
      return user == entry.users.end() || user->second.stamp != person.second;
    });
    // The stored label is left alone and only the shown text changes; Stop is offered in both
    // cases.
    const std::string label =
        gone ? std::string(menus::kMenuVoiceSuspended) : *notices->voice_target_label;
    banners.push_back(notice_banner(
        "whisper-banner", kBlueAccent, "whisper", label + std::string(kVoiceOnlyThere),
        text_button("stop-whisper", "Stop", window, weak, on_row(row, state::stop_whisper))));
  }
  // One notice at a time, the server's own status first. The window's status waits behind it and
  // appears once the server's is cleared.
  if (entry.status) {
    banners.push_back(connection_notice(row, *entry.status, true, window, weak));
  } else if (d.status_message) {
    banners.push_back(connection_notice(row, d.status_message->text, false, window, weak));
  }
  if (auto card = call_card(d, row, conversation, window, weak)) {
    banners.push_back(std::move(*card));
  }
  if (entry.suggestions) banners.push_back(suggestion(row, *entry.suggestions, window, weak));

  const ElementId id = ElementId::named("notification-stack");
  // Gives the focus handle and scroll position kept for this id; the scroll area and the scrollbar
  // below must share that one scroll state to move together.
  const layout::FocusState& state = layout::register_focusable(window, id);
  Div content = div().w_full().min_w(px(0)).flex().flex_col();
  // Padding around no children would still have a height, so it is added only when there is a
  // banner.
  if (!banners.empty()) content = std::move(content).gap(rem(0.5)).padding(rem(0.5));
  for (AnyElement& banner : banners) content = std::move(content).child(std::move(banner));
  // An empty stack takes no room, so it takes no focus either: Tab would land on nothing shown.
  Div stack = div(id);
  if (!banners.empty()) {
    stack = kit::show_focus(std::move(stack), state.focus, window).track_focus(state.focus);
  }
  // The scrollbar is laid over the right edge in an absolute strip 6 px wide, so it takes no width
  // from the banners. The outer element is relative to give that strip its frame.
  return std::move(stack)
      .relative()
      .w_full()
      .min_w(px(0))
      .flex_shrink_0()
      .role(Role::Group)
      .aria_label("Notifications")
      .child(kit::scroll_area(ElementId::named("notification-stack-area"), "Notifications",
                              state.scroll, std::move(content))
                 .w_full()
                 .max_h(px(kStackMaxHeight)))
      .child(div().absolute().top(px(0)).right(px(0)).bottom(px(0)).w(px(6)).child(
          kit::scrollbar(ElementId::named("notification-stack-scrollbar"), state.scroll)
              .w(px(6))
              .h_full()));
}

// Unpacks the render context into the App and weak handle that the other overload takes, so both
// ways of drawing give the same stack.
AnyElement notification_stack(state::Desktop& d, std::size_t row,
                              const client::client::ConversationRecord& conversation,
                              Window& window, Context<state::Desktop>& cx) {
  return notification_stack(static_cast<const state::Desktop&>(d), row, conversation, window,
                            cx.app(), cx.weak_entity());
}

}  // namespace marvek::desktop::view
