// The call window's dropdowns on the expanded stage of a joined call, over the fake call
// controller: the menus they open through the real menu layer and what their rows change.

#include "view/call/dropdowns.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "layout/reveal.hpp"
#include "ui/headless.hpp"
#include "view/call/call_fixture.hpp"
#include "view/call/window.hpp"
#include "view/menus/call_menu.hpp"
#include "view/menus/menu_layer.hpp"

namespace marvek::desktop::view {
namespace {

using namespace calls::testing;
using native_call::Feed;
using native_call::FeedKind;

calls::StageSource with_frame(calls::StageSource s) {
  calls::DecodedFrame f;
  f.width = 64;
  f.height = 36;
  f.stride = 64 * 4;
  f.bytes = 64 * 36 * 4;
  f.pixels.assign(f.bytes, 0x40);
  s.frame = std::move(f);
  return s;
}

struct CallMenus : ::testing::Test {
  ui::HeadlessApp h;
  std::optional<ui::HeadlessWindow> w;
  ui::Entity<state::Desktop> desktop;
  FakeController fake;
  ui::FocusHandle quality_focus;

  void SetUp() override {
    desktop = h.app().new_entity<state::Desktop>([&](ui::Context<state::Desktop>&) {
      state::Desktop d;
      d.client.servers.push_back(server());
      d.client.selected_server = "alpha";
      d.client.selected_conversation = 5;
      calls::call_desk(d).controller = fake.controller;
      return d;
    });
    w.emplace(h.open_window<DesktopHost>({900, 600}, [&](ui::Window&, ui::App& app) {
      return app.new_entity<DesktopHost>([&](ui::Context<DesktopHost>&) {
        return DesktopHost{desktop, [this](state::Desktop& d, ui::Window& window,
                                           const ui::WeakEntity<state::Desktop>& weak) {
                             std::optional<ui::AnyElement> menu;
                             if (d.root_view.layers.menu_request) {
                               menu = menus::render_menu_layer(d, window, window.app(), weak);
                             }
                             auto s = expanded_stage(d, window, weak, std::move(menu));
                             // The dropdown's focus, as its focusable wrapper keeps it.
                             quality_focus =
                                 layout::register_focusable(
                                     window, ui::ElementId::named("native-call-quality"))
                                     .focus;
                             return s ? std::move(*s) : ui::AnyElement(ui::div("collapsed"));
                           }};
      });
    }));
    update([&](state::Desktop& d, auto& cx) {
      EXPECT_TRUE(join_video_call(d, own_call(), cx));
      set_expanded(d, w->window(), true, cx);
    });
    ASSERT_TRUE(fake.accept());
  }
  static calls::JoinRequest own_call() {
    calls::JoinRequest request;
    request.identity = {"alpha", 3, calls::ConversationTarget::channel(5),
                        link_text("call.marvek.app", 1)};
    request.creator = true;
    return request;
  }
  template <class F>
  void update(F&& f) {
    desktop.update(h.app(), [&](state::Desktop& d, ui::Context<state::Desktop>& cx) { f(d, cx); });
    settle();
  }
  void settle() {
    for (int i = 0; i < 10; ++i) {
      h.run_until_parked();
      w->draw();
      if (!w->window().needs_draw()) break;
    }
  }
  // Two remote feeds listed and on the stage; `focused` is the key of the feed the stage focuses.
  void publish(std::optional<std::uint64_t> focused = std::nullopt) {
    calls::StageSnapshot snap;
    snap.stage_shown = true;
    snap.status = "Connected";
    snap.feeds[2] = FakeController::listed_feed(7);
    snap.feeds[3] = FakeController::listed_feed(9, FeedKind::Screen);
    snap.sources[0] = with_frame(FakeController::remote_feed(7));
    snap.sources[1] = with_frame(FakeController::remote_feed(9, FeedKind::Screen));
    snap.focused = focused;
    fake.publish(std::move(snap));
    settle();
  }
  // One remote camera feed, listed and on the stage, with no picture yet.
  void publish_one_camera() {
    calls::StageSnapshot snap;
    snap.stage_shown = true;
    snap.feeds[2] = FakeController::listed_feed(7);
    snap.sources[0] = FakeController::remote_feed(7);
    fake.publish(std::move(snap));
    settle();
  }
  std::string item(std::string_view id) {
    const auto& menu = menus::open_surfaces(h.app()).menu;
    return menu ? fmt::format("menu-item:{}:{}", menu->id, id) : std::string();
  }
  std::optional<std::uint8_t> open_kind() {
    const auto& menu = menus::open_surfaces(h.app()).menu;
    if (!menu || !read().root_view.layers.menu_request) return std::nullopt;
    return menu->kind;
  }
  const state::Desktop& read() { return desktop.read(h.app()); }
  std::uint64_t call_id() { return calls::find_call_desk(read())->call->call_id; }
  const calls::StageView& stage() { return *calls::find_call_desk(read())->call->stage_view; }
};

TEST_F(CallMenus, TheDropdownsShowWithTheirFeedsAndOpenOnTheirKeys) {
  // One feed: no choice of sources, but its quality.
  publish_one_camera();
  EXPECT_FALSE(w->find("native-call-feeds"));
  ASSERT_TRUE(w->find("native-call-quality"));
  EXPECT_EQ(w->text("call-dropdown-label"), "Quality · Auto");

  publish();
  ASSERT_TRUE(w->find("native-call-feeds"));
  EXPECT_NEAR(w->find("native-call-feeds")->bounds.size.width, 148, 0.5);
  EXPECT_NEAR(w->find("native-call-quality")->bounds.size.width, 224, 0.5);

  // A click opens the quality menu; with the dropdown focused "up" passes by and "down" opens.
  ASSERT_TRUE(w->click("native-call-quality"));
  EXPECT_EQ(open_kind(), std::uint8_t{0});
  update([](state::Desktop& d, auto&) { d.root_view.layers.menu_request = false; });
  EXPECT_FALSE(open_kind());
  quality_focus.focus(w->window());
  w->key_down("up");
  settle();
  EXPECT_FALSE(open_kind());
  w->key_down("down");
  settle();
  EXPECT_EQ(open_kind(), std::uint8_t{0});  // the camera feed of participant 7 is focused
  EXPECT_TRUE(w->find(item("tier:2")));
  EXPECT_EQ(w->text(item("tier:2")), "Max 720p30");

  // The sources dropdown replaces it with the sources menu.
  ASSERT_TRUE(w->click("native-call-feeds"));
  EXPECT_EQ(open_kind(), kVideoSourcesMenu);
  EXPECT_TRUE(w->find(item("tiled")));
  EXPECT_EQ(w->text(item("feed:9:1")), "Screen · Guest 9");

  // The stage draws only the feed it focuses: the sources still offer every listed feed.
  calls::StageSnapshot focused;
  focused.stage_shown = true;
  focused.feeds[2] = FakeController::listed_feed(7);
  focused.feeds[3] = FakeController::listed_feed(9, FeedKind::Screen);
  focused.sources[0] = FakeController::remote_feed(9, FeedKind::Screen);
  fake.publish(std::move(focused));
  settle();
  ASSERT_EQ(stage().shown.size(), 1u);
  ASSERT_TRUE(w->find("native-call-feeds"));
  update([](state::Desktop& d, auto&) { d.root_view.layers.menu_request = false; });
  ASSERT_TRUE(w->click("native-call-feeds"));
  ASSERT_EQ(open_kind(), kVideoSourcesMenu);
  EXPECT_EQ(w->text(item("feed:7:0")), "Camera · Guest 7");
  EXPECT_TRUE(w->find(item("feed:9:1")));
}

TEST_F(CallMenus, ASourceRowTellsTheControllerOnlyAChange) {
  publish();
  const auto choose = [&](std::string_view id) {
    if (!w->find(item(id))) {
      ASSERT_TRUE(w->click("native-call-feeds"));
    }
    ASSERT_TRUE(w->click(item(id))) << id;
    settle();
  };
  choose("feed:9:1");
  EXPECT_EQ(fake.source_choice(),
            (std::pair{std::optional(Feed{false, 9, FeedKind::Screen}), false}));
  EXPECT_EQ(fake.controller->controls_version, 1u);
  choose("feed:9:1");  // the same feed again
  EXPECT_EQ(fake.controller->controls_version, 1u);
  // The tiled view is the automatic choice: it drops the picked feed and shows all.
  choose("tiled");
  EXPECT_EQ(fake.source_choice(), (std::pair{std::optional<Feed>(), true}));
  EXPECT_EQ(fake.controller->controls_version, 2u);

  // A row built while the feed was listed does nothing once it has left.
  ASSERT_TRUE(w->click("native-call-feeds"));
  calls::StageSnapshot left;
  left.stage_shown = true;
  left.feeds[2] = FakeController::listed_feed(7);
  left.feeds[4] = FakeController::listed_feed(8);
  left.sources[0] = FakeController::remote_feed(7);
  left.sources[1] = FakeController::remote_feed(8);
  fake.publish(std::move(left));
  settle();
  const std::uint64_t id = call_id();
  update([id](state::Desktop& d, auto& cx) { choose_video_source(d, id, "feed:9:1", cx); });
  EXPECT_EQ(fake.controller->controls_version, 2u);
  // Another call's rows do nothing either.
  update([id](state::Desktop& d, auto& cx) { choose_video_source(d, id + 1, "feed:7:0", cx); });
  EXPECT_EQ(fake.controller->controls_version, 2u);
}

// Every own call has a number of its own: rows and handlers drawn for one call do nothing in the
// next, and no second call joins while one runs.
TEST_F(CallMenus, TheNextCallTakesNoRowsOfTheOneBefore) {
  publish();
  const std::uint64_t first = call_id();
  update([](state::Desktop& d, auto& cx) { EXPECT_FALSE(join_video_call(d, own_call(), cx)); });
  EXPECT_FALSE(fake.next_join());
  EXPECT_EQ(call_id(), first);

  // The call ends as its end is applied, and the next own call starts.
  update([](state::Desktop& d, auto& cx) {
    calls::call_desk(d).call.reset();
    EXPECT_TRUE(join_video_call(d, own_call(), cx));
  });
  ASSERT_TRUE(fake.accept());
  EXPECT_NE(call_id(), first);
  publish();
  ASSERT_TRUE(w->find("native-call-feeds"));
  update([first](state::Desktop& d, auto& cx) {
    choose_video_source(d, first, "feed:9:1", cx);
    EXPECT_FALSE(open_call_options(d, first, cx));
  });
  EXPECT_EQ(fake.controller->controls_version, 0u);
  EXPECT_FALSE(read().root_view.layers.menu_request);
}

TEST_F(CallMenus, AQualityRowSetsTheFocusedFeedsTierInTheFeedTable) {
  publish();
  ASSERT_TRUE(stage().table);
  const Feed camera{false, 7, FeedKind::Camera};
  const std::uint64_t before = stage().table->version;
  ASSERT_TRUE(w->click("native-call-quality"));
  ASSERT_TRUE(w->click(item("tier:2")));
  settle();
  EXPECT_EQ(native_call::feed_slot_index(*stage().table, camera)->choices.third, 3);
  EXPECT_EQ(stage().table->version, before + 1);
  const auto labels = w->find_all("call-dropdown-label");
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[1].text, "Quality · Max 720p30");
  // Choosing the same tier publishes nothing.
  const std::uint64_t id = call_id();
  update([&](state::Desktop& d, auto& cx) { choose_video_quality(d, id, camera, "tier:2", cx); });
  EXPECT_EQ(stage().table->version, before + 1);

  // Once the stage focuses the screen, the camera's rows are stale.
  publish(9 * 2 + 1);
  ASSERT_EQ(stage().focused, (Feed{false, 9, FeedKind::Screen}));
  update([&](state::Desktop& d, auto& cx) { choose_video_quality(d, id, camera, "auto", cx); });
  EXPECT_EQ(native_call::feed_slot_index(*stage().table, camera)->choices.third, 3);
  // A minimized window takes no choice.
  update([](state::Desktop& d, auto&) { calls::call_desk(d).call->minimized = true; });
  const Feed screen{false, 9, FeedKind::Screen};
  update([&](state::Desktop& d, auto& cx) { choose_video_quality(d, id, screen, "tier:0", cx); });
  EXPECT_EQ(native_call::feed_slot_index(*stage().table, screen)->choices.third, 0);
  EXPECT_EQ(tier_label(FeedKind::Screen, 5), "Max 2160p60");
}

// A feed whose tile reports no size (a local one, or a remote one before its first picture)
// holds no slot yet: its choice claims one.
TEST_F(CallMenus, AQualityChoiceClaimsASlotForAFeedWithoutOne) {
  const Feed local{true, 0, FeedKind::Camera};
  calls::StageSnapshot own;
  own.stage_shown = true;
  own.sources[0].kind = 0;
  own.sources[0].key = 1;
  own.sources[0].display = {local, true, false};
  own.sources[0] = with_frame(std::move(own.sources[0]));
  fake.publish(std::move(own));
  settle();
  ASSERT_EQ(stage().focused, local);
  ASSERT_EQ(native_call::feed_slot_index(*stage().table, local), nullptr);
  ASSERT_TRUE(w->click("native-call-quality"));
  ASSERT_TRUE(w->click(item("tier:3")));
  settle();
  const native_call::FeedSlot* slot = native_call::feed_slot_index(*stage().table, local);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->choices.third, 4);
  EXPECT_EQ(w->text("call-dropdown-label"), "Quality · Max 1080p30");

  publish_one_camera();
  const Feed camera{false, 7, FeedKind::Camera};
  ASSERT_EQ(stage().focused, camera);
  ASSERT_TRUE(w->click("native-call-quality"));
  ASSERT_TRUE(w->click(item("tier:0")));
  settle();
  slot = native_call::feed_slot_index(*stage().table, camera);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->choices.third, 1);
}

// The feed table and its choices last as long as the call, not as long as the stage is drawn.
TEST_F(CallMenus, AChosenTierOutlivesACollapsedStage) {
  publish();
  ASSERT_TRUE(w->click("native-call-quality"));
  ASSERT_TRUE(w->click(item("tier:2")));
  settle();
  const std::shared_ptr<native_call::FeedSlotTable> table = stage().table;
  update([&](state::Desktop& d, auto& cx) { set_expanded(d, w->window(), false, cx); });
  ASSERT_TRUE(w->find("collapsed"));
  update([&](state::Desktop& d, auto& cx) { set_expanded(d, w->window(), true, cx); });
  publish();
  EXPECT_EQ(stage().table.get(), table.get());
  const auto labels = w->find_all("call-dropdown-label");
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[1].text, "Quality · Max 720p30");
}

// The window's full screen reaches the stage's tiles (a lone one loses its rounded corners).
TEST_F(CallMenus, TheStageSeesTheWindowsFullScreen) {
  publish();
  const auto fullscreen = [&] {
    return calls::find_call_desk(read())->call->surface.read(h.app()).fullscreen;
  };
  EXPECT_FALSE(fullscreen());
  update([](state::Desktop& d, auto& cx) {
    d.controls.fullscreen = [] { return true; };
    cx.notify();
  });
  EXPECT_TRUE(fullscreen());
}

// A dropdown toggles its own menu, which opens below it for the running call's server only.
TEST_F(CallMenus, ADropdownTogglesItsMenuOnlyForTheRunningCallOnASavedServer) {
  publish();
  const ui::Bounds button = w->find("native-call-quality")->bounds;
  ASSERT_TRUE(w->click("native-call-quality"));
  ASSERT_EQ(open_kind(), std::uint8_t{0});
  const handlers::MenuRequest& open = *menus::open_surfaces(h.app()).menu;
  EXPECT_EQ(open.origin.server_id, "alpha");
  EXPECT_EQ(open.origin.generation, 3u);
  EXPECT_EQ(open.placement,
            menus::MenuPlacement(menus::placement::BelowBounds{
                button.left(), button.top(), button.size.width, button.size.height}));
  // The second press closes it; another button's press replaces an open menu.
  ASSERT_TRUE(w->click("native-call-quality"));
  EXPECT_FALSE(open_kind());
  ASSERT_TRUE(w->click("native-call-feeds"));
  ASSERT_TRUE(w->click("native-call-quality"));
  EXPECT_EQ(open_kind(), std::uint8_t{0});

  // A menu of another call opens nothing, and the open one stays.
  update([&](state::Desktop& d, auto& cx) {
    menus::toggle_call_menu(d, video_sources_request(41), std::nullopt, w->window(), cx);
  });
  EXPECT_EQ(open_kind(), std::uint8_t{0});
  // Without the call's saved server no menu opens.
  ASSERT_TRUE(w->click("native-call-quality"));
  ASSERT_FALSE(open_kind());
  update([](state::Desktop& d, auto&) { d.client.servers[0].id = "beta"; });
  ASSERT_TRUE(w->click("native-call-quality"));
  EXPECT_FALSE(open_kind());
}

// The toolbar over the fake controller: commands arrive on the call's channels, the buttons
// follow the controller's reports, not the clicks.
TEST_F(CallMenus, TheToolbarSendsToTheControllerAndFollowsItsReports) {
  publish();
  FakeController::report(h.app(), desktop,
                         [](calls::NativeCall& call) { call.publisher_ready = true; });
  settle();
  ASSERT_TRUE(w->click("native-call-camera"));
  EXPECT_EQ(fake.next_source_command(0), (calls::SourceCommand{0, 1}));
  // While the camera start is pending, the screen cannot be shared.
  EXPECT_FALSE(w->find("native-call-screen"));
  EXPECT_FALSE(w->find("native-call-camera"));
  FakeController::report(h.app(), desktop, [](calls::NativeCall& call) {
    FakeController::source_reported(call, 0, true);
  });
  settle();
  EXPECT_EQ(w->find("native-call-camera")->label, "Stop camera");
  ASSERT_TRUE(w->click("native-call-camera"));
  EXPECT_EQ(fake.next_source_command(0), (calls::SourceCommand{0, 0}));

  // Audio is shared only with the screen.
  struct Reset {
    ~Reset() { set_media_worker_present(std::nullopt); }
  } reset;
  set_media_worker_present(true);
  EXPECT_FALSE(w->find("native-call-audio"));
  FakeController::report(h.app(), desktop, [](calls::NativeCall& call) {
    FakeController::source_reported(call, 1, true);
  });
  settle();
  ASSERT_TRUE(w->click("native-call-audio"));
  EXPECT_EQ(fake.next_shared_audio(), std::uint8_t{1});
  EXPECT_EQ(w->find("native-call-audio")->label, "Share audio");
  FakeController::report(h.app(), desktop,
                         [](calls::NativeCall& call) { call.shared_audio_on = true; });
  settle();
  EXPECT_EQ(w->find("native-call-audio")->label, "Stop sharing audio");

  EXPECT_FALSE(fake.stopped());
  ASSERT_TRUE(w->click("native-call-stop"));
  ASSERT_TRUE(w->click("native-call-stop"));
  EXPECT_TRUE(fake.stopped());
}

}  // namespace
}  // namespace marvek::desktop::view
