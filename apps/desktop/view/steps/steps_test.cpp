// The pure rules of the view steps: participant volumes, the slider step rule, tooltip texts,
// the unread summary, tile sizes and slots, feed labels and the notice time label.

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <vector>

#include "view/steps/composer_steps.hpp"
#include "view/steps/tile_size.hpp"
#include "view/steps/tooltips.hpp"
#include "view/steps/unread_edges.hpp"
#include "view/steps/value_step.hpp"
#include "view/steps/volume.hpp"

namespace marvek::desktop {
namespace {

using native_call::ParticipantVolume;
using native_call::ParticipantVolumes;
using native_call::SliderBounds;

// Each case starts from a muted entry at 0.5, so the expected false proves that the press unmutes
// as well as sets the volume.
TEST(ParticipantVolume, APressSetsTheCubeOfThePositionAndUnmutes) {
  const SliderBounds slider{100, 80};
  struct Case {
    float x;
    float volume;
  };
  // The slider starts at 100 and is 80 wide: 140 gives (140 - 100) / 80 = 0.5, cubed 0.125, while
  // 400 and 20 fall outside and clamp to 1 and 0.
  for (const Case c :
       {Case{180, 1.0f}, Case{400, 1.0f}, Case{100, 0.0f}, Case{20, 0.0f}, Case{140, 0.125f}}) {
    ParticipantVolumes s;
    s.participant_volumes[7] = {0.5f, true};
    native_call::on_volume_press(s, slider, 7, c.x);
    EXPECT_EQ(s.participant_volumes.at(7), (ParticipantVolume{c.volume, false})) << c.x;
  }
  // Under one pixel the fraction is taken against a width of 1.
  EXPECT_EQ(native_call::slider_volume({10, 0.2f}, 10.5f), 0.125f);
  // A position that is not a number ends as silence instead of spreading into the stored volume.
  EXPECT_EQ(native_call::slider_volume({0, 0}, std::nanf("")), 0.0f);
  // A move without the primary button changes nothing.
  ParticipantVolumes s;
  EXPECT_FALSE(native_call::on_volume_drag(s, slider, 7, 140, false));
  EXPECT_TRUE(s.participant_volumes.empty());
  EXPECT_TRUE(native_call::on_volume_drag(s, slider, 7, 140, true));
  EXPECT_EQ(s.participant_volumes.at(7).volume, 0.125f);
}

TEST(ParticipantVolume, HoverMuteAndKeys) {
  ParticipantVolumes s;
  native_call::on_participant_hover(s, 1, true);
  native_call::on_participant_hover(s, 2, true);
  native_call::on_participant_hover(s, 1, false);  // leaving another tile keeps 2
  EXPECT_EQ(s.hovered_participant, 2u);
  // Only the tile that currently holds the hover can clear it, so enter and leave events of two
  // tiles may arrive in either order.
  native_call::on_participant_hover(s, 2, false);
  EXPECT_FALSE(s.hovered_participant);

  // Mute keeps the volume; unmuting a silent participant restores 1.0.
  s.participant_volumes[3] = {0.4f, false};
  native_call::on_mute_click(s, 3);
  EXPECT_EQ(s.participant_volumes.at(3), (ParticipantVolume{0.4f, true}));
  // The return value tells whether the key was used: space toggles like a click, while a letter is
  // refused.
  EXPECT_TRUE(native_call::on_mute_key(s, 3, "space"));
  EXPECT_EQ(s.participant_volumes.at(3), (ParticipantVolume{0.4f, false}));
  EXPECT_FALSE(native_call::on_mute_key(s, 3, "a"));
  // A volume of 0 counts as silent even with the mute flag off, so this click restores 1.0 rather
  // than setting the flag.
  s.participant_volumes[3] = {0.0f, false};
  native_call::on_mute_click(s, 3);
  EXPECT_EQ(s.participant_volumes.at(3), (ParticipantVolume{1.0f, false}));
  ASSERT_TRUE(s.volume_control);
  EXPECT_EQ(s.volume_control->participant, 3u);
  EXPECT_EQ(s.volume_control->value, (ParticipantVolume{1.0f, false}));

  // Keys: from 1.0 (absent) "left" gives 0.95³; from muted "up" gives 0.05³.
  EXPECT_TRUE(native_call::on_volume_key(s, 9, "left"));
  // Steps are taken on the slider position, not on the volume: position 1 - 0.05 = 0.95, and its
  // cube is about 0.857.
  EXPECT_NEAR(s.participant_volumes.at(9).volume, 0.95f * 0.95f * 0.95f, 1e-5);
  // Muted counts as position 0 whatever the kept volume, so 0.7 plays no part: 0 + 0.05 cubed is
  // 0.000125, which is why the tolerance is tighter here.
  s.participant_volumes[10] = {0.7f, true};
  EXPECT_TRUE(native_call::on_volume_key(s, 10, "up"));
  EXPECT_NEAR(s.participant_volumes.at(10).volume, 0.05f * 0.05f * 0.05f, 1e-7);
  EXPECT_FALSE(s.participant_volumes.at(10).muted);
  EXPECT_TRUE(native_call::on_volume_key(s, 10, "end"));
  EXPECT_EQ(s.participant_volumes.at(10).volume, 1.0f);
  EXPECT_TRUE(native_call::on_volume_key(s, 10, "home"));
  EXPECT_EQ(s.participant_volumes.at(10).volume, 0.0f);
  EXPECT_FALSE(native_call::on_volume_key(s, 10, "pageup"));
  // The open control's values stand in for a participant with no entry.
  ParticipantVolumes open;
  open.volume_control = native_call::VolumeControl{4, {0.0f, true}, "Guest"};
  EXPECT_EQ(native_call::current_volume(open, 4), (ParticipantVolume{0.0f, true}));
  EXPECT_EQ(native_call::current_volume(open, 5), ParticipantVolume{});
}

TEST(VolumeStep, TheRuleOnItsThreeScales) {
  struct Case {
    std::uint8_t kind;
    int step;
    float x;
    float expected;
  };
  // The gain scale is 4 times the cube of the position, so 100 % sits at the cube root of 1/4,
  // about 0.63, and one step moves the position by 0.01.
  const float unity = std::cbrt(0.25f);
  const float from_09 = std::cbrt(0.9f / 4) + 0.01f;
  // From 0.97 the position 0.6236 steps to 0.6336, a gain of about 1.017, and from 1.03 a step
  // down gives about 0.982; both cross 1 and stop there. Starting at exactly 1 does not stick.
  // Input that is not a number steps from position 0.
  const Case cases[] = {
      {view::kGainScale, 1, 0.97f, 1.0f},  // passes 100 %: exactly 1
      {view::kGainScale, 1, 0.9f, 4 * from_09 * from_09 * from_09},
      {view::kGainScale, 1, 1.0f, 4 * (unity + 0.01f) * (unity + 0.01f) * (unity + 0.01f)},
      {view::kGainScale, -1, 1.03f, 1.0f},
      {view::kGainScale, 1, 4.0f, 4.0f},
      {view::kGainScale, 1, std::nanf(""), 4 * 0.01f * 0.01f * 0.01f},
      {view::kLevelScale, 1, 1.0f, 1.0f},
      {view::kLevelScale, -1, 0.0f, 0.0f},
      {view::kLinearScale, 5, 0.5f, 0.55f},
      {view::kLinearScale, -5, 0.02f, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(view::volume_step(c.kind, c.step, c.x), c.expected, 1e-5)
        << int(c.kind) << " " << c.step << " " << c.x;
  }
  // Plain figures check the rule apart from the formula in the table: (0.6082 + 0.01) cubed, times
  // 4, is about 0.945.
  EXPECT_NEAR(view::volume_step(view::kGainScale, 1, 0.9f), 0.945f, 0.001f);
  EXPECT_NEAR(view::volume_step(view::kGainScale, 1, 1.0f), 1.048f, 0.001f);
  EXPECT_EQ(view::volume_step(view::kGainScale, 1, 0.97f), 1.0f);
}

TEST(TooltipTexts, CountsPermissionsAndLinks) {
  EXPECT_EQ(tooltips::collapsed_members_text(1), "1 person in collapsed channels");
  EXPECT_EQ(tooltips::collapsed_members_text(0), "0 people in collapsed channels");
  EXPECT_EQ(tooltips::collapsed_members_text(2), "2 people in collapsed channels");
  // 0x3 sets two bits, one of which has a text of its own below, yet the combination has none: the
  // value is matched whole.
  for (const std::uint32_t empty : {0u, 0x3u, 0x1000u, 0x8000u, 0x200000u, 0x80000000u}) {
    EXPECT_EQ(tooltips::permission_description(empty), "") << empty;
  }
  EXPECT_EQ(tooltips::permission_description(0x1), "Change this channel's permissions and groups.");
  EXPECT_EQ(tooltips::permission_description(0x800), "Listen to this channel without joining it.");
  EXPECT_EQ(tooltips::permission_description(0x10000), "Remove people from the server.");
  EXPECT_EQ(tooltips::permission_description(0x100000),
            "Clear other people's avatars and comments.");
  EXPECT_EQ(tooltips::linked_channels_text({}), "Linked with ");
  const std::vector<std::string> names{"Lobby", "Stage"};
  EXPECT_EQ(tooltips::linked_channels_text(names), "Linked with Lobby, Stage");
}

// Rows of 30 px from y = 0, in a container 60 px tall at y = 100 scrolled by `offset`.
struct UnreadList {
  std::vector<ui::Bounds> children;
  explicit UnreadList(int n) {
    // Bounds are kept as laid out before scrolling: row i spans 100 + 30i to 130 + 30i, and the
    // offset is passed separately.
    for (int i = 0; i < n; ++i) children.push_back({{0, 100.0f + 30.0f * i}, {50, 30}});
  }
  unread::UnreadListLayout at(float offset, float height = 60) const {
    return {{{0, 100}, {50, height}}, offset, children};
  }
};

unread::UnreadRow row(std::uint64_t index, std::uint64_t count, bool mention = false) {
  return {"srv-" + std::to_string(index), static_cast<std::uint32_t>(index), index, count, mention};
}

TEST(UnreadEdges, SidesSumNearestAndPartlyVisibleRows) {
  const UnreadList list(10);
  // Scrolled by −150: rows 5 and 6 are in view (250..310 before scrolling), row 4 ends at the
  // top exactly (above), row 7 starts at the bottom exactly (below).
  const std::vector<unread::UnreadRow> rows{row(1, 3), row(4, 4, true), row(7, 2),
                                            row(9, 5), row(5, 100),     row(42, 8)};
  unread::UnreadEdges cell;
  EXPECT_TRUE(unread::update_unread_edges(cell, rows, list.at(-150)));
  // Above sums rows 1 and 4, 3 + 4 = 7; below sums rows 7 and 9, 2 + 5 = 7. Row 5 is in view and
  // adds nothing of its 100, and row 42 has no child to measure, so it is skipped.
  EXPECT_EQ(cell.above.count, 7u);
  EXPECT_TRUE(cell.above.mention);
  ASSERT_TRUE(cell.above.nearest);
  EXPECT_EQ(cell.above.nearest->row_index, 4u);
  EXPECT_EQ(cell.above.nearest->key, "srv-4");
  EXPECT_EQ(cell.below.count, 7u);
  EXPECT_FALSE(cell.below.mention);
  EXPECT_EQ(cell.below.nearest->row_index, 7u);
  // Unchanged input changes nothing.
  EXPECT_FALSE(unread::update_unread_edges(cell, rows, list.at(-150)));
  // A row half in view (offset −135: row 4 spans 85..115) counts on neither side.
  EXPECT_TRUE(unread::update_unread_edges(cell, rows, list.at(-135)));
  // Row 4 now straddles the top edge at 100, so its count and its mention both leave, and row 1
  // becomes the nearest.
  EXPECT_EQ(cell.above.count, 3u);
  EXPECT_FALSE(cell.above.mention);
  EXPECT_EQ(cell.above.nearest->row_index, 1u);
  // Zero height: the empty summary.
  EXPECT_TRUE(unread::update_unread_edges(cell, rows, list.at(-150, 0)));
  EXPECT_EQ(cell, unread::UnreadEdges{});
  // The sum saturates.
  const std::vector<unread::UnreadRow> huge{row(0, std::numeric_limits<std::uint64_t>::max()),
                                            row(1, 5)};
  EXPECT_TRUE(unread::update_unread_edges(cell, huge, list.at(-150)));
  // A wrapping sum would show 4 here, the maximum plus 5 modulo 2^64.
  EXPECT_EQ(cell.above.count, std::numeric_limits<std::uint64_t>::max());
  // On equal row indices the earlier row stays the nearest.
  unread::UnreadRow twin = row(2, 1);
  // The twin shares index, count and mention; only its key can tell which one was kept, and both
  // counts are still summed.
  twin.target_key = "twin";
  const std::vector<unread::UnreadRow> twins{row(2, 1), twin};
  EXPECT_TRUE(unread::update_unread_edges(cell, twins, list.at(-150)));
  EXPECT_EQ(cell.above.nearest->key, "srv-2");
  EXPECT_EQ(cell.above.count, 2u);
}

using native_call::Feed;
using native_call::FeedKind;

Feed remote(std::uint64_t n, FeedKind kind = FeedKind::Camera) { return {false, n, kind}; }

TEST(TileSize, ContainFittingScaleAndOnePublicationPerChange) {
  // The source is fitted inside the tile keeping its shape, and the longer side times the scale is
  // returned: 640 × 360 in 200 × 200 becomes 200 × 112.5, and 200 times 2 is 400.
  EXPECT_EQ(native_call::fitted_tile_size({200, 200}, 640, 360, 2), 400u);
  EXPECT_EQ(native_call::fitted_tile_size({201, 201}, 640, 360, 2), 402u);
  EXPECT_EQ(native_call::fitted_tile_size({100, 300}, 360, 640, 1), 177u);  // 100 × 177.8
  // A source without dimensions or a negative scale gives 0, and an oversized result stops at the
  // largest 32-bit value.
  EXPECT_EQ(native_call::fitted_tile_size({200, 200}, 0, 0, 1), 0u);
  EXPECT_EQ(native_call::fitted_tile_size({200, 200}, 640, 360, -1), 0u);
  EXPECT_EQ(native_call::fitted_tile_size({1e10f, 1e10f}, 1, 1, 1), 4294967295u);

  native_call::FeedSlotTable table;
  const std::vector<Feed> shown{remote(7)};
  const native_call::TileCapture tile{remote(7), shown, 640, 360};
  EXPECT_TRUE(native_call::report_tile_size(table, tile, {{0, 0}, {200, 200}}, 2));
  EXPECT_EQ(table.version, 1u);
  // Only the size counts: the tile moved to (5, 5) but kept its 200 px, so nothing is published.
  EXPECT_FALSE(native_call::report_tile_size(table, tile, {{5, 5}, {200, 200}}, 2));
  EXPECT_EQ(table.version, 1u);
  // The feed keeps its slot and its menu choices on a resize.
  table.slots[0].choices = {true, true, 3};
  EXPECT_TRUE(native_call::report_tile_size(table, tile, {{0, 0}, {201, 201}}, 2));
  EXPECT_EQ(table.version, 2u);
  const native_call::FeedSlot* slot = native_call::feed_slot_index(table, remote(7));
  ASSERT_EQ(slot, &table.slots[0]);
  EXPECT_EQ(slot->requested_size, 402u);
  EXPECT_EQ(slot->choices, (native_call::FeedChoices{true, true, 3}));
  // A tile of size 0 whose feed has no slot claims nothing.
  const native_call::TileCapture empty{remote(8), shown, 0, 0};
  EXPECT_FALSE(native_call::report_tile_size(table, empty, {{0, 0}, {200, 200}}, 2));
  EXPECT_FALSE(native_call::feed_slot_index(table, remote(8)));
}

TEST(TileSize, ANineteenthFeedWaitsUntilAShownFeedLeaves) {
  native_call::FeedSlotTable table;
  std::vector<Feed> shown;
  // Eighteen feeds fill the table, one version step each; the next claim fails as long as every
  // holder is still shown.
  for (std::uint64_t n = 0; n < 18; ++n) shown.push_back(remote(n));
  for (std::uint64_t n = 0; n < 18; ++n) {
    ASSERT_TRUE(native_call::report_tile_size(table, {remote(n), shown, 640, 360},
                                              {{0, 0}, {100, 100}}, 1));
  }
  std::vector<Feed> with_new = shown;
  with_new.push_back(remote(99, FeedKind::Screen));
  const native_call::TileCapture late{remote(99, FeedKind::Screen), with_new, 640, 360};
  EXPECT_FALSE(native_call::report_tile_size(table, late, {{0, 0}, {100, 100}}, 1));
  EXPECT_EQ(table.version, 18u);
  // Feed 5 leaves the shown set: the next paint of the new tile takes its slot.
  std::erase(with_new, remote(5));
  const native_call::TileCapture later{remote(99, FeedKind::Screen), with_new, 640, 360};
  EXPECT_TRUE(native_call::report_tile_size(table, later, {{0, 0}, {100, 100}}, 1));
  // The free slot is recognised by its feed being absent from the tile's shown list; the new feed
  // starts there with default choices.
  EXPECT_EQ(table.slots[5].key, remote(99, FeedKind::Screen));
  EXPECT_EQ(table.slots[5].choices, native_call::FeedChoices{});
}

TEST(TileSize, TilesPaintedOutOfSlotOrderFindTheirOwnSlots) {
  native_call::FeedSlotTable table;
  std::vector<Feed> shown;
  for (std::uint64_t n = 0; n < 6; ++n) shown.push_back(remote(n));
  for (const Feed& feed : shown) {
    ASSERT_TRUE(
        native_call::report_tile_size(table, {feed, shown, 640, 360}, {{0, 0}, {100, 100}}, 1));
  }
  // Steady frames in another order publish nothing; a resized tile after a skipped one
  // writes its own slot.
  for (const std::uint64_t n : {5u, 0u, 3u, 3u, 1u, 4u, 2u}) {
    // Feed 3 comes twice in a row, and the order jumps both ways; a lookup tied to paint order
    // would write into another feed's slot and report a change.
    EXPECT_FALSE(native_call::report_tile_size(table, {remote(n), shown, 640, 360},
                                               {{0, 0}, {100, 100}}, 1));
  }
  EXPECT_EQ(table.version, 6u);
  EXPECT_TRUE(
      native_call::report_tile_size(table, {remote(1), shown, 640, 360}, {{0, 0}, {200, 200}}, 1));
  EXPECT_TRUE(
      native_call::report_tile_size(table, {remote(4), shown, 640, 360}, {{0, 0}, {300, 300}}, 1));
  for (std::uint64_t n = 0; n < 6; ++n) {
    EXPECT_EQ(native_call::feed_slot_index(table, remote(n)), &table.slots[n]);
  }
  EXPECT_EQ(table.slots[1].requested_size, 200u);
  EXPECT_EQ(table.slots[4].requested_size, 300u);
  EXPECT_EQ(table.slots[2].requested_size, 100u);
}

TEST(FeedLabel, RemoteAndLocalFeeds) {
  EXPECT_EQ(native_call::feed_label(remote(7, FeedKind::Screen)), "Screen \u00b7 Guest 7");
  EXPECT_EQ(native_call::feed_label(remote(12)), "Camera \u00b7 Guest 12");
  EXPECT_EQ(native_call::feed_label({true, 0, FeedKind::Camera}), "Your camera");
  EXPECT_EQ(native_call::feed_label({true, 5, FeedKind::Screen}), "Your screen");
  // Local feeds compare by kind only.
  EXPECT_EQ((Feed{true, 1, FeedKind::Camera}), (Feed{true, 2, FeedKind::Camera}));
  EXPECT_NE(remote(1), (Feed{true, 1, FeedKind::Camera}));
}

// Building times from today's local date lets the expected clock texts hold in whatever time zone
// the test runs.
std::int64_t local_ms(int hour, int minute, int days_back = 0) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = 0;
  // mktime normalises an out-of-range day, so day 1 minus 1 becomes the last day of the previous
  // month.
  tm.tm_mday -= days_back;
  // With -1 mktime works out daylight saving for the resulting date instead of reusing today's
  // flag.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm)) * 1000;
}

TEST(RelativeTimeLabel, TodayIsTheBareTimeYesterdayKeepsItsPrefix) {
  const std::int64_t now = local_ms(12, 0);
  EXPECT_EQ(dialogs::relative_time_label(local_ms(9, 14), now), "09:14");
  // Only about twelve hours separate this from noon, so the calendar day decides the prefix and
  // not a 24-hour distance.
  EXPECT_EQ(dialogs::relative_time_label(local_ms(23, 59, 1), now), "Yesterday at 23:59");
}

}  // namespace
}  // namespace marvek::desktop
