#include "actions/identity_actions.hpp"

#include "actions/action_fixture.hpp"

namespace marvek::desktop::actions {
namespace {

using namespace std::chrono_literals;

class IdentityActions : public testing::ActionTest {};

TEST_F(IdentityActions, CopyConfirmationLastsTwoSecondsAfterTheLastPress) {
  run([](state::Desktop& d, auto& cx) {
    d.recovery_key = "ABCD-EFGH";
    identity::copy_recovery_key(d, "ABCD-EFGH", cx);
  });
  const auto clipboard = h_.app().read_from_clipboard();
  ASSERT_TRUE(clipboard);
  EXPECT_EQ(clipboard->text, "ABCD-EFGH");
  EXPECT_FALSE(clipboard->png);
  EXPECT_TRUE(identity::recovery_key_copied(desktop()));

  h_.advance_clock(1500ms);
  run([](state::Desktop& d, auto& cx) { identity::copy_recovery_key(d, "ABCD-EFGH", cx); });
  h_.advance_clock(1999ms);
  EXPECT_TRUE(identity::recovery_key_copied(desktop()));
  h_.advance_clock(1ms);
  EXPECT_FALSE(identity::recovery_key_copied(desktop()));

  // "I wrote it down" ends the key and its confirmation at once.
  run([](state::Desktop& d, auto& cx) { identity::copy_recovery_key(d, "ABCD-EFGH", cx); });
  run([](state::Desktop& d, auto& cx) { identity::confirm_recovery_key_saved(d, cx); });
  EXPECT_FALSE(identity::recovery_key_copied(desktop()));
  EXPECT_FALSE(desktop().recovery_key);
}

TEST_F(IdentityActions, TheAlarmDialogClosesEvenWhenNothingCanBeSent) {
  run([](state::Desktop& d, auto& cx) {
    testing::give_handle(d);
    d.client.servers = {testing::connected_server("alpha", 3)};
    d.server_trust["alpha"].alarm_reason = "The log contradicts itself.";
    d.dialog = state::Dialog{{"alpha", 3}, state::dialog::IdentityAlarm{0}};
    identity::acknowledge_identity_alarm(d, 0, cx);
  });
  EXPECT_FALSE(desktop().dialog);
  EXPECT_FALSE(desktop().server_trust.at("alpha").alarm_reason);
  // Nothing is connected in the runtime: the failed send is the server's status.
  EXPECT_EQ(desktop().client.servers[0].status, "Server is not connected.");

  // A server removed meanwhile: the dialog closes and nothing is sent.
  run([](state::Desktop& d, auto& cx) {
    d.client.servers[0].status.reset();
    d.dialog = state::Dialog{{"gone", 1}, state::dialog::IdentityAlarm{4}};
    identity::acknowledge_identity_alarm(d, 4, cx);
  });
  EXPECT_FALSE(desktop().dialog);
  EXPECT_FALSE(desktop().client.servers[0].status);
}

TEST_F(IdentityActions, PeerIdentityButtonsActOnlyForACurrentOrigin) {
  std::vector<std::pair<std::size_t, std::uint32_t>> checks;
  run([&](state::Desktop& d, auto&) {
    testing::give_handle(d);
    d.client.servers = {testing::connected_server("alpha", 3)};
    d.calls.request_identity_check = [&](state::Desktop&, std::size_t row, std::uint32_t session,
                                         bool forced) {
      EXPECT_FALSE(forced);
      checks.emplace_back(row, session);
    };
  });
  const identity::IdentityKey key{1, 2, 3};
  // Reconnected since the panel drew: nothing is sent and nothing re-renders.
  const state::ActionOrigin stale{"alpha", 2};
  EXPECT_FALSE(notifies([&](state::Desktop& d, auto& cx) {
    identity::mark_verified(d, stale, key, cx);
    identity::accept_new_identity(d, stale, key, cx);
    identity::remove_verification(d, stale, key, cx);
    identity::check_identity_again(d, stale, 9, cx);
  }));
  EXPECT_FALSE(desktop().client.servers[0].status);
  EXPECT_TRUE(checks.empty());

  const state::ActionOrigin current{"alpha", 3};
  EXPECT_TRUE(notifies([&](state::Desktop& d, auto& cx) {
    identity::mark_verified(d, current, key, cx);
    identity::check_identity_again(d, current, 9, cx);
  }));
  EXPECT_EQ(desktop().client.servers[0].status, "Server is not connected.");
  EXPECT_EQ(checks, (std::vector<std::pair<std::size_t, std::uint32_t>>{{0, 9}}));
}

class AudioCheck : public testing::ActionTest {
 protected:
  void SetUp() override {
    testing::ActionTest::SetUp();
    auto [tx, rx] = sync::channel<state::AudioCheckCommand>(4);
    commands_.emplace(std::move(rx));
    run([&](state::Desktop& d, auto&) {
      d.settings_view.emplace();
      d.settings_view->audio_check_id = state::next_audio_check_id();
      run_ = d.settings_view->audio_check_id;
      d.audio_check_task = state::AudioCheckTask{std::move(tx), {}};
    });
  }
  std::vector<state::AudioCheckCommand> sent() {
    std::vector<state::AudioCheckCommand> all;
    while (auto c = commands_->try_recv()) all.push_back(*c);
    return all;
  }
  const state::SettingsViewState& check() { return *desktop().settings_view; }
  std::optional<sync::Receiver<state::AudioCheckCommand>> commands_;
  std::uint64_t run_ = 0;
};

TEST_F(AudioCheck, AnEchoTestWithoutAChoiceLeavesItUnsetAndStopsUnderANewRun) {
  run([](state::Desktop& d, auto& cx) { preview::toggle_echo_test(d, false, cx); });
  EXPECT_EQ(check().echo_test, 1);
  EXPECT_TRUE(check().hear_yourself_set);
  EXPECT_TRUE(check().restore_hear_yourself);
  run([](state::Desktop& d, auto& cx) {
    d.settings_view->live_indicator = true;
    preview::toggle_echo_test(d, true, cx);
  });
  EXPECT_EQ(check().echo_test, 0);
  EXPECT_FALSE(check().hear_yourself_set);
  EXPECT_FALSE(check().live_indicator);
  const std::uint64_t next = check().audio_check_id;
  EXPECT_GT(next, run_);
  const auto commands = sent();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].kind, preview::kStartEchoTest);
  EXPECT_EQ(commands[0].check_id, run_);
  EXPECT_EQ(commands[1].kind, preview::kStopEchoTest);
  EXPECT_EQ(commands[1].check_id, next);
}

TEST_F(AudioCheck, AChoiceMadeBeforeOrDuringTheTestOutlivesItsStop) {
  // Made before the start.
  run([](state::Desktop& d, auto&) { preview::toggle_hear_yourself(d, false); });
  run([](state::Desktop& d, auto& cx) { preview::toggle_echo_test(d, false, cx); });
  run([](state::Desktop& d, auto& cx) { preview::toggle_echo_test(d, true, cx); });
  EXPECT_TRUE(check().hear_yourself_set);
  EXPECT_TRUE(check().hear_yourself);
  EXPECT_EQ(check().audio_check_id, run_);
  auto commands = sent();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].kind, preview::kSetHearYourself);
  EXPECT_EQ(commands[0].value, true);
  EXPECT_EQ(commands[2].check_id, run_);

  // Made during the test: the restore flag goes.
  run([](state::Desktop& d, auto& cx) {
    d.settings_view->hear_yourself_set = false;
    preview::toggle_echo_test(d, false, cx);
    preview::toggle_hear_yourself(d, true);
    preview::toggle_echo_test(d, true, cx);
  });
  EXPECT_TRUE(check().hear_yourself_set);
  EXPECT_FALSE(check().hear_yourself);
  EXPECT_EQ(check().audio_check_id, run_);
}

TEST_F(AudioCheck, AFullChannelDropsTheMessageButTheFlagsChangeAndNoCheckDoesNothing) {
  run([](state::Desktop& d, auto&) {
    for (int i = 0; i < 6; ++i) preview::toggle_hear_yourself(d, i % 2 == 1);
  });
  EXPECT_EQ(sent().size(), 4u);
  EXPECT_TRUE(check().hear_yourself_set);
  run([](state::Desktop& d, auto& cx) {
    d.settings_view.reset();
    preview::toggle_hear_yourself(d, false);
    preview::toggle_echo_test(d, false, cx);
  });
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace marvek::desktop::actions
