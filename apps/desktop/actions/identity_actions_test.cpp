/*
 * Checks the echo test and hear-yourself controls by the flags they leave in the settings view and
 * by the commands they put on a channel whose receiver the fixture holds. The run number taken at
 * setup shows whether a stop kept the run or began a new one.
 */
#include "actions/identity_actions.hpp"

#include "actions/action_fixture.hpp"

namespace marvek::desktop::actions {
namespace {

using namespace std::chrono_literals;

class AudioCheck : public testing::ActionTest {
 protected:
  void SetUp() override {
    testing::ActionTest::SetUp();
    // Room for four commands, a bound the last test relies on. `sent` empties the channel, so each
    // call gives only what came since the one before.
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
    // Set by hand so that its reset by the stop can be seen.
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
  // The choice was made before the start, so no restore flag was set and the stop keeps the run
  // number.
  EXPECT_EQ(check().audio_check_id, run_);
  auto commands = sent();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].kind, preview::kSetHearYourself);
  EXPECT_EQ(commands[0].value, true);
  EXPECT_EQ(commands[2].check_id, run_);

  // Made during the test: the restore flag goes.
  run([](state::Desktop& d, auto& cx) {
    // Makes the choice unmade again, so the start sets the restore flag; the change that follows
    // stores false and clears that flag before the stop reads it.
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
    // Six changes meet four places: the flags follow each call, while the last two commands are
    // dropped.
    for (int i = 0; i < 6; ++i) preview::toggle_hear_yourself(d, i % 2 == 1);
  });
  EXPECT_EQ(sent().size(), 4u);
  EXPECT_TRUE(check().hear_yourself_set);
  run([](state::Desktop& d, auto& cx) {
    d.settings_view.reset();
    preview::toggle_hear_yourself(d, false);
    preview::toggle_echo_test(d, false, cx);
  });
  // The channel was emptied above, so an empty result means that neither call queued a command.
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace marvek::desktop::actions
