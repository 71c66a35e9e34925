#include "voice/targets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/actions/connect.hpp"
#include "selection/desktop_fixture.hpp"
#include "view/root/test_desktop.hpp"
#include "view/sidebar/test_tree.hpp"

namespace marvek::desktop {
namespace {

using testing::Connection;
using testing::DesktopFixture;
using ::testing::ElementsAre;
using voice::SpeakChoice;
using voice::Toggle;

// Two connected servers, the own user in the root channel of each; B speaks, A is muted.
class VoiceTargets : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    add("a");
    add("b");
    client().voice_list = {"b"};
    client().servers[1].self_mute = false;
  }
  voice::VoiceTarget target(std::size_t row) {
    return voice::capture_voice_target(client().servers[row]);
  }
  void toggle(const voice::VoiceTarget& t, Toggle which) {
    run([&](auto& d, auto& cx) { voice::toggle_voice_on(d, t, which, cx); });
  }
  void answer(SpeakChoice choice) {
    run([&](auto& d, auto& cx) { voice::answer_speak_prompt(d, choice, cx); });
  }
};

TEST_F(VoiceTargets, AStaleSnapshotNeverMakesTheUserAudibleButMayStillMute) {
  const voice::VoiceTarget a = target(0);
  ASSERT_TRUE(a.channel);
  EXPECT_EQ(*a.channel, 0);
  run([](auto& d, auto&) {
    client::client::connect_server_entry(d.client, 0, std::nullopt, false);
  });
  client().servers[0].connection = Connection::Connected;
  client().servers[0].own_session = 1;
  client().servers[0].users[1] = testing::user(1, "me");
  toggle(a, Toggle::Mute);  // drawn for the older connection
  EXPECT_TRUE(client().servers[0].self_mute);
  EXPECT_FALSE(desktop().speak_prompt);
  EXPECT_FALSE(voice::find_voice_target(a, client().servers).first);

  // The own user moved since B's panel was drawn: muting still goes through.
  const voice::VoiceTarget b = target(1);
  client().servers[1].users[1].channel = 9;
  client().servers[1].users[1].stamp += 1;
  toggle(b, Toggle::Mute);
  EXPECT_TRUE(client().servers[1].self_mute);
  toggle(b, Toggle::Mute);  // unmuting is refused on the stale snapshot
  EXPECT_TRUE(client().servers[1].self_mute);
}

TEST_F(VoiceTargets, UnmutingOnASecondServerAsksAndTheAnswerIsReChecked) {
  const auto ask = [&] {
    toggle(target(0), Toggle::Mute);
    ASSERT_TRUE(desktop().speak_prompt);
    EXPECT_EQ(desktop().speak_prompt->target.server_id, "a");
    ASSERT_EQ(desktop().speak_prompt->other_targets.size(), 1u);
    EXPECT_EQ(desktop().speak_prompt->other_targets[0].server_id, "b");
    EXPECT_THAT(desktop().speak_prompt->other_names, ElementsAre("Server b"));
    EXPECT_TRUE(client().servers[0].self_mute);  // nothing happened yet
  };
  ask();
  answer(SpeakChoice::Both);
  EXPECT_FALSE(desktop().speak_prompt);
  EXPECT_FALSE(client().servers[0].self_mute);
  EXPECT_FALSE(client().servers[1].self_mute);
  EXPECT_THAT(client().voice_list, ElementsAre("b", "a"));

  run([](auto& d, auto&) {
    client::client::apply_voice_records(d.client, {{"a", true, false}});
    d.client.voice_list = {"b"};
  });
  ask();
  answer(SpeakChoice::OnlyHere);
  EXPECT_FALSE(client().servers[0].self_mute);
  EXPECT_THAT(client().voice_list, ElementsAre("a"));

  // B stops speaking before the answer: the question no longer stands.
  run([](auto& d, auto&) {
    client::client::apply_voice_records(d.client, {{"a", true, false}, {"b", false, false}});
    d.client.voice_list = {"b"};
  });
  ask();
  run([](auto& d, auto&) { client::client::disconnect_server(d.client, 1); });
  answer(SpeakChoice::Both);
  EXPECT_FALSE(desktop().speak_prompt);
  EXPECT_TRUE(client().servers[0].self_mute);
}

TEST_F(VoiceTargets, StoringAQuestionClosesTheOpenMenuEvenWhenItCannotBeAsked) {
  struct Case {
    client::client::VoiceSwitch outcome;
    bool asked;
  };
  const Case cases[] = {
      {{{1}, 0}, true},
      {{{7}, 0}, false},  // a row outside the list: no question, the menu still goes
  };
  for (const Case& c : cases) {
    run([&](auto& d, auto&) {
      d.root_view.layers.menu_request = true;
      d.shell.target_menu = view::TargetMenuRequest{4, "a", 0, {}};
      d.messages.menu = view::MessageMenu{};
      voice::apply_voice_change(d, c.outcome);
    });
    EXPECT_FALSE(desktop().root_view.layers.menu_request);
    EXPECT_FALSE(desktop().shell.target_menu);
    EXPECT_FALSE(desktop().messages.menu);
    EXPECT_EQ(desktop().speak_prompt.has_value(), c.asked);
  }
}

// The whole window: the own-status panel of "b", where the user only listens, while the voice
// goes out on "a". Its mute button asks before the user speaks on both.
TEST(VoicePanel, UnmutingWhereTheUserOnlyListensAsksFromTheMuteButton) {
  view::testing::TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    for (const char* id : {"a", "b"}) {
      client::client::ServerEntry e = view::testing::tree_server(id);
      e.opus_support = 1;
      e.own_session = 5;
      view::testing::add_user(e, 5, "me", 1);
      d.client.servers.push_back(std::move(e));
    }
    d.client.servers[0].self_mute = false;
    d.client.voice_list = {"a"};
    d.client.selected_server = "b";
  });
  t.settle();
  ASSERT_TRUE(t.w().find("mute"));
  EXPECT_EQ(t.w().find("mute")->label, "Unmute");
  ASSERT_TRUE(t.w().click("mute"));
  t.settle();
  ASSERT_TRUE(t.read().speak_prompt);
  EXPECT_EQ(t.w().text("speak-detail"), "Enable your microphone for b and a, or only for b.");
  EXPECT_TRUE(t.read().client.servers[1].self_mute);  // nothing happened yet

  ASSERT_TRUE(t.w().click("speak-both"));
  t.settle();
  EXPECT_FALSE(t.read().speak_prompt);
  EXPECT_FALSE(t.read().client.servers[0].self_mute);
  EXPECT_FALSE(t.read().client.servers[1].self_mute);
  EXPECT_THAT(t.read().client.voice_list, ElementsAre("a", "b"));
}

TEST(VoiceSpeakers, SomeoneElseSpeaking) {
  client::client::ServerEntry e;
  e.marked_sessions = {1};
  EXPECT_TRUE(voice::has_other_sessions(e));  // the own session is not known yet
  e.own_session = 1;
  EXPECT_FALSE(voice::has_other_sessions(e));
  e.marked_sessions.insert(4);
  EXPECT_TRUE(voice::has_other_sessions(e));
}

}  // namespace
}  // namespace marvek::desktop
