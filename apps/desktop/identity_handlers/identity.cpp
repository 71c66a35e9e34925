#include "identity_handlers/identity.hpp"

#include <utility>

#include "client/native/delivery.hpp"

namespace marvek::identity {

namespace state = desktop::state;

namespace {

ui::Task<void> copy_feedback_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app) {
  co_await ui::sleep_for(kCopyFeedbackTime);
  // A newer copy dropped this task with the old feedback, so reaching here means it is still
  // ours; dropping its own handle is safe while it runs.
  (void)app.update(desktop, [](state::Desktop& d, Cx& cx) {
    d.recovery_copy_feedback.reset();
    cx.notify();
  });
}

}  // namespace

void copy_recovery_key(state::Desktop& desktop, std::string key, Cx& cx) {
  cx.app().write_to_clipboard(ui::ClipboardItem::plain(key));
  desktop.recovery_copy_feedback =
      ui::spawn(cx.app().executor(), copy_feedback_task(cx.weak_entity(), ui::AsyncApp(cx.app())));
  cx.notify();
}

void forget_shown_recovery_key(state::Desktop& desktop, Cx& cx) {
  desktop.recovery_key.reset();
  desktop.recovery_copy_feedback.reset();
  cx.notify();
}

void acknowledge_identity_alarm(state::Desktop& desktop, std::size_t server_index, Cx& cx) {
  if (server_index < desktop.client.servers.size()) {
    const std::string& id = desktop.client.servers[server_index].id;
    if (auto trust = desktop.server_trust.find(id); trust != desktop.server_trust.end()) {
      trust->second.alarm_reason.reset();
    }
    if (desktop.client_handle) {
      session::identity::IdentityRequest request;
      request.kind = kAcknowledgeOwnAlarm;
      // Not delivered (unknown server, busy or closed connection): nothing to report.
      (void)client::native::send_server_command(
          *desktop.client_handle->runtime(), id,
          session::connection::command::IdentityRequest{std::move(request)});
    }
  }
  desktop.dialog.reset();
  cx.notify();
}

}  // namespace marvek::identity
