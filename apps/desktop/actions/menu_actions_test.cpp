/*
 * Tests the menu actions with rows that are still valid and with rows that have gone stale. The
 * fixture sets up a call with id 5 and three feed entries, one of them empty, and choose applies
 * one choice and reports the table's version and whether watchers were woken. The prompt tests
 * read the Desktop's pending prompt, and the context action test reads the server's status and
 * revision.
 */
#include "actions/menu_actions.hpp"

#include "actions/action_fixture.hpp"
#include "calls/call_state.hpp"

namespace marvek::desktop::actions {
namespace {

using menus::Feed;
using menus::VideoSourceChoice;

// The default kind is 2, which is the tiled view.
VideoSourceChoice tiled_view() { return VideoSourceChoice{}; }
VideoSourceChoice feed(std::uint8_t kind, std::uint64_t participant, std::uint8_t media) {
  VideoSourceChoice choice;
  choice.kind = kind;
  choice.participant = participant;
  choice.media = media;
  return choice;
}

class MenuActions : public testing::ActionTest {
 protected:
  void SetUp() override {
    testing::ActionTest::SetUp();
    // A remote camera of participant 40, an empty entry that matching has to skip, and the local
    // screen of participant 99.
    view_.feeds->shown = {Feed{1, 40, 0}, std::nullopt, Feed{0, 99, 1}};
    run([](state::Desktop& d, auto&) {
      calls::call_desk(d).call.emplace();
      calls::call_desk(d).call->call_id = 5;
    });
  }
  // The table's version after the choice, and whether the watchers were woken.
  std::pair<std::uint64_t, bool> choose(const VideoSourceChoice& choice, std::uint64_t call = 5) {
    run([&](state::Desktop& d, auto& cx) {
      menus::choose_video_source(d, view_, choice, call, cx);
    });
    // Taking the wake-up also uses it up, so the next call reports only a wake-up of its own.
    return {view_.table->version, view_.table->watchers.try_acquire()};
  }
  menus::CallView view_;
};

// Follows one table through versions 1 to 4: tiled, the remote feed, tiled again and the remote
// feed again. The two repeated choices in between leave the version where it was.
TEST_F(MenuActions, VideoSourceRowsChangeTheTableOnlyWhenTheValueChanges) {
  const VideoSourceChoice tiled = tiled_view();
  VideoSourceChoice remote = feed(1, 40, 0);
  // Preference and extra are set to values other than the defaults, so that comparing the focused
  // feed shows the choice was stored whole and not just its key.
  remote.preference = true;
  remote.extra = 3;
  EXPECT_EQ(choose(tiled), std::pair(std::uint64_t{1}, true));
  EXPECT_EQ(choose(tiled), std::pair(std::uint64_t{1}, false));  // already tiled: nobody wakes

  // A feed row while tiled clears the flag; choosing it again changes nothing.
  EXPECT_EQ(choose(remote), std::pair(std::uint64_t{2}, true));
  EXPECT_EQ(view_.table->value.focused, remote);
  EXPECT_FALSE(view_.table->value.tiled);
  EXPECT_EQ(choose(remote), std::pair(std::uint64_t{2}, false));

  // Tiled view from a focused feed keeps the feed as the focused one.
  EXPECT_EQ(choose(tiled), std::pair(std::uint64_t{3}, true));
  // The feed is still stored although the tiled view now covers it.
  EXPECT_EQ(view_.table->value.focused, remote);
  EXPECT_TRUE(view_.table->value.tiled);
  // The same feed while tiled is a change again.
  EXPECT_EQ(choose(remote), std::pair(std::uint64_t{4}, true));
}

// The cases share one table, so each compares the version with the one just before it. A
// participant that is not shown, a different media and a different call id are turned away; a
// local choice passes with participant 7 because only its kind and media count.
TEST_F(MenuActions, AStaleVideoSourceRowChangesNothing) {
  struct Case {
    const char* what;
    VideoSourceChoice choice;
    std::uint64_t call;
    bool applies;
  };
  for (const Case& c : {Case{"a remote feed that left", feed(1, 41, 0), 5, false},
                        Case{"a remote feed of another kind", feed(1, 40, 1), 5, false},
                        Case{"a local feed of any participant", feed(0, 7, 1), 5, true},
                        Case{"a local camera nobody shows", feed(0, 99, 0), 5, false},
                        Case{"another call", tiled_view(), 6, false}}) {
    const std::uint64_t before = view_.table->version;
    const auto [version, woken] = choose(c.choice, c.call);
    EXPECT_EQ(version, before + (c.applies ? 1 : 0)) << c.what;
    EXPECT_EQ(woken, c.applies) << c.what;
  }
  // The accepted local feed left the table untiled, so the tiled view would be a real change here;
  // only the minimized call keeps it from being stored.
  run([](state::Desktop& d, auto&) { calls::call_desk(d).call->minimized = true; });
  EXPECT_EQ(choose(tiled_view()).second, false);
}

// After the first flip the value stays true: neither call id 4 nor a Desktop without a call may
// flip it back.
TEST_F(MenuActions, VideoStatsFlipOnlyForTheirCall) {
  run([&](state::Desktop& d, auto& cx) { menus::toggle_video_stats(d, view_, 5, cx); });
  EXPECT_TRUE(view_.stats_shown);
  run([&](state::Desktop& d, auto& cx) { menus::toggle_video_stats(d, view_, 4, cx); });
  EXPECT_TRUE(view_.stats_shown);
  run([](state::Desktop& d, auto&) { calls::call_desk(d).call.reset(); });
  run([&](state::Desktop& d, auto& cx) { menus::toggle_video_stats(d, view_, 5, cx); });
  EXPECT_TRUE(view_.stats_shown);
}

TEST_F(MenuActions, TheSubChannelPromptsCarryTheirParentAndDetail) {
  // The second round replaces the prompt left by the first, so both variants are checked on the
  // same Desktop.
  for (const bool temporary : {false, true}) {
    run([&](state::Desktop& d, auto& cx) {
      // Generation 3 is what the prompt's origin has to repeat below, together with the server id
      // and channel 12 as its target.
      d.client.servers = {testing::connected_server("alpha", 3)};
      menus::create_sub_channel(d, 0, 12, temporary, cx);
    });
    const Prompt& prompt = *desktop().pending_prompt;
    EXPECT_EQ(std::get<prompt_kind::CreateChannel>(prompt.kind),
              (prompt_kind::CreateChannel{12, temporary}));
    EXPECT_EQ(prompt.title, "Create a channel");
    EXPECT_EQ(prompt.detail, temporary ? "Name of the new channel. It disappears when it is empty."
                                       : "Name of the new channel.");
    ASSERT_TRUE(prompt.origin);
    EXPECT_EQ(prompt.origin->server_id, "alpha");
    EXPECT_EQ(prompt.origin->generation, 3u);
    EXPECT_EQ(prompt.origin->target, state::OriginTarget::channel(12));
    EXPECT_EQ(prompt.confirm_label, "Create");
    EXPECT_FALSE(prompt.destructive);
    const ui::kit::TextField& input = prompt.input.read(h_.app());
    EXPECT_EQ(input.text(), "");
  }
}

struct MenuBlank {
  ui::AnyElement render(ui::Window&, ui::Context<MenuBlank>&) {
    return ui::div("blank").size_full();
  }
};

TEST_F(MenuActions, TheNicknamePromptHasAFocusedInputWithTheCurrentNickname) {
  ui::HeadlessWindow w = h_.open_window<MenuBlank>({400, 300}, [](ui::Window&, ui::App& app) {
    return app.new_entity<MenuBlank>([](auto&) { return MenuBlank{}; });
  });
  // An empty nickname has to give an empty input, not the display name; a set one has to appear as
  // it is.
  for (const char* nickname : {"", "Bobby"}) {
    run([&](state::Desktop& d, auto& cx) {
      menus::set_nickname(d, "key-1", "Bob", nickname, w.window(), cx);
    });
    const Prompt& prompt = *desktop().pending_prompt;
    EXPECT_EQ(std::get<prompt_kind::Nickname>(prompt.kind).key, "key-1");
    EXPECT_EQ(prompt.title, "Nickname for Bob");
    EXPECT_EQ(prompt.detail,
              "Shown instead of \u201cBob\u201d, only to you. Leave empty to show their own name.");
    // A nickname belongs to no server, so there must be no origin.
    EXPECT_FALSE(prompt.origin);
    EXPECT_EQ(prompt.confirm_label, "Save");
    const ui::kit::TextField& input = prompt.input.read(h_.app());
    EXPECT_EQ(input.text(), nickname);
    EXPECT_TRUE(input.focus_handle().is_focused(w.window()));
  }
}

TEST_F(MenuActions, AContextActionGoesOnlyToAListedServerAndAFailureIsItsStatus) {
  run([](state::Desktop& d, auto& cx) {
    testing::give_handle(d);
    d.client.servers = {testing::connected_server("alpha", 3)};
    // A server removed since the menu opened: nothing is sent, nothing changes.
    menus::run_server_context_action(d, 1, "kick", 9, std::nullopt, cx);
  });
  EXPECT_FALSE(desktop().client.servers[0].status);
  // Noted after the ignored call, so that the later comparison covers the failing send alone.
  const std::uint64_t revision = desktop().client.servers[0].revision;
  run([](state::Desktop& d, auto& cx) {
    menus::run_server_context_action(d, 0, "kick", 9, std::nullopt, cx);
  });
  EXPECT_EQ(desktop().client.servers[0].status, "Server is not connected.");
  // Exactly one step up: the failure sets the status once.
  EXPECT_EQ(desktop().client.servers[0].revision, revision + 1);
}

}  // namespace
}  // namespace marvek::desktop::actions
