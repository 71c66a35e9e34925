/*
 * Drives the call surface in a headless app, from applied snapshots to pictures, tiles, size
 * requests and shared-audio settings. Many tests hand a snapshot straight to apply_stage_snapshot
 * through the fixture's apply, while others publish it through the controller so that the call
 * task or take_published carries it. State carries over from one step of a test to the next, so
 * the order of the steps is part of what is checked. A published snapshot reaches the surface only
 * once the app has run until parked, and a window shows a change only after a draw.
 */
#include "calls/surface.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "calls/call_state.hpp"
#include "ui/headless.hpp"
#include "ui/screen_scale.hpp"

namespace marvek::desktop::calls {
namespace {

// The claimed byte count and the buffer's real length both come from `bytes`, whatever the size in
// pixels, so a caller can ask for a frame that is too short. Rows are unpadded: a 2 × 2 frame has
// a stride of 8 and is complete at 16 bytes.
DecodedFrame frame(std::uint32_t w, std::uint32_t h, std::size_t bytes) {
  DecodedFrame f;
  f.width = w;
  f.height = h;
  f.stride = w * 4;
  f.bytes = bytes;
  f.pixels.assign(bytes, 0x7f);
  return f;
}

// The key also goes into the feed's identity, which is why the tile of key 5 is found as "Guest
// 5". Leaving `f` out describes a feed that brought no new frame.
StageSource feed(std::uint64_t key, std::optional<DecodedFrame> f = std::nullopt,
                 native_call::FeedKind kind = native_call::FeedKind::Camera) {
  StageSource s;
  s.kind = 0;
  s.key = key;
  s.display.feed = native_call::Feed{false, key, kind};
  s.display.live = true;
  s.frame = std::move(f);
  return s;
}

// Each test gets its own app, controller and surface, and the surface starts with no snapshot
// applied.
struct SurfaceTest : ::testing::Test {
  ui::HeadlessApp h;
  std::shared_ptr<CallController> controller = std::make_shared<CallController>();
  // Declared after the app and the controller because its initializer uses both, and members are
  // initialized in declaration order.
  ui::Entity<Surface> surface = create_surface(h.app(), {}, controller);

  // Bypasses the controller and the call task, so the result can be read as soon as this returns.
  // Sources the caller leaves out stay default-made, which means empty slots: `{feed(1)}` fills
  // slot 0 and clears the other three.
  void apply(std::array<StageSource, kStageSlots> sources, bool shown = true,
             std::optional<std::uint64_t> focused = std::nullopt) {
    StageSnapshot snap;
    snap.sources = std::move(sources);
    snap.stage_shown = shown;
    snap.focused = focused;
    snap.status = "Connected";
    surface.update(h.app(), [&](Surface& s, ui::Context<Surface>& cx) {
      apply_stage_snapshot(s, std::move(snap), cx);
    });
  }
  const Surface& read() { return surface.read(h.app()); }
  std::shared_ptr<const ui::Image> picture(std::size_t slot) { return read().slots[slot].picture; }
  // The surface filling a window, as the call window places it.
  struct Host {
    ui::Entity<Surface> surface;
    ui::AnyElement render(ui::Window&, ui::Context<Host>&) {
      return ui::div("host").size_full().flex().flex_col().child(ui::view(surface));
    }
  };
  ui::HeadlessWindow open_stage() {
    return h.open_window<Host>({800, 600}, [&](ui::Window&, ui::App& app) {
      return app.new_entity<Host>([&](ui::Context<Host>&) { return Host{surface}; });
    });
  }
  // Work run by the app can call for a draw and a draw can raise more work, so the two alternate
  // until the window is up to date. The limit of ten rounds keeps a stage that asks for a redraw
  // every time from hanging the test.
  void settle(ui::HeadlessWindow& w) {
    for (int i = 0; i < 10; ++i) {
      h.run_until_parked();
      if (!w.window().needs_draw()) break;
      w.draw();
    }
  }
};

TEST_F(SurfaceTest, AFeedWithoutANewFrameKeepsItsPictureInTheSameSlot) {
  apply({feed(1, frame(2, 2, 16))});
  const auto first = picture(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 2u);
  apply({feed(1)});
  // Compares pointers: the very same image object must be kept, not an equal one made again.
  EXPECT_EQ(picture(0), first);
  // Other display data is another tile: no picture to take over.
  apply({feed(1, std::nullopt, native_call::FeedKind::Screen)});
  EXPECT_FALSE(picture(0));
}

// The old picture is handed to the first slot that matches and is then gone, so the second slot of
// the same key and display starts without one.
TEST_F(SurfaceTest, TwoSlotsOfOneFeedTakeTheOldPictureOnce) {
  apply({feed(1, frame(2, 2, 16))});
  const auto first = picture(0);
  apply({feed(1), feed(1)});
  EXPECT_EQ(picture(0), first);
  EXPECT_FALSE(picture(1));
}

TEST_F(SurfaceTest, AShortFrameIsDroppedAndTheTileKeepsItsPicture) {
  // 640 × 360 × 4 is exactly 921,600 bytes, the least that fills the picture; the next frame is
  // one byte short of it.
  apply({feed(1, frame(640, 360, 921'600))});
  const auto first = picture(0);
  ASSERT_TRUE(first);
  apply({feed(1, frame(640, 360, 921'599))});
  EXPECT_EQ(picture(0), first);
  // Feed 2 has no earlier picture to fall back on, and it must not inherit the one feed 1 left in
  // this slot.
  apply({feed(2, frame(640, 360, 921'599))});
  EXPECT_FALSE(picture(0));
}

TEST_F(SurfaceTest, APaddedFrameMustHoldEveryRowAtItsStride) {
  apply({feed(1, frame(2, 2, 16))});
  const auto first = picture(0);
  ASSERT_TRUE(first);
  // Rows of 8 bytes, 16 apart: the second row ends at byte 24, though 16 bytes hold 2 × 2 pixels.
  DecodedFrame padded = frame(2, 2, 16);
  padded.stride = 16;
  apply({feed(1, padded)});
  EXPECT_EQ(picture(0), first);
  // The claim now meets the 24 bytes the stride calls for, but the vector still holds 16, so the
  // frame has to be checked against the real buffer as well as its own count.
  padded.bytes = 24;  // a count the buffer does not hold
  apply({feed(1, padded)});
  EXPECT_EQ(picture(0), first);

  // The filler value marks bytes 8 to 15, the padding between the rows, so that any of it reaching
  // the picture would show in the comparison below.
  padded.pixels.assign(24, 0xEE);
  std::fill_n(padded.pixels.begin(), 8, std::uint8_t{1});
  std::fill_n(padded.pixels.begin() + 16, 8, std::uint8_t{2});
  apply({feed(1, padded)});
  const auto next = picture(0);
  ASSERT_TRUE(next);
  EXPECT_NE(next, first);
  EXPECT_EQ(next->width, 2u);
  EXPECT_EQ(next->height, 2u);
  // The picture is tightly packed: 8 bytes of the first row directly followed by 8 of the second,
  // 16 in all from a 24-byte buffer.
  std::vector<std::uint8_t> rows(8, 1);
  rows.insert(rows.end(), 8, 2);
  EXPECT_EQ(next->rgba, rows);
}

TEST_F(SurfaceTest, NoTileHoldsAPictureWhileTheStageIsHidden) {
  apply({feed(1, frame(2, 2, 16)), feed(2, frame(2, 2, 16))});
  // Hiding the stage drops the pictures already held and ignores a frame arriving in the same
  // snapshot: feed 1 brings a new one, feed 2 does not, and both end with none.
  apply({feed(1, frame(2, 2, 16)), feed(2)}, false);
  EXPECT_FALSE(picture(0));
  EXPECT_FALSE(picture(1));
  auto muted = feed(3, frame(2, 2, 16));
  // The same rule for a single tile: the stage is shown and a complete frame is there, yet the
  // flag alone keeps the picture away.
  muted.no_picture = true;
  apply({muted});
  EXPECT_FALSE(picture(0));
}

// Clicking a tile opens the volume control of that tile's participant, here guest 2. The later
// snapshots first remove guest 1, which must leave it open, and then guest 2, which must close it.
TEST_F(SurfaceTest, AParticipantsVolumeControlGoesWithItsLastTile) {
  ui::HeadlessWindow w = open_stage();
  apply({feed(1), feed(2), feed(3, std::nullopt, native_call::FeedKind::Screen)});
  settle(w);
  ASSERT_TRUE(w.click("call-picture:Camera · Guest 2"));
  settle(w);
  ASSERT_TRUE(w.find("participant-volume"));
  apply({feed(2), feed(3, std::nullopt, native_call::FeedKind::Screen)});
  settle(w);
  EXPECT_TRUE(w.find("participant-volume"));  // another participant left
  apply({feed(1), feed(3, std::nullopt, native_call::FeedKind::Screen)});
  settle(w);
  EXPECT_FALSE(w.find("participant-volume"));
  // It stays closed when the participant comes back.
  apply({feed(1), feed(2)});
  settle(w);
  EXPECT_FALSE(w.find("participant-volume"));
}

// The tiles are drawn for the window: sizes reported in its device pixels, and a lone tile of a
// window in full screen with square corners.
TEST_F(SurfaceTest, TilesFollowTheWindowsScaleAndFullScreen) {
  h.app().set_global(ui::ScreenScale{2});
  ui::HeadlessWindow w = open_stage();
  apply({feed(5, frame(64, 36, 64 * 36 * 4))});
  settle(w);
  const std::string id = "call-picture:Camera · Guest 5";
  const ui::Bounds tile = w.find(id)->bounds;
  const native_call::FeedSlot* slot =
      native_call::feed_slot_index(*read().stage_view->table, native_call::Feed{false, 5});
  ASSERT_NE(slot, nullptr);
  // The expected size is computed from the tile's laid-out size, the 64 × 36 picture and the scale
  // of 2 set above, so a size reported without the scale would not match.
  EXPECT_EQ(slot->requested_size, native_call::fitted_tile_size(tile.size, 64, 36, 2));

  // Looks for the quad drawn at exactly the tile's bounds, as measured before full screen is set.
  // The result of -1 when there is none matches neither expected radius, so a missing quad cannot
  // pass for a square corner.
  const auto corner = [&] {
    for (const ui::Primitive& p : w.display_list().primitives) {
      const auto* quad = std::get_if<ui::QuadPrim>(&p);
      if (quad && quad->bounds == tile) return quad->radii.top_left;
    }
    return -1.0f;
  };
  EXPECT_FLOAT_EQ(corner(), 8);
  // The flag is set by hand, so the notify is what tells the window to redraw; settle draws only
  // while the window needs it.
  surface.update(h.app(), [](Surface& s, ui::Context<Surface>& cx) {
    s.fullscreen = true;
    cx.notify();
  });
  settle(w);
  EXPECT_FLOAT_EQ(corner(), 0);
}

// A change of focus to a feed without a tile focus entry records one request with the controller
// and raises its version. Repeating the same focus, or focusing a feed that has an entry, leaves
// the version at 1.
TEST_F(SurfaceTest, ANewlyFocusedFeedAsksForATileOnce) {
  surface.update(h.app(), [](Surface& s, auto&) { s.request_value = 4; });
  apply({}, true, 5);
  EXPECT_EQ(controller->requests, (std::map<std::uint64_t, std::uint32_t>{{5, 4}}));
  EXPECT_EQ(controller->request_version, 1u);
  apply({}, true, 5);  // no change of focus
  EXPECT_EQ(controller->request_version, 1u);

  surface.update(h.app(), [&](Surface& s, auto&) {
    s.tile_focus.emplace(6, h.app().focus_handle());
    s.request_flag = true;
  });
  apply({}, true, 6);  // the feed has a tile focus entry already
  EXPECT_EQ(controller->request_version, 1u);
  // The request value is still 4 from the start of the test, so the 0 recorded for feed 7 shows
  // that the flag takes precedence over it.
  apply({}, true, 7);
  EXPECT_EQ(controller->requests.at(7), 0u);  // the request flag asks for value 0
  controller->closed = true;
  // Feed 8 is newly focused and has no entry, so it would be requested like feed 7 if the
  // controller were not closed.
  apply({}, true, 8);
  EXPECT_FALSE(controller->requests.contains(8));
}

TEST_F(SurfaceTest, TheCallTaskAppliesWhatTheControllerPublishes) {
  EXPECT_EQ(read().status, kJoiningText);
  StageSnapshot snap;
  snap.status = "Waiting for others";
  controller->publish(std::move(snap));
  h.run_until_parked();
  EXPECT_EQ(read().status, "Waiting for others");

  // The next call's surface on the same controller shows only what is published after it. The
  // ended call's surface goes first, with its task, as the call desk drops it.
  surface = {};
  // Lets the dropped surface's task finish before the next surface is created on the same
  // controller.
  h.run_until_parked();
  ui::Entity<Surface> next = create_surface(h.app(), {}, controller);
  h.run_until_parked();
  // The controller still holds "Waiting for others" at this point; a new surface must not pick up
  // that older snapshot.
  EXPECT_EQ(next.read(h.app()).status, kJoiningText);
  StageSnapshot later;
  later.status = "Connected";
  controller->publish(std::move(later));
  h.run_until_parked();
  EXPECT_EQ(next.read(h.app()).status, "Connected");
}

TEST_F(SurfaceTest, TheWatcherMovesTheFramesOutAndTakesEachVersionOnce) {
  StageSnapshot snap;
  snap.status = "Connected";
  snap.stage_shown = true;
  snap.sources[0] = feed(1, frame(2, 2, 16));
  snap.sources[3] = feed(4, frame(1, 1, 4));
  // Moving a vector hands over its buffer, so the address taken here must turn up again in the
  // taken snapshot; a copy would have another address.
  const std::uint8_t* pixels = snap.sources[0].frame->pixels.data();
  controller->publish(std::move(snap));
  std::uint64_t seen = 0;
  // Called directly, without running the app first, so the surface's own call task has had no
  // chance to take the frames.
  std::optional<StageSnapshot> taken = take_published(*controller, seen);
  ASSERT_TRUE(taken);
  EXPECT_EQ(seen, 1u);
  EXPECT_EQ(taken->status, "Connected");
  EXPECT_EQ(taken->sources[0].frame->pixels.data(), pixels);  // moved, not copied
  EXPECT_TRUE(taken->sources[3].frame);
  EXPECT_EQ(controller->snapshot->sources[0].key, 1u);  // the rest stays published
  EXPECT_FALSE(controller->snapshot->sources[0].frame);
  EXPECT_FALSE(controller->snapshot->sources[3].frame);
  // `seen` now equals the published version 1, so there is nothing new to take.
  EXPECT_FALSE(take_published(*controller, seen));
}

TEST_F(SurfaceTest, ChangesRaisedWhileTheWatcherCopiesStillShow) {
  // Two publishes before the watcher runs: the one applied is the later one.
  for (const char* status : {"first", "second"}) {
    StageSnapshot snap;
    snap.status = status;
    controller->publish(std::move(snap));
  }
  h.run_until_parked();
  EXPECT_EQ(read().status, "second");

  // Publishes from another thread race the watcher's copies and updates; the last always shows.
  std::thread publisher([c = controller] {
    for (int i = 0; i < 300; ++i) {
      StageSnapshot snap;
      snap.status = std::to_string(i);
      c->publish(std::move(snap));
    }
  });
  // The deadline turns a lost wake-up into a failed expectation instead of an endless loop.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read().status != "299" && std::chrono::steady_clock::now() < give_up) {
    h.run_until_parked();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Needed also when the loop gave up early, since destroying a joinable std::thread ends the
  // program. The run after it applies whatever was published last.
  publisher.join();
  h.run_until_parked();
  EXPECT_EQ(read().status, "299");
}

TEST_F(SurfaceTest, SharedAudioMuteToggle) {
  std::vector<SharedAudioChange> emitted;
  ui::Subscription sub = h.app().subscribe<SharedAudioChange>(
      surface,
      [&](ui::Entity<Surface>, const SharedAudioChange& c, ui::App&) { emitted.push_back(c); });
  struct Case {
    std::optional<SharedAudio> entry;
    SharedAudio after;
  };
  // The first and fourth cases both store volume 0 but differ in mute state. Unmuted at 0 counts
  // as silent, so the toggle restores 1.0; with no state the volume reads as 1.0, so the stream
  // counts as audible and gets muted.
  const Case cases[] = {
      {SharedAudio{0.0f, SharedMute::Unmuted}, {1.0f, SharedMute::Unmuted}},
      {SharedAudio{0.6f, SharedMute::Unmuted}, {0.6f, SharedMute::Muted}},
      {SharedAudio{0.6f, SharedMute::Muted}, {0.6f, SharedMute::Unmuted}},
      // No mute state counts as volume 1.0.
      {SharedAudio{0.0f, SharedMute::None}, {1.0f, SharedMute::Muted}},
      {std::nullopt, {1.0f, SharedMute::Muted}},
  };
  for (const Case& c : cases) {
    surface.update(h.app(), [&](Surface& s, ui::Context<Surface>& cx) {
      s.shared_audio.clear();
      if (c.entry) s.shared_audio[9] = *c.entry;
      toggle_shared_audio_mute(s, 9, cx);
    });
    EXPECT_EQ(read().shared_audio.at(9), c.after);
  }
  EXPECT_TRUE(emitted.empty());  // the edit shows no stream

  surface.update(h.app(), [&](Surface& s, ui::Context<Surface>& cx) {
    s.shared_audio.clear();
    // With the map cleared, the stream's state comes from the edit: unmuted at 0, which the toggle
    // turns into 1.0 unmuted. The edit concerns stream 9, so this time the change is emitted under
    // its application name.
    s.edit = SharedAudioEdit{true, 9, "Music", {0.0f, SharedMute::Unmuted}};
    toggle_shared_audio_mute(s, 9, cx);
  });
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0], (SharedAudioChange{"Music", {1.0f, SharedMute::Unmuted}}));
}

struct StageHost {
  ui::Entity<Surface> surface;
  ui::AnyElement render(ui::Window&, ui::Context<StageHost>&) {
    return ui::div("page").size_full().flex().flex_col().child(ui::view(surface));
  }
};

TEST_F(SurfaceTest, TheStageShowsTheStatusOrTheTilesTwoToARow) {
  ui::HeadlessWindow w = h.open_window<StageHost>({640, 360}, [&](ui::Window&, ui::App& app) {
    return app.new_entity<StageHost>([&](ui::Context<StageHost>&) { return StageHost{surface}; });
  });
  EXPECT_EQ(w.text("native-call-status"), kJoiningText);
  apply({feed(1, frame(2, 2, 16)), feed(2), feed(3)});
  w.draw();
  EXPECT_FALSE(w.find("native-call-status"));
  // The participant tiles, two to a row, each named since more than one shows.
  const auto one = w.find("call-picture:Camera · Guest 1");
  const auto two = w.find("call-picture:Camera · Guest 2");
  const auto three = w.find("call-picture:Camera · Guest 3");
  ASSERT_TRUE(one && two && three);
  EXPECT_EQ(one->bounds.origin.y, two->bounds.origin.y);
  EXPECT_GT(three->bounds.origin.y, one->bounds.origin.y);
  EXPECT_EQ(w.find_all("call-picture-name").size(), 3u);
  EXPECT_TRUE(read().slots[0].drawn);
  // Without a picture a live feed waits for its video; a stopped decoder says so.
  EXPECT_EQ(w.text("call-picture:Camera · Guest 2"), "Waiting for video Camera · Guest 2");
  // The feed is still live and still without a picture; the stopped decoder takes precedence over
  // the waiting text.
  auto stopped = feed(2);
  stopped.display.unavailable = true;
  apply({feed(1), stopped});
  w.draw();
  EXPECT_EQ(w.text("call-picture:Camera · Guest 2"), "Video source unavailable Camera · Guest 2");
}

TEST_F(SurfaceTest, TheSharedAudioSliderSetsTheVolumeAndAnnouncesOnReleaseAndKeys) {
  ui::HeadlessWindow w = h.open_window<StageHost>({640, 360}, [&](ui::Window&, ui::App& app) {
    return app.new_entity<StageHost>([&](ui::Context<StageHost>&) { return StageHost{surface}; });
  });
  std::vector<SharedAudioChange> emitted;
  ui::Subscription sub = h.app().subscribe<SharedAudioChange>(
      surface,
      [&](ui::Entity<Surface>, const SharedAudioChange& c, ui::App&) { emitted.push_back(c); });
  // The edit has to name stream 3, the key of the share below; otherwise the release and the keys
  // would only re-render and nothing would be emitted.
  surface.update(h.app(), [](Surface& s, auto&) {
    s.edit = SharedAudioEdit{true, 3, "Music", {}};
  });
  // A screen share that carries shared audio (kind 1, flag set) shows its controls.
  StageSource share = feed(3, std::nullopt, native_call::FeedKind::Screen);
  share.kind = 1;
  share.focus = true;
  apply({share});
  w.draw();
  w.draw();
  ASSERT_TRUE(w.find("shared-audio-mute:3"));
  const auto slider = w.find("shared-audio-volume:3");
  ASSERT_TRUE(slider);
  // One entry for the one feed, holding the handles of both controls; the second draw reuses it.
  EXPECT_EQ(read().audio_focus.size(), 1u);

  // A press at the middle: 0.5 cubed, unmuted, not announced until the release.
  const ui::Bounds b = slider->bounds;
  const ui::Point middle{b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
  w.mouse_down(middle);
  EXPECT_NEAR(read().shared_audio.at(3).volume, 0.125f, 1e-3f);
  EXPECT_EQ(read().shared_audio.at(3).mute, SharedMute::Unmuted);
  EXPECT_TRUE(emitted.empty());
  // A drag with the button held follows the pointer; the release announces the setting.
  const ui::Point three_quarters{b.origin.x + b.size.width * 0.75f, middle.y};
  w.mouse_move(three_quarters, true);
  EXPECT_NEAR(read().shared_audio.at(3).volume, 0.421875f, 1e-3f);
  w.mouse_up(three_quarters);
  // Exactly one event for the whole gesture: neither the press nor the drag announced anything.
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].application, "Music");
  EXPECT_NEAR(emitted[0].audio.volume, 0.421875f, 1e-3f);

  // Keys step the slider's place by 5 % and announce; a muted stream counts as 0.
  struct Case {
    SharedAudio before;
    std::string_view key;
    float after;
  };
  // Steps apply to the slider's place, the cube root of the volume. From 1.0, "left" goes to place
  // 0.95 and volume 0.857375; the muted stream starts at place 0, so "up" gives 0.05 and volume
  // 0.000125, not a step up from 0.6.
  const Case cases[] = {
      {{1.0f, SharedMute::Unmuted}, "left", 0.95f * 0.95f * 0.95f},
      {{0.6f, SharedMute::Muted}, "up", 0.05f * 0.05f * 0.05f},
      {{0.6f, SharedMute::Unmuted}, "home", 0.0f},
      {{0.0f, SharedMute::Unmuted}, "end", 1.0f},
  };
  for (const Case& c : cases) {
    emitted.clear();
    bool taken = false;
    surface.update(h.app(), [&](Surface& s, ui::Context<Surface>& cx) {
      s.shared_audio[3] = c.before;
      taken = shared_audio_volume_key(s, 3, c.key, cx);
    });
    EXPECT_TRUE(taken) << c.key;
    // The tolerance is tighter than for the pointer because 0.000125 has to be told apart from 0.
    EXPECT_NEAR(read().shared_audio.at(3).volume, c.after, 1e-5f) << c.key;
    EXPECT_EQ(read().shared_audio.at(3).mute, SharedMute::Unmuted) << c.key;
    EXPECT_EQ(emitted.size(), 1u) << c.key;
  }
  surface.update(h.app(), [&](Surface& s, ui::Context<Surface>& cx) {
    // A key the slider does not handle reports false, so the caller does not stop it.
    EXPECT_FALSE(shared_audio_volume_key(s, 3, "tab", cx));
  });
}

}  // namespace
}  // namespace marvek::desktop::calls
