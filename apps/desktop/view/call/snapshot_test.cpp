// The call card and the call bar drawn by the real renderer on Qt's offscreen platform.

#include <gtest/gtest.h>

#include "assets/assets.hpp"
#include "client/call/calls.hpp"
#include "testing/golden.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "view/call/call_fixture.hpp"
#include "view/call/card.hpp"
#include "view/call/window.hpp"

namespace marvek::desktop::view {
namespace {

using namespace calls::testing;
using calls::ConversationTarget;

// One target serves the message, the stored calls and the card in these tests, so a card and the
// call it shows agree on the conversation.
const ConversationTarget kSnapshotChannel = ConversationTarget::channel(5);

// Renders what `build` returns for a Desktop that holds the one fixture server. `setup` runs while
// the entity is being created, so its changes are in place before the window builds its first
// frame.
QImage picture(ui::Size size, const std::function<void(state::Desktop&)>& setup,
               DesktopHost::Build build) {
  ui_qt::OffscreenApp h(assets::asset_source());
  ui::Entity<state::Desktop> desktop =
      h.app().new_entity<state::Desktop>([&](ui::Context<state::Desktop>&) {
        state::Desktop d;
        d.client.servers.push_back(server());
        setup(d);
        return d;
      });
  ui_qt::OffscreenWindow w = h.open_window<DesktopHost>(size, [&](ui::Window&, ui::App& app) {
    return app.new_entity<DesktopHost>([&](ui::Context<DesktopHost>&) {
      return DesktopHost{desktop, build};
    });
  });
  for (int i = 0; i < 3; ++i) w.settle();
  return w.render(1);
}

TEST(CallPictures, ALiveCardWithJoin) {
  const std::string link = link_text("call.marvek.app", 1);
  const auto row = message("Call: " + link, false, 900);
  const QImage image = picture(
      {500, 110},
      [&](state::Desktop& d) {
        // The received call carries the same link and user number 7 as the message and the sender,
        // so the card's lookup data all speak of one call.
        d.client.servers[0].users.emplace(7, user(7, "bob", 5, 900));
        d.client.servers[0].received_calls.push_back({link, 900, kSnapshotChannel, 7, 900});
      },
      [&](state::Desktop& d, ui::Window& window, const ui::WeakEntity<state::Desktop>& weak) {
        return call_card(d, 0, kSnapshotChannel, CallCardLocation::in_message(row, 0), "Bob",
                         parsed(link), window, weak);
      });
  marvek::desktop::testing::expect_matches_golden(image, "view/call/testdata", "live_card.png");
}

TEST(CallPictures, AnEndedCard) {
  const std::string link = link_text("call.marvek.app", 1);
  const auto row = message("Call: " + link, true, 900);
  const QImage image = picture(
      {500, 70},
      [&](state::Desktop& d) {
        // The same link goes into the ended call, the message text and `parsed`. The origin is
        // Own, which matches the "You" shown as the sender.
        client::call::push_ended_call(d.client.servers[0], link, kSnapshotChannel,
                                      client::call::EndedCall::Origin::Own, 0);
      },
      [&](state::Desktop& d, ui::Window& window, const ui::WeakEntity<state::Desktop>& weak) {
        return call_card(d, 0, kSnapshotChannel, CallCardLocation::in_message(row, 0), "You",
                         parsed(link), window, weak);
      });
  marvek::desktop::testing::expect_matches_golden(image, "view/call/testdata", "ended_card.png");
}

TEST(CallPictures, TheMinimizedCallBar) {
  const QImage image = picture(
      {860, 48},
      [](state::Desktop& d) {
        calls::NativeCall call;
        call.identity = {"alpha", 3, kSnapshotChannel, link_text("call.marvek.app", 1)};
        // `minimized` alone is enough for call_bar to show the bar: it is tested first, so the
        // fixture needs no selected server or conversation.
        call.minimized = true;
        call.sharing_monitor = true;
        calls::call_desk(d).call = std::move(call);
      },
      [](state::Desktop& d, ui::Window&, const ui::WeakEntity<state::Desktop>& weak) {
        auto bar = call_bar(d, weak);
        // With no bar the host gets a bare "no-bar" element, so the case ends as a picture
        // mismatch and an empty optional is not dereferenced.
        return bar ? std::move(*bar) : ui::AnyElement(ui::div("no-bar"));
      });
  marvek::desktop::testing::expect_matches_golden(image, "view/call/testdata", "call_bar.png");
}

// The expanded stage of a joined call over the fake controller: a decoded camera picture, a
// screen share still waiting for video with its shared-audio controls, the toolbar with the
// source start buttons and both dropdowns.
TEST(CallPictures, TheStageWithParticipantTiles) {
  // The window is built by hand because the join, the expansion and the published snapshot all
  // need the Desktop after the window is open, which `picture` does not offer.
  ui_qt::OffscreenApp h(assets::asset_source());
  FakeController fake;
  ui::Entity<state::Desktop> desktop =
      h.app().new_entity<state::Desktop>([&](ui::Context<state::Desktop>&) {
        state::Desktop d;
        d.client.servers.push_back(server());
        d.client.selected_server = "alpha";
        d.client.selected_conversation = 5;
        // join_video_call returns false on a desk without a controller, so this has to be set
        // before the join.
        calls::call_desk(d).controller = fake.controller;
        return d;
      });
  ui_qt::OffscreenWindow w = h.open_window<DesktopHost>({900, 520}, [&](ui::Window&, ui::App& app) {
    return app.new_entity<DesktopHost>([&](ui::Context<DesktopHost>&) {
      return DesktopHost{desktop, [](state::Desktop& d, ui::Window& window,
                                     const ui::WeakEntity<state::Desktop>& weak) {
                           auto stage = expanded_stage(d, window, weak, std::nullopt);
                           // The first frames come before the join, when expanded_stage returns
                           // none, so they draw this element.
                           return stage ? std::move(*stage) : ui::AnyElement(ui::div("collapsed"));
                         }};
    });
  });
  // The join comes first, since set_expanded returns at once when asked to expand without a
  // running call. `publisher_ready` is set by hand because the start buttons are left out without
  // it.
  desktop.update(h.app(), [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    calls::JoinRequest request;
    request.identity = {"alpha", 3, kSnapshotChannel, link_text("call.marvek.app", 1)};
    request.creator = true;
    EXPECT_TRUE(join_video_call(d, request, cx));
    calls::call_desk(d).call->publisher_ready = true;
    set_expanded(d, w.window(), true, cx);
  });
  calls::StageSnapshot snap;
  snap.stage_shown = true;
  // call_dropdowns offers the video sources from two listed feeds on, hence a second feed beside
  // participant 7's.
  snap.feeds[2] = FakeController::listed_feed(7);
  snap.feeds[3] = FakeController::listed_feed(9, native_call::FeedKind::Screen);
  snap.sources[0] = FakeController::remote_feed(7);
  calls::DecodedFrame f;
  f.width = 160;
  f.height = 90;
  // Rows are packed without padding: 160 * 4 = 640 bytes each, 640 * 90 = 57600 in all, which is
  // what the loops below append.
  f.stride = f.width * 4;
  f.bytes = std::size_t{f.width} * f.height * 4;
  for (std::uint32_t y = 0; y < f.height; ++y) {
    for (std::uint32_t x = 0; x < f.width; ++x) {
      // Red grows to the right (0 to 253) and green downwards (0 to 252), so a flipped or sheared
      // picture would not match the golden.
      f.pixels.insert(f.pixels.end(), {static_cast<std::uint8_t>(x * 255 / f.width),
                                       static_cast<std::uint8_t>(y * 255 / f.height), 160, 255});
    }
  }
  snap.sources[0].frame = std::move(f);
  // This source gets no frame, which leaves its tile waiting for video.
  snap.sources[1] = FakeController::remote_feed(9, native_call::FeedKind::Screen, true);
  fake.publish(std::move(snap));
  for (int i = 0; i < 4; ++i) w.settle();
  // The controls fade in over 180 ms.
  h.executor().advance_clock(std::chrono::milliseconds(200));
  // 200 ms is past the end of the fade, so these passes draw the controls at a steady opacity and
  // the picture does not depend on timing.
  for (int i = 0; i < 4; ++i) w.settle();
  // Checked before the picture, so a missing control fails by its id.
  ASSERT_TRUE(w.find("native-call-feeds"));
  ASSERT_TRUE(w.find("shared-audio-volume:19"));
  marvek::desktop::testing::expect_matches_golden(w.render(1), "view/call/testdata",
                                                  "stage_tiles.png");
}

}  // namespace
}  // namespace marvek::desktop::view
