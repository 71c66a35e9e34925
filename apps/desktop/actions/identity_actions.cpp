#include "actions/identity_actions.hpp"

#include <utility>

#include "client/client/status.hpp"
#include "client/native/delivery.hpp"
#include "identity_handlers/identity.hpp"

namespace marvek::desktop::identity {

// The recovery-key buttons are the identity views' handlers: one feedback slot, one timer.
void copy_recovery_key(state::Desktop& desktop, std::string key, ui::Context<state::Desktop>& cx) {
  marvek::identity::copy_recovery_key(desktop, std::move(key), cx);
}

void confirm_recovery_key_saved(state::Desktop& desktop, ui::Context<state::Desktop>& cx) {
  marvek::identity::forget_shown_recovery_key(desktop, cx);
}

bool recovery_key_copied(const state::Desktop& desktop) {
  return desktop.recovery_copy_feedback.has_value();
}

namespace {

// Sends one identity command to the server at `row`; a failure becomes its status line.
void send_identity_command(state::Desktop& desktop, std::size_t row, std::uint8_t kind,
                           std::optional<IdentityKey> key) {
  if (row >= desktop.client.servers.size()) return;
  client::client::ServerEntry& entry = desktop.client.servers[row];
  session::identity::IdentityRequest request;
  request.kind = kind;
  request.identity_key = key;
  session::connection::SessionCommand command =
      session::connection::command::IdentityRequest{std::move(request)};
  Result<void, client::native::DeliveryError> sent =
      fail(client::native::DeliveryError::not_connected());
  if (desktop.client_handle && desktop.client_handle->runtime()) {
    sent = client::native::send_server_command(*desktop.client_handle->runtime(), entry.id,
                                               std::move(command));
  }
  if (!sent) client::client::set_server_status(entry, sent.error().message());
}

void send_for_origin(state::Desktop& desktop, const state::ActionOrigin& origin, std::uint8_t kind,
                     const IdentityKey& key, ui::Context<state::Desktop>& cx) {
  const std::optional<std::size_t> row = state::origin_is_current(desktop, origin);
  if (!row) return;
  send_identity_command(desktop, *row, kind, key);
  cx.notify();
}

}  // namespace

void acknowledge_identity_alarm(state::Desktop& desktop, std::size_t server_index,
                                ui::Context<state::Desktop>& cx) {
  if (server_index < desktop.client.servers.size()) {
    const std::string& id = desktop.client.servers[server_index].id;
    if (auto trust = desktop.server_trust.find(id); trust != desktop.server_trust.end()) {
      trust->second.alarm_reason.reset();
    }
    send_identity_command(desktop, server_index, kAcknowledgeAlarm, std::nullopt);
  }
  desktop.dialog.reset();
  cx.notify();
}

void accept_new_identity(state::Desktop& desktop, const state::ActionOrigin& origin,
                         const IdentityKey& key, ui::Context<state::Desktop>& cx) {
  send_for_origin(desktop, origin, kAcceptContactKey, key, cx);
}

void remove_verification(state::Desktop& desktop, const state::ActionOrigin& origin,
                         const IdentityKey& key, ui::Context<state::Desktop>& cx) {
  send_for_origin(desktop, origin, kUnverifyContact, key, cx);
}

void mark_verified(state::Desktop& desktop, const state::ActionOrigin& origin,
                   const IdentityKey& key, ui::Context<state::Desktop>& cx) {
  send_for_origin(desktop, origin, kVerifyContact, key, cx);
}

void check_identity_again(state::Desktop& desktop, const state::ActionOrigin& origin,
                          std::uint32_t session, ui::Context<state::Desktop>& cx) {
  const std::optional<std::size_t> row = state::origin_is_current(desktop, origin);
  if (!row) return;
  if (desktop.calls.request_identity_check) {
    desktop.calls.request_identity_check(desktop, *row, session, false);
  }
  cx.notify();
}

}  // namespace marvek::desktop::identity

namespace marvek::desktop::preview {

namespace {

// Queued when the channel has room; a full or closed channel drops it without a word.
// The audio check's commands by their field names: the settings window's own commands fill
// other fields of the same record.
state::AudioCheckCommand check_command(std::uint8_t kind, std::uint64_t check_id,
                                       std::optional<bool> value = std::nullopt) {
  state::AudioCheckCommand command;
  command.kind = kind;
  command.check_id = check_id;
  command.value = value;
  return command;
}

void queue(state::Desktop& desktop, state::AudioCheckCommand command) {
  if (!desktop.audio_check_task) return;
  (void)desktop.audio_check_task->commands.try_send(std::move(command));
}

}  // namespace

void toggle_hear_yourself(state::Desktop& desktop, bool shown) {
  if (!desktop.settings_view) return;
  state::SettingsViewState& check = *desktop.settings_view;
  check.hear_yourself_set = true;
  check.hear_yourself = !shown;
  check.restore_hear_yourself = false;
  queue(desktop, check_command(kSetHearYourself, check.audio_check_id, check.hear_yourself));
}

void toggle_echo_test(state::Desktop& desktop, bool running, ui::Context<state::Desktop>& cx) {
  if (desktop.settings_view) {
    state::SettingsViewState& check = *desktop.settings_view;
    check.echo_failure.reset();
    if (!running) {
      check.restore_hear_yourself = !check.hear_yourself_set;
      check.hear_yourself_set = true;
      check.echo_test = 1;
      queue(desktop, check_command(kStartEchoTest, check.audio_check_id));
    } else {
      check.echo_test = 0;
      if (check.restore_hear_yourself) {
        check.restore_hear_yourself = false;
        check.hear_yourself_set = false;
        check.hear_yourself = false;
        check.live_indicator.reset();
        // Reports of the run this stop replaces no longer count.
        check.audio_check_id = state::next_audio_check_id();
      }
      queue(desktop, check_command(kStopEchoTest, check.audio_check_id));
    }
  }
  cx.notify();
}

}  // namespace marvek::desktop::preview
