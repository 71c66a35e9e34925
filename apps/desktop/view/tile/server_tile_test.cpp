/*
 * Tests the tile at two levels: the plain values of tile_look and its helpers are compared
 * directly, and the built tiles are driven with pointer and keys through the fixture's host. The
 * event tests then check what the handlers left in the Desktop, such as selection, saved order,
 * marks and the drag record. A few cases cover the drag ghost and the tooltip width.
 */
#include "view/tile/server_tile.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "selection/selection.hpp"
#include "view/drag/drag_fixture.hpp"
#include "view/drag/ghosts.hpp"

namespace marvek::desktop::view {
namespace {

using desktop::testing::RowsFixture;

TEST(ServerTile, UnreadTextCapsAtNinetyNine) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {9, "9"}, {10, "10"}, {99, "99"}, {100, "99+"}, {999, "99+"}};
  for (const auto& [count, text] : cases) EXPECT_EQ(unread_badge_text(count), text) << count;
}

TEST(ServerTile, EmptyNameTakesHueSixtyOne) {
  const ui::Hsla c = tile_avatar_color("");
  // Hue is a fraction of a full turn, so 61 degrees is about 0.169.
  EXPECT_NEAR(c.h, 61.0f / 360.0f, 1e-6);
  EXPECT_FLOAT_EQ(c.s, 0.45f);
  EXPECT_FLOAT_EQ(c.l, 0.42f);
  // The same name always gives the same colour, on the tile and on its ghost.
  EXPECT_EQ(tile_avatar_color("Guild"), tile_avatar_color("Guild"));
}

// Three servers: the first is selected, the second disconnected, and the third keeps the name the
// fixture gave it.
class Tiles : public RowsFixture {
 protected:
  void SetUp() override {
    RowsFixture::SetUp();
    add(uid('1'));
    add(uid('2'), desktop::testing::Connection::Disconnected);
    add(uid('3'));
    client().servers[0].name = "Alpha";
    client().servers[1].name = "Beta";
    run([](auto& d, auto& cx) { state::select_server_row(d, 0, cx); });
    // Replaces the real menu with a recorder, so a test can check the arguments without opening
    // one.
    desktop().calls.open_target_menu = [this](state::Desktop&, std::size_t row, std::uint8_t kind,
                                              std::uint32_t id, ui::Point,
                                              ui::Context<state::Desktop>&) {
      menus_.push_back({row, kind, id});
    };
  }
  // Row 0 counts as selected whatever the client's own selection is, and pointer_over keeps its
  // default of true, so the hovered mark alone decides.
  TileLook look(std::size_t row) { return tile_look(desktop(), std::size_t{0}, row, now()); }
  // Must match the element id that server_tile builds, or the host finds no tile.
  std::string tile(char c) { return "server-tile:" + uid(c); }
  struct Menu {
    std::size_t row;
    std::uint8_t kind;
    std::uint32_t id;
    friend bool operator==(const Menu&, const Menu&) = default;
  };
  std::vector<Menu> menus_;
};

TEST_F(Tiles, UnreadWithoutAttentionShowsOnlyThePill) {
  auto& c = client().servers[1].conversations.front();
  // has_unread is still unset, so the total stays 0 and no badge text is made.
  c.unread = 4;
  EXPECT_TRUE(look(1).pill);
  EXPECT_EQ(look(1).unread_text, "");
  c.has_unread = true;
  c.unread = 120;
  EXPECT_EQ(look(1).unread_text, "99+");
  EXPECT_FALSE(look(2).pill);
  EXPECT_TRUE(look(0).pill);  // selected
}

TEST_F(Tiles, OpacityFollowsConnectionHoverAndDrag) {
  EXPECT_FLOAT_EQ(look(1).opacity, 0.6f);  // disconnected, not selected
  EXPECT_FLOAT_EQ(look(2).opacity, 1.0f);
  ASSERT_TRUE(host().hover(tile('2')));
  EXPECT_EQ(desktop().tile_marks.hovered_server, uid('2'));
  EXPECT_FLOAT_EQ(look(1).opacity, 1.0f);
  ASSERT_TRUE(host().hover(tile('3')));
  EXPECT_EQ(desktop().tile_marks.hovered_server, uid('3'));
  // Row 2 is still hovered at this point, so 0.18 also shows that pressed wins over hovered.
  desktop().tile_marks.pressed_server = uid('3');
  EXPECT_FLOAT_EQ(look(2).opacity, 0.18f);
}

TEST_F(Tiles, LabelReadsNameConnectionEncryptionAndVoice) {
  const auto found = host().find(tile('1'));
  ASSERT_TRUE(found);
  EXPECT_THAT(found->label, ::testing::StartsWith("Alpha; "));
  EXPECT_THAT(found->label, ::testing::HasSubstr("; Encryption status unknown; "));
  // Nothing may follow the encryption text, since an empty voice text is not appended.
  EXPECT_THAT(host().find(tile('2'))->label,
              ::testing::EndsWith("; Encryption status unknown"));  // no voice status
}

TEST_F(Tiles, ClickAndKeysSelectAndMove) {
  ASSERT_TRUE(host().click(tile('3')));
  EXPECT_EQ(client().selected_server, uid('3'));
  const auto order = client().saved_order;
  // The click also brings the keyboard focus to this tile, which the following keys rely on.
  ASSERT_TRUE(host().click(tile('1')));
  // The key counts as handled although nothing can move, because the tile takes the chord in
  // either case.
  EXPECT_TRUE(host().key_down("ctrl-shift-up"));  // the first stays first
  EXPECT_EQ(client().saved_order, order);
  EXPECT_FALSE(host().key_down("ctrl-down"));  // no chord, no move
  EXPECT_EQ(client().saved_order, order);
  EXPECT_TRUE(host().key_down("ctrl-shift-down"));
  EXPECT_EQ(client().saved_order, (std::vector<std::string>{order[1], order[0], order[2]}));
  ASSERT_TRUE(host().click(tile('3')));
  host().key_down("alt-enter");
  EXPECT_EQ(client().selected_server, uid('3'));
  ASSERT_TRUE(host().click(tile('2'), std::nullopt, ui::MouseButton::Right));
  // Row 1 is the index in client.servers, not a place in the saved order that the move above
  // changed.
  EXPECT_THAT(menus_, ::testing::ElementsAre(Menu{1, 4, 0}));
}

TEST_F(Tiles, DraggingATileStartsARailDragWithItsGhost) {
  const auto t = host().find(tile('1'));
  ASSERT_TRUE(t);
  // Half of the tile's 48 px in each direction.
  const ui::Point centre{t->bounds.origin.x + 24, t->bounds.origin.y + 24};
  host().mouse_down(centre);
  // Ten pixels of travel are enough to turn the press into a drag.
  host().mouse_move({centre.x, centre.y + 10}, true);
  ASSERT_TRUE(desktop().rail_drag);
  EXPECT_EQ(desktop().rail_drag->server_id, uid('1'));
  EXPECT_TRUE(host().window().active_drag<rail::RailPayload>());
  EXPECT_TRUE(host().find("rail-ghost"));
  // Down the rail by two tiles: the live order follows, the drop commits it.
  host().mouse_move({centre.x, centre.y + 130}, true);
  // A slot is 64 px high, so 130 px from the centre passes two of them and the first of three
  // tiles becomes the last.
  EXPECT_EQ(desktop().rail_drag->order.back(), uid('1'));
  host().mouse_up({centre.x, centre.y + 130});
  EXPECT_FALSE(desktop().rail_drag);
  EXPECT_EQ(client().saved_order.back(), uid('1'));
}

TEST_F(Tiles, GhostOfAnUnknownServerIsTheAccentServer) {
  const rail::Ghost unknown = rail::ghost_of(desktop(), "gone");
  EXPECT_EQ(unknown.name, "Server");
  // Fixes the theme, because the accent colour expected below is the light one.
  ui::set_light_theme(true);
  EXPECT_EQ(rail::ghost_of(desktop(), "gone").color, ui::rgb(59, 91, 219));
  const rail::Ghost alpha = rail::ghost_of(desktop(), uid('1'));
  EXPECT_EQ(alpha.name, "Alpha");
  EXPECT_EQ(alpha.color, tile_avatar_color("Alpha"));
}

TEST(Tooltip, WidthIsNinetyPercentUpTo420) {
  // 90% of 300 is 270; 90% of 2000 would be 1800 and is cut to 420.
  EXPECT_FLOAT_EQ(dialogs::tooltip_max_width(300), 270);
  EXPECT_FLOAT_EQ(dialogs::tooltip_max_width(2000), 420);
}

}  // namespace
}  // namespace marvek::desktop::view
