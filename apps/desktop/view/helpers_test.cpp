#include "view/helpers.hpp"

#include <gtest/gtest.h>

namespace marvek::desktop::view {
namespace {

namespace rec = ipc::records;

ui::ScrollHandle list_at(float offset, float maximum) {
  ui::ScrollHandle h;
  h.state().bounds = {{10, 100}, {200, 300}};
  h.state().max_offset = {0, maximum};
  h.set_offset({0, offset});
  return h;
}

TEST(EdgeAutoscroll, SpeedGrowsTowardsTheEdgeAndStopsAtTheEnds) {
  struct Case {
    float offset;
    ui::Point pointer;
    float dt;
    bool moved;
    float after;
  };
  const Case cases[] = {
      {-100, {50, 114}, 0.01f, true, -98.6f},   // 14 px below the top: 140 px/s upwards
      {-100, {50, 128}, 0.01f, false, -100},    // exactly at the zone's edge: still
      {-100, {50, 386}, 0.01f, true, -101.4f},  // 14 px above the bottom: downwards
      {-100, {50, 100}, 1.0f, true, -86},       // a long pause moves at most 0.05 s
      {0, {50, 101}, 0.05f, false, 0},          // already at the top
      {-1, {50, 100}, 0.05f, true, 0},          // never past the top
      {-499, {50, 399}, 0.05f, true, -500},     // never past the bottom
      {-100, {5, 101}, 0.05f, false, -100},     // outside the list
      {-100, {50, 400}, 0.05f, false, -100},    // the bottom edge is outside
  };
  for (const Case& c : cases) {
    const ui::ScrollHandle h = list_at(c.offset, 500);
    EXPECT_EQ(edge_autoscroll(h, c.pointer, c.dt), c.moved) << c.pointer.y;
    EXPECT_NEAR(h.offset().y, c.after, 1e-3) << c.pointer.y;
  }
}

TEST(CachedAvatar, FoundOnlyByTheServerAndTheUsersHash) {
  ServerExtrasMap extras;
  auto picture = ui::Image::from_rgba(1, 1, {1, 2, 3, 255}).value();
  extras["s1"].avatars["abc"] = picture;
  session::connection::UserRecord user;
  EXPECT_EQ(cached_avatar(extras, "s1", user), nullptr);  // no picture key
  user.avatar_hash = "abc";
  EXPECT_EQ(cached_avatar(extras, "s1", user), picture);
  EXPECT_EQ(find_server_member(extras, "s2", user), nullptr);
  EXPECT_EQ(cached_avatar(extras, "s1", std::nullopt), nullptr);
  user.avatar_hash = "abd";
  EXPECT_EQ(cached_avatar(extras, "s1", user), nullptr);
}

rec::Block para(std::string text) { return rec::block::Text{std::move(text), {}, {}}; }
rec::Block brk(std::uint32_t count) { return rec::block::Break{count}; }

TEST(DocumentPlainText, PiecesLineFeedsAndBreaks) {
  rec::block::Code code;
  code.runs = {{"int x", {}, false, false}, {" = 1;", {}, false, false}};
  const rec::Block item = rec::block::Text{"milk", {}, rec::role::Item{1, "-"}};
  const rec::Block bare_item = rec::block::Text{"eggs", {}, rec::role::Item{1, ""}};
  const rec::Block image = rec::block::Image{};
  const rec::Block math = rec::block::Math{"x^2", "x^2"};
  struct Case {
    std::vector<rec::Block> blocks;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{para("a"), para("b")}, "a\nb"},
      {{para("a"), brk(3), para("b")}, "a\n\n\nb"},
      {{para("a"), brk(5), brk(2), para("b")}, "a\n\nb"},  // the last break of a run counts
      {{para("a"), image, para("b")}, "a\nb"},
      {{para("a"), brk(3), image, para("b")}, "a\n\n\nb"},
      {{para("a"), brk(0), para("b")}, "ab"},  // count 0 joins
      {{para(""), para("a"), brk(2), para(""), para("b")}, "a\n\nb"},
      {{brk(4), para("a")}, "a"},  // nothing before the first piece
      {{item, bare_item, code, math}, "- milk\neggs\nint x = 1;\nx^2"},
  };
  for (const Case& c : cases) EXPECT_EQ(document_plain_text(c.blocks), c.text);
  EXPECT_EQ(timeline_entry_text(cases[2].blocks), "a\n\n\nb");
}

}  // namespace
}  // namespace marvek::desktop::view
