/*
 * Exercises the recovery key, alarm and person actions on a fixture Desktop, checking both the
 * state left behind and the commands that reach the connection. Timed checks move the fixture's
 * clock instead of waiting. Command counts are read after the refused calls too, so one send too
 * many fails a test. The last test uses the program's own requester with a worker path that does
 * not exist, so the refusal travels back as a client event and is applied to the Desktop.
 */
#include "identity_handlers/identity.hpp"

#include <thread>

#include "selection/desktop_fixture.hpp"
#include "session/crypto/worker_session.hpp"
#include "state/apply_events.hpp"

namespace marvek::identity {
namespace {

using namespace std::chrono_literals;
using IdentityCommand = session::connection::command::IdentityRequest;

// Adds nothing to the desktop fixture; it names the suite and is the base on which
// ProgramRequester adjusts the hooks.
class IdentityHandlers : public desktop::testing::DesktopFixture {};

// With copies at 0 s and 1.5 s, the first timer would end at 2 s and the second at 3.5 s. The
// feedback must therefore still be there at 3 s and be gone at 3.6 s.
TEST_F(IdentityHandlers, ASecondCopyKeepsTheFeedbackTwoSecondsAfterIt) {
  run([](auto& d, auto& cx) {
    d.recovery_key = SecretText(std::string("abcd-efgh"));
    copy_recovery_key(d, cx);
  });
  EXPECT_EQ(h_.app().read_from_clipboard()->text, "abcd-efgh");
  h_.advance_clock(1500ms);
  run([](auto& d, auto& cx) { copy_recovery_key(d, cx); });
  h_.advance_clock(1500ms);  // 3 s after the first copy
  EXPECT_TRUE(desktop().recovery_copy_feedback);
  h_.advance_clock(600ms);
  EXPECT_FALSE(desktop().recovery_copy_feedback);

  // Forgetting the key while the feedback still runs must clear both at once, without the clock
  // moving.
  run([](auto& d, auto& cx) {
    copy_recovery_key(d, cx);
    forget_shown_recovery_key(d, cx);
  });
  EXPECT_FALSE(desktop().recovery_key);
  EXPECT_FALSE(desktop().recovery_copy_feedback);
}

// A recording lambda takes the requester's place, so the test sees the index asked for and needs
// no crypto worker.
TEST_F(IdentityHandlers, ShowingTheRecoveryKeyAsksTheCryptoWorkerForIt) {
  std::vector<std::uint8_t> asked;
  run([&](auto& d, auto& cx) {
    show_recovery_key(
        d, [&](auto&, std::uint8_t request) { asked.push_back(request); }, cx);
  });
  EXPECT_EQ(asked, std::vector<std::uint8_t>{kPendingRecoveryKeyRequest});
  // Pins the number itself, because the requester receives the index as a plain byte.
  EXPECT_EQ(kPendingRecoveryKeyRequest, 3);
  EXPECT_TRUE(desktop().recovery_key_asked);
  run([](auto& d, auto& cx) { forget_shown_recovery_key(d, cx); });
  EXPECT_FALSE(desktop().recovery_key_asked);
  // A std::function made from nullptr tests false, so the handler skips both the flag and the
  // call.
  run([](auto& d, auto& cx) { show_recovery_key(d, nullptr, cx); });  // no worker: nothing
  EXPECT_FALSE(desktop().recovery_key);
}

TEST_F(IdentityHandlers, TheAlarmIsAcknowledgedOnlyToAServerStillSaved) {
  add(uid('1'));
  run([](auto& d, auto&) {
    d.server_trust[d.client.servers[0].id].alarm_reason = "changed";
    // Only row 0 exists while the dialog names index 1, as after a server was removed under an
    // open dialog.
    d.dialog = desktop::state::Dialog{{}, desktop::state::dialog::IdentityAlarm{1}};
  });
  run([](auto& d, auto& cx) { acknowledge_identity_alarm(d, 1, cx); });  // removed meanwhile
  // An index past the end still closes the dialog but must leave the remaining server's alarm in
  // place.
  EXPECT_FALSE(desktop().dialog);
  EXPECT_TRUE(desktop().server_trust.at(uid('1')).alarm_reason);

  run([](auto& d, auto& cx) { acknowledge_identity_alarm(d, 0, cx); });
  EXPECT_FALSE(desktop().server_trust.at(uid('1')).alarm_reason);
  ASSERT_TRUE(taken_reach<IdentityCommand>(1));
  const auto sent = taken<IdentityCommand>();
  ASSERT_EQ(sent.size(), 1u);  // the stale acknowledgement sent nothing
  EXPECT_EQ(sent[0].first, uid('1'));
  EXPECT_EQ(sent[0].second.request.kind, kAcknowledgeOwnAlarm);
  // A delivered acknowledgement writes no status; only a failed send does.
  EXPECT_FALSE(desktop().client.servers[0].status);

  // A server the runtime does not hold: the acknowledgement cannot go out, its status says so.
  run([](auto& d, auto& cx) {
    // The entry is pushed into the Desktop's list alone, so it passes the index check and fails
    // only at delivery.
    client::client::ServerEntry offline;
    offline.id = "offline";
    d.client.servers.push_back(std::move(offline));
    d.server_trust["offline"].alarm_reason = "changed again";
    d.dialog = desktop::state::Dialog{{}, desktop::state::dialog::IdentityAlarm{1}};
    acknowledge_identity_alarm(d, 1, cx);
  });
  EXPECT_FALSE(desktop().dialog);
  // The alarm is gone although the command never went out; the status text is the only trace of
  // the failure.
  EXPECT_FALSE(desktop().server_trust.at("offline").alarm_reason);
  EXPECT_EQ(desktop().client.servers[1].status, "Server is not connected.");
}

TEST_F(IdentityHandlers, PersonActionsNameTheShownKeyAndNeedThePersonStillThere) {
  auto& entry = add(uid('2'));
  entry.users[5] = desktop::testing::user(5, "bob");
  // Session 5 and account 42 differ, so the later check of `account` would catch a command that
  // carried the session number.
  entry.users[5].registered_id = 42;
  // Built once, as the panel would hold it, and reused while the live state changes beneath it.
  const Person bob{desktop::state::capture_origin(entry, desktop::state::OriginTarget::user(5)), 5,
                   desktop::state::IdentityKey{1}};
  run([](auto& d, auto&) {
    d.server_trust[d.client.servers[0].id].peer_identities[5].key = desktop::state::IdentityKey{1};
  });
  run([&](auto& d, auto& cx) { mark_identity_verified(d, bob, cx); });
  run([&](auto& d, auto& cx) { remove_identity_verification(d, bob, cx); });
  // The recheck goes through the calls hook, so these three actions yield two commands and one
  // recorded check of row 0, session 5.
  run([&](auto& d, auto& cx) { recheck_identity(d, bob, cx); });
  ASSERT_TRUE(taken_reach<IdentityCommand>(2));
  EXPECT_EQ(identity_checks_, (std::vector<IdentityCheck>{{0, 5, false}}));

  // bob's key is replaced under a panel still showing the old one: nothing is marked or accepted.
  run([&](auto& d, auto& cx) {
    d.server_trust[d.client.servers[0].id].peer_identities[5].key = desktop::state::IdentityKey{2};
    mark_identity_verified(d, bob, cx);
    accept_new_identity(d, bob, cx);
  });
  // With the user gone, person_row returns nothing and the actions stop before the key is
  // compared, although the entry in `peer_identities` is still there.
  run([](auto& d, auto&) { d.client.servers[0].users.erase(5); });  // bob left
  run([&](auto& d, auto& cx) {
    accept_new_identity(d, bob, cx);
    remove_identity_verification(d, bob, cx);
    recheck_identity(d, bob, cx);
  });
  EXPECT_EQ(identity_checks_.size(), 1u);
  // Gives a command sent by mistake time to arrive before the list is read; waiting for a count of
  // two could not show a third.
  std::this_thread::sleep_for(50ms);
  const auto sent = taken<IdentityCommand>();
  // Six calls that name a key were made; only the first two may go out, in the order of the calls.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].second.request.kind, kMarkVerified);
  EXPECT_EQ(sent[0].second.request.account, 42u);
  EXPECT_EQ(sent[0].second.request.identity_key, desktop::state::IdentityKey{1});
  EXPECT_EQ(sent[1].second.request.kind, kRemoveVerification);
  EXPECT_EQ(sent[1].second.request.identity_key, desktop::state::IdentityKey{1});
}

// The program's requester on a real client runtime whose crypto worker cannot be started: the
// request goes through the runtime's crypto worker session, the refusal comes back as client
// event 1, and applying it puts its text in the status line.
class ProgramRequester : public IdentityHandlers {
 protected:
  // The lambda reads `missing_` when a worker path is asked for, not when the hook is installed,
  // so the fixture must outlive the runtime that calls it.
  void adjust_hooks(client::native::NativeHooks& hooks) override {
    hooks.worker_path = [this](std::string_view) -> Result<std::filesystem::path, IoError> {
      return missing_;
    };
  }
  std::filesystem::path missing_ = root_.path() / "no-such-worker";
};

TEST_F(ProgramRequester, ShowRecoveryKeyAnswersThroughClientEventOne) {
  run([](auto& d, auto&) {
    d.recoverable = true;
    // The key is offered for an identity the crypto worker has made (its fingerprint known).
    d.identity_status = desktop::state::IdentityStatus{"Recovery key not saved yet.", {}, "ab:cd"};
    d.settings_open = true;
  });
  // The button exists only once the views are drawn from the state just set. The test checks that
  // it is offered, then calls its handler directly.
  w_->draw();
  ASSERT_TRUE(w_->find("kt-show-recovery"));
  run([](auto& d, auto& cx) { show_recovery_key(d, spawn_crypto_request, cx); });
  std::optional<client::native::ClientEvent> event;
  // Polls until an event of kind 1 arrives; events of other kinds are received and discarded.
  ASSERT_TRUE(client::native::testing::eventually([&] {
    auto next = events_->try_receive();
    if (next && next->kind == 1) event = std::move(next);
    return event.has_value();
  }));
  EXPECT_EQ(event->kind, 1);
  // The test took the event out of the queue itself, so it must also apply it by hand.
  run([&](auto& d, auto& cx) {
    std::vector<client::native::ClientEvent> batch;
    batch.push_back(std::move(*event));
    desktop::state::apply_client_events(d, std::move(batch), cx);
  });
  // Asking for the same missing worker directly gives the expected text, so the test does not
  // depend on its wording.
  const auto refusal = session::crypto::crypto_worker_command({profile_.keys, missing_});
  ASSERT_FALSE(refusal);
  // The identity views' error line tells it, not the window's status line.
  EXPECT_EQ(desktop().identity_error, refusal.error().message());
  EXPECT_FALSE(desktop().status_message);
  EXPECT_FALSE(desktop().recovery_key);
}

}  // namespace
}  // namespace marvek::identity
