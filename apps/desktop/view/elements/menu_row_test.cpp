/*
 * Renders a small menu in a headless window and checks its rows through element ids, texts, drawn
 * primitives and recorded activations. Menu is the view that calls menu_row for its items, and
 * Fixture opens a window on it and hands out what was activated. The last test needs no window and
 * calls the label and key helpers directly.
 */
#include "view/elements/menu_row.hpp"

#include <gtest/gtest.h>

#include "ui/headless.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::menus {
namespace {

struct Menu {
  // The 12 reappears in the ids the tests look up, such as "menu-item:12:copy".
  MenuRequest request{12, 3};
  std::vector<MenuItem> items;
  std::vector<std::string> activated;
  ui::AnyElement render(ui::Window& window, ui::Context<Menu>& cx) {
    MenuRowContext context;
    context.request = request;
    // The callback holds the view weakly, so a row's handler does not keep the menu alive. It
    // records the request and the id together, which lets a test see that both arrived.
    context.activate = [weak = cx.weak_entity()](std::uint64_t req, std::string_view id,
                                                 ui::Window&, ui::App& app) {
      (void)weak.update(app, [&](Menu& m, ui::Context<Menu>&) {
        m.activated.push_back(fmt::format("{}:{}", req, id));
      });
    };
    context.is_managed_key = [](std::string_view key) { return key == "server_volumes.s"; };
    ui::Div col = ui::div("menu").flex().flex_col().w(ui::px(240));
    // The loop index is passed on as the row's index, so "menu-label", 1 in a test means the
    // second entry of items, whatever its kind.
    for (std::size_t i = 0; i < items.size(); ++i)
      col = std::move(col).child(menu_row(window, context, i, items[i]));
    return col;
  }
};

// Unlike the helper of the same name in item, this one also sets the check state and the
// destructive flag, which choose between the looks of a row.
item::Action action(std::string id, std::string label, std::string_view icon, std::uint8_t check,
                    bool destructive = false) {
  item::Action a;
  a.id = std::move(id);
  a.label = std::move(label);
  a.icon = icon;
  a.check = check;
  a.destructive = destructive;
  return a;
}

// The tests address these by position: labels 0 to 2, the note at 4 and the volume row at 5.
// Inserting an item earlier shifts those numbers.
std::vector<MenuItem> sample_items() {
  std::vector<MenuItem> items;
  items.emplace_back(action("copy", "Copy", "copy", 2));
  items.emplace_back(action("mute", "Mute", "check", 0));
  items.emplace_back(action("deaf", "Deafen", "check", 1));
  items.emplace_back(item::Separator{});
  items.emplace_back(item::Note{"Only you hear this"});
  items.emplace_back(item::Volume{volume::User{"u1"}, 0.5f});
  items.emplace_back(action("kick", "Kick", "trash", 2, true));
  return items;
}

struct Fixture {
  explicit Fixture(std::vector<MenuItem> items = sample_items()) {
    // The window is opened in the constructor's body because its builder uses the app and stores
    // the view, both of which must exist by then. The builder moves the items away, so it can fill
    // only one menu.
    w.emplace(h.open_window<Menu>({300, 400}, [&](ui::Window&, ui::App& app) {
      view = app.new_entity<Menu>([&](ui::Context<Menu>&) {
        Menu m;
        m.items = std::move(items);
        return m;
      });
      return view;
    }));
  }
  std::vector<std::string> activated() {
    // Takes the record and leaves it empty, so each call returns just what was activated since the
    // one before.
    return view.update(h.app(),
                       [](Menu& m, ui::Context<Menu>&) { return std::exchange(m.activated, {}); });
  }
  // Declared first and therefore destroyed last, after the view and the window that belong to this
  // app.
  ui::HeadlessApp h;
  ui::Entity<Menu> view;
  std::optional<ui::HeadlessWindow> w;
};

TEST(MenuRows, KeysLabelsAndTheSpacerOfUncheckedRows) {
  Fixture f;
  EXPECT_TRUE(f.w->find("menu-item:12:copy"));
  // The element that takes the keys is the menu item a screen reader is told of.
  const auto focus = f.w->find("menu-focus:12:copy");
  ASSERT_TRUE(focus);
  EXPECT_EQ(focus->role, ui::Role::MenuItem);
  EXPECT_EQ(focus->label, "Copy");
  // The inner row carries no role, so the menu item is announced once, by the wrapper around it.
  EXPECT_EQ(f.w->find("menu-item:12:copy")->role, ui::Role::None);
  EXPECT_EQ(f.w->text("menu-label", 0), "Copy");
  // The unchecked row's label starts where the checked row's does.
  EXPECT_EQ(f.w->find("menu-label", 1)->bounds.origin.x,
            f.w->find("menu-label", 2)->bounds.origin.x);
  EXPECT_EQ(f.w->text("menu-note-text", 4), "Only you hear this");
  EXPECT_EQ(f.w->text("volume-label", 5), "Volume");
  EXPECT_EQ(f.w->text("volume-value", 5), "50 % (-6.0 dB)");
  EXPECT_TRUE(f.w->find("volume:12:user:u1"));
  // The request number is part of every key: another menu gives other ids.
  f.view.update(f.h.app(), [](Menu& m, ui::Context<Menu>& cx) {
    // Changing the number and notifying the view makes it render again; the lookups below then
    // find the new id and no longer the old one.
    m.request.request = 13;
    cx.notify();
  });
  EXPECT_FALSE(f.w->find("menu-item:12:copy"));
  EXPECT_TRUE(f.w->find("menu-item:13:copy"));
}

TEST(MenuRows, ALabelWithAWordLongerThanTheMenuBreaksItWithinTheRow) {
  std::vector<MenuItem> items;
  // The 80 letters have no place to break and are wider than the 240 px menu, so the text fits
  // only if the word itself is split.
  items.emplace_back(action("whisper", "Whisper to Bobby " + std::string(80, 'n'), "mic", 0));
  Fixture f(std::move(items));
  const auto menu = f.w->find("menu");
  ASSERT_TRUE(menu);
  int lines = 0;
  for (const ui::Primitive& p : f.w->display_list().primitives) {
    const auto* run = std::get_if<ui::TextRunPrim>(&p);
    if (run == nullptr) continue;
    ++lines;
    // Each drawn text run must end within the menu; the half pixel allows for rounding.
    EXPECT_LE(run->origin.x + run->width, menu->bounds.right() + 0.5f) << run->text;
  }
  EXPECT_GE(lines, 3);  // "Whisper to Bobby", then the long word over two lines at least
}

TEST(MenuRows, ClickEnterAndSpaceActivateButCtrlEnterDoesNot) {
  Fixture f;
  // The click also leaves the row holding the keys, which is why Enter and Space reach it without
  // a separate focus step. The modified Enter is reported as not handled and adds no fourth entry.
  EXPECT_TRUE(f.w->click("menu-item:12:copy"));
  EXPECT_TRUE(f.w->key_down("enter"));
  EXPECT_TRUE(f.w->key_down("space"));
  EXPECT_FALSE(f.w->key_down("ctrl-enter"));
  EXPECT_EQ(f.activated(), (std::vector<std::string>{"12:copy", "12:copy", "12:copy"}));
}

TEST(MenuRows, NotesAndSeparatorsCannotBeActivated) {
  Fixture f({item::Note{"nothing here"}, item::Separator{}});
  // The click itself succeeds because the note exists on screen, yet it neither activates anything
  // nor gives the keys to a row that would answer Enter.
  EXPECT_TRUE(f.w->click("menu-note", 0));
  EXPECT_FALSE(f.w->key_down("enter"));
  EXPECT_TRUE(f.activated().empty());
}

bool has_quad(const ui::DisplayList& list, ui::Hsla color) {
  for (const ui::Primitive& p : list.primitives) {
    // The colours are compared exactly, alpha included, so a tint of another strength does not
    // count as a match.
    if (const auto* q = std::get_if<ui::QuadPrim>(&p); q != nullptr && q->background == color)
      return true;
  }
  return false;
}

TEST(MenuRows, ADestructiveRowShowsItsRedAccentOnHoverInBothThemes) {
  for (const bool light : {true, false}) {
    // The theme is set before the fixture is built, since a row resolves its hover colour while it
    // is being built.
    ui::set_light_theme(light);
    Fixture f;
    const ui::Hsla red = (light ? ui::rgb(198, 43, 52) : ui::rgb(242, 84, 91)).with_alpha(0.14f);
    const ui::Hsla blue = (light ? ui::rgb(59, 91, 219) : ui::rgb(91, 124, 250)).with_alpha(0.14f);
    // Before the pointer is on the row no red tint may be drawn; after it moves on to an ordinary
    // row, the red has to be gone again.
    EXPECT_FALSE(has_quad(f.w->display_list(), red));
    ASSERT_TRUE(f.w->hover("menu-item:12:kick"));
    EXPECT_TRUE(has_quad(f.w->display_list(), red));
    ASSERT_TRUE(f.w->hover("menu-item:12:copy"));
    EXPECT_TRUE(has_quad(f.w->display_list(), blue));
    EXPECT_FALSE(has_quad(f.w->display_list(), red));
  }
  // The theme is not part of the fixture, so it is put back for the tests that run afterwards.
  ui::set_light_theme(true);
}

TEST(MenuRows, LevelCaptionsAndKeys) {
  EXPECT_EQ(level_label(0), "Muted");
  EXPECT_EQ(level_label(1), "100 % (+0.0 dB)");
  EXPECT_EQ(level_label(4), "400 % (+12.0 dB)");
  // The runtime number does not appear in the settings key, while the row keys below,
  // "12:presence:1" and "12:presence:2", do differ by it.
  EXPECT_EQ(transmission_key_name(volume::Presence{}), "presence_volumes");
  EXPECT_EQ(transmission_key_name(volume::Server{"s"}), "server_volumes.s");
  EXPECT_EQ(volume_label(volume::Server{"s"}), "Server volume");
  // Two users known only by presence have two rows and two levels.
  const MenuRequest request{12, 3};
  EXPECT_NE(row_key(request, item::Volume{volume::Presence{1}}),
            row_key(request, item::Volume{volume::Presence{2}}));
  EXPECT_EQ(level_target(volume::Presence{2}), settings::LevelTarget(settings::SessionVolume{2}));
  EXPECT_EQ(level_target(volume::User{"u"}), settings::LevelTarget(settings::UserVolume{"u"}));
}

}  // namespace
}  // namespace marvek::desktop::menus
