/*
 * Applies the identity views' actions to the Desktop state and passes them on to a saved server,
 * the calls hook or the crypto worker. An action on a person carries what the panel showed when it
 * was drawn, so it is first matched against the live server row and session, and a command that
 * names a key against the key as well. Commands for a server share one sender, whose error becomes
 * that server's status. The recovery key lives in three Desktop fields: the asked flag, the key
 * and the feedback task, whose mere presence switches the button's label.
 */
#include "identity_handlers/identity.hpp"

#include <utility>

#include "client/client/status.hpp"
#include "client/native/delivery.hpp"

namespace marvek::identity {

namespace state = desktop::state;

namespace {

// Holds only a weak entity across the wait, so the pending timer does not keep the Desktop alive.
// The result of the update is dropped because a Desktop gone by then has no label to restore.
ui::Task<void> copy_feedback_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app) {
  co_await ui::sleep_for(kCopyFeedbackTime);
  // A newer copy dropped this task with the old feedback, so reaching here means it is still
  // ours; dropping its own handle is safe while it runs.
  (void)app.update(desktop, [](state::Desktop& d, Cx& cx) {
    d.recovery_copy_feedback.reset();
    cx.notify();
  });
}

// The server row while the person is still there on the same connection.
std::optional<std::size_t> person_row(const state::Desktop& desktop, const Person& person) {
  // The row is looked up anew on each call instead of being kept in Person, since an index can
  // shift when the server list changes.
  const auto row = state::origin_is_current(desktop, person.origin);
  if (!row || !desktop.client.servers[*row].users.contains(person.session)) return std::nullopt;
  return row;
}

// Not delivered (no runtime, unknown server, busy or closed connection): the error, which the
// caller shows as the server's status.
Result<void, client::native::DeliveryError> send_identity_request(
    state::Desktop& desktop, const std::string& server_id,
    session::identity::IdentityRequest request) {
  if (!desktop.client_handle || !desktop.client_handle->runtime()) {
    return fail(client::native::DeliveryError::not_connected());
  }
  return client::native::send_server_command(
      *desktop.client_handle->runtime(), server_id,
      session::connection::command::IdentityRequest{std::move(request)});
}

// Shared path of the three actions bound to a key, which differ only in `kind`. The guards return
// without a notify because nothing has changed; past them a redraw is asked for whether or not the
// send worked.
void person_action(state::Desktop& desktop, const Person& person, std::uint8_t kind, Cx& cx) {
  const auto row = person_row(desktop, person);
  if (!row) return;
  const auto& entry = desktop.client.servers[*row];
  const auto trust = desktop.server_trust.find(entry.id);
  if (trust == desktop.server_trust.end()) return;
  // Three cases stop below: no record for the session, a record without a key, and a key other
  // than the shown one.
  const auto peer = trust->second.peer_identities.find(person.session);
  // A key that changed after the panel was drawn is not the one the user compared.
  if (peer == trust->second.peer_identities.end() || !peer->second.key ||
      *peer->second.key != person.key) {
    return;
  }
  session::identity::IdentityRequest request;
  request.kind = kind;
  // `at` finds the session because person_row has just confirmed it in this row. The command
  // carries the registered id, not the session: in the tests session 5 goes out as account 42.
  request.account = entry.users.at(person.session).registered_id;
  request.identity_key = person.key;
  if (auto sent = send_identity_request(desktop, entry.id, std::move(request)); !sent) {
    client::client::set_server_status(desktop.client.servers[*row], sent.error().message());
  }
  cx.notify();
}

}  // namespace

void accept_new_identity(state::Desktop& desktop, const Person& person, Cx& cx) {
  person_action(desktop, person, kAcceptNewIdentity, cx);
}

void mark_identity_verified(state::Desktop& desktop, const Person& person, Cx& cx) {
  person_action(desktop, person, kMarkVerified, cx);
}

void remove_identity_verification(state::Desktop& desktop, const Person& person, Cx& cx) {
  person_action(desktop, person, kRemoveVerification, cx);
}

void recheck_identity(state::Desktop& desktop, const Person& person, Cx& cx) {
  const auto row = person_row(desktop, person);
  if (!row) return;
  // The hook may be unset; the click then only causes a redraw.
  if (desktop.calls.request_identity_check) {
    desktop.calls.request_identity_check(desktop, *row, person.session, false);
  }
  cx.notify();
}

void spawn_crypto_request(state::Desktop& desktop, std::uint8_t request) {
  namespace kind = ipc::records::crypto::request;
  if (!desktop.client_handle || !desktop.client_handle->runtime()) return;
  if (request == kIdentityStatusRequest) {
    desktop.client_handle->spawn_crypto_request(kind::IdentityStatus{});
  } else if (request == kPendingRecoveryKeyRequest) {
    desktop.client_handle->spawn_crypto_request(kind::PendingRecoveryKey{});
  }
}

void show_recovery_key(state::Desktop& desktop, const CryptoRequester& spawn_crypto_request,
                       Cx& cx) {
  if (spawn_crypto_request) {
    // Set before the request goes out, so a requester that answers at once already finds it.
    // Without a requester the flag stays as it was, since no answer would follow.
    desktop.recovery_key_asked = true;
    spawn_crypto_request(desktop, kPendingRecoveryKeyRequest);
  }
  cx.notify();
}

void copy_recovery_key(state::Desktop& desktop, Cx& cx) {
  if (!desktop.recovery_key) return;
  cx.app().write_to_clipboard(ui::ClipboardItem::plain(std::string(desktop.recovery_key->view())));
  // Assigning over a running task restarts the two seconds: copies at 0 s and 1.5 s keep the label
  // until 3.5 s.
  desktop.recovery_copy_feedback =
      ui::spawn(cx.app().executor(), copy_feedback_task(cx.weak_entity(), ui::AsyncApp(cx.app())));
  cx.notify();
}

// There is no separate flag: the stored task is the state, and it empties when its timer fires or
// the key is forgotten.
std::string_view copy_label(const state::Desktop& desktop) {
  return desktop.recovery_copy_feedback ? "✓ Copied" : "Copy";
}

void forget_shown_recovery_key(state::Desktop& desktop, Cx& cx) {
  desktop.recovery_key.reset();
  desktop.recovery_key_asked = false;
  desktop.recovery_copy_feedback.reset();
  cx.notify();
}

void acknowledge_identity_alarm(state::Desktop& desktop, std::size_t server_index, Cx& cx) {
  // The index was taken when the dialog opened. One past the end, such as 1 with a single server
  // left, skips both the clearing and the send.
  if (server_index < desktop.client.servers.size()) {
    const std::string& id = desktop.client.servers[server_index].id;
    // Uses find because operator[] would create a trust record for a server that has none. The
    // command is sent in either case.
    if (auto trust = desktop.server_trust.find(id); trust != desktop.server_trust.end()) {
      // Cleared before the send and not restored if that fails; the failure shows only as the
      // server's status.
      trust->second.alarm_reason.reset();
    }
    session::identity::IdentityRequest request;
    request.kind = kAcknowledgeOwnAlarm;
    if (auto sent = send_identity_request(desktop, id, std::move(request)); !sent) {
      client::client::set_server_status(desktop.client.servers[server_index],
                                        sent.error().message());
    }
  }
  desktop.dialog.reset();
  cx.notify();
}

}  // namespace marvek::identity
