// The stage's participant tiles in a headless window: their texts and names, the size a
// decoded remote picture reports, the hover, and the volume control a click opens.

#include "view/call/participants.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ui/headless.hpp"

namespace marvek::desktop::view {
namespace {

using native_call::Feed;
using native_call::FeedKind;

Feed remote(std::uint64_t participant, FeedKind kind = FeedKind::Camera) {
  return Feed{false, participant, kind};
}

std::shared_ptr<const ui::Image> picture(std::uint32_t width, std::uint32_t height) {
  return *ui::Image::from_rgba(width, height, std::vector<std::uint8_t>(width * height * 4, 0));
}

struct Stage {
  std::vector<CallTile> tiles;
  bool show_names = false;
  std::shared_ptr<CallParticipants> participants;
  ui::AnyElement render(ui::Window& window, ui::Context<Stage>&) {
    if (!participants) participants = new_call_participants(window.app());
    auto shown = std::make_shared<std::vector<Feed>>();
    for (const CallTile& t : tiles) {
      if (t.feed) shown->push_back(*t.feed);
    }
    const TileRowContext cx{show_names, false, 1.0f, shown, participants};
    auto root = ui::div("stage").size_full().flex().flex_col();
    std::span<const CallTile> run = tiles;
    while (auto row = render_tile_row(run, 2, cx)) root.child(std::move(*row));
    if (auto control = participant_volume_control(participants)) root.child(std::move(*control));
    return root;
  }
};

struct StageTest : ::testing::Test {
  ui::HeadlessApp h;
  std::optional<ui::HeadlessWindow> w;
  ui::Entity<Stage> stage;
  void open(std::vector<CallTile> tiles, bool names) {
    w.emplace(h.open_window<Stage>({800, 600}, [&](ui::Window&, ui::App& app) {
      stage = app.new_entity<Stage>([&](ui::Context<Stage>&) {
        return Stage{std::move(tiles), names, nullptr};
      });
      return stage;
    }));
    settle();
  }
  void settle() {
    for (int i = 0; i < 10; ++i) {
      h.run_until_parked();
      if (!w->window().needs_draw()) break;
      w->draw();
    }
  }
  CallParticipants& participants() { return *stage.read(h.app()).participants; }
  ui::Point centre(std::string_view id) {
    const ui::Bounds b = w->find(id)->bounds;
    return {b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
  }
};

TEST_F(StageTest, TilesSayWhyThereIsNoPictureAndVacantTilesDrawNothing) {
  open({{Feed{true, 0, FeedKind::Camera}, false, false, nullptr},
        {std::nullopt, false, false, nullptr},
        {remote(42, FeedKind::Screen), true, false, nullptr},
        {remote(9), true, true, nullptr}},
       true);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"call-picture:Your camera", "Local preview unavailable"},
      {"call-picture:Screen · Guest 42", "Waiting for video"},
      {"call-picture:Camera · Guest 9", "Video source unavailable"},
  };
  for (const auto& [id, text] : cases) {
    const auto found = w->find(id);
    ASSERT_TRUE(found) << id;
    EXPECT_EQ(found->role, ui::Role::Image);
    EXPECT_EQ(found->label, id.substr(std::string_view("call-picture:").size()));
    // The text, then the name chip.
    EXPECT_EQ(w->text(id), text + " " + found->label) << id;
  }
  // The first row holds the camera alone: its vacant partner takes no room.
  EXPECT_NEAR(w->find("call-picture:Your camera")->bounds.size.width, 800, 1);
}

TEST_F(StageTest, ADecodedRemotePictureReportsItsFittedSizeOnceAndALocalOneNothing) {
  open({{remote(5), true, false, picture(640, 360)},
        {Feed{true, 0, FeedKind::Camera}, true, false, picture(640, 360)}},
       false);
  const native_call::FeedSlotTable& table = *participants().table;
  const native_call::FeedSlot* slot = native_call::feed_slot_index(table, remote(5));
  ASSERT_NE(slot, nullptr);
  const ui::Bounds b = w->find("call-picture:Camera · Guest 5")->bounds;
  EXPECT_EQ(slot->requested_size, native_call::fitted_tile_size(b.size, 640, 360, 1.0f));
  EXPECT_GT(slot->requested_size, 0u);
  EXPECT_EQ(native_call::feed_slot_index(table, Feed{true, 0, FeedKind::Camera}), nullptr);
  const std::uint64_t version = table.version;
  w->window().refresh();
  settle();
  EXPECT_EQ(table.version, version);  // unchanged size, nothing published
}

// Each tile's paint step runs after the stage was built, against the feeds shown in that frame:
// the second feed takes a slot of its own instead of the first one's.
TEST_F(StageTest, TwoRemotePicturesKeepASlotEach) {
  open({{remote(1), true, false, picture(640, 360)},
        {remote(2, FeedKind::Screen), true, false, picture(640, 360)}},
       true);
  for (int frame = 0; frame < 3; ++frame) {
    const native_call::FeedSlotTable& table = *participants().table;
    const native_call::FeedSlot* first = native_call::feed_slot_index(table, remote(1));
    const native_call::FeedSlot* second =
        native_call::feed_slot_index(table, remote(2, FeedKind::Screen));
    ASSERT_NE(first, nullptr) << frame;
    ASSERT_NE(second, nullptr) << frame;
    EXPECT_NE(first, second) << frame;
    w->window().refresh();
    settle();
  }
}

// The camera and the screen of one participant: moving within one tile changes nothing, and
// the participant is left only once neither tile holds the pointer.
TEST_F(StageTest, TwoTilesOfOneParticipantShareItsHover) {
  open({{remote(42), true, false, nullptr}, {remote(42, FeedKind::Screen), true, false, nullptr}},
       true);
  const ui::Point screen = centre("call-picture:Screen · Guest 42");
  w->mouse_move(screen);
  EXPECT_EQ(participants().volumes.hovered_participant, 42u);
  const std::uint64_t frames = w->window().frame_count();
  w->mouse_move({screen.x + 1, screen.y + 1});
  EXPECT_EQ(participants().volumes.hovered_participant, 42u);
  EXPECT_EQ(w->window().frame_count(), frames);  // nothing changed, nothing redrawn
  w->mouse_move(centre("call-picture:Camera · Guest 42"));
  EXPECT_EQ(participants().volumes.hovered_participant, 42u);
  w->mouse_move({-5, -5});
  EXPECT_EQ(participants().volumes.hovered_participant, std::nullopt);
}

TEST_F(StageTest, HoverFollowsThePointerAndAClickOpensTheVolumeControl) {
  open({{remote(1), true, false, nullptr}, {remote(2), true, false, nullptr}}, false);
  w->mouse_move(centre("call-picture:Camera · Guest 1"));
  EXPECT_EQ(participants().volumes.hovered_participant, 1u);
  // Into the second tile: the first one's leave keeps the second's hover.
  w->mouse_move(centre("call-picture:Camera · Guest 2"));
  EXPECT_EQ(participants().volumes.hovered_participant, 2u);
  w->mouse_exit();
  w->mouse_move({-5, -5});
  EXPECT_EQ(participants().volumes.hovered_participant, std::nullopt);

  ASSERT_TRUE(w->click("call-picture:Camera · Guest 2"));
  settle();
  EXPECT_EQ(w->text("participant-volume-name"), "Camera · Guest 2");
  const ui::Bounds slider = w->find("participant-volume-slider")->bounds;
  const ui::Point middle{slider.origin.x + slider.size.width / 2, slider.origin.y + 3};
  w->mouse_down(middle);
  w->mouse_up(middle);
  settle();
  EXPECT_FLOAT_EQ(participants().volumes.participant_volumes.at(2).volume, 0.125f);
  // The slider took the focus: "left" steps its position down by 5 %.
  ASSERT_TRUE(w->key_down("left"));
  settle();
  EXPECT_NEAR(participants().volumes.participant_volumes.at(2).volume, std::pow(0.45f, 3.0f), 1e-5);
  ASSERT_TRUE(w->click("participant-mute"));
  settle();
  EXPECT_TRUE(participants().volumes.participant_volumes.at(2).muted);
  EXPECT_EQ(w->find("participant-mute")->label, "Unmute");
  EXPECT_EQ(w->find("participant-volume-slider")->role, ui::Role::Slider);
}

}  // namespace
}  // namespace marvek::desktop::view
