/*
 * Lays out a banner in a 300 px page inside a 400 px window, first without actions and then with
 * them, and compares element bounds. The wider window leaves room for an overflow to show. A
 * separate test resolves the accents under both themes.
 */
#include "view/elements/banner.hpp"

#include <gtest/gtest.h>

#include "ui/headless.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view {
namespace {

struct Banners {
  bool with_actions = false;
  ui::AnyElement render(ui::Window&, ui::Context<Banners>&) {
    ui::AnyElement actions;
    // Without the flag the element stays empty, which makes the banner leave out its trailing
    // part.
    if (with_actions) actions = ui::div("reconnect-now").child("Reconnect");
    return ui::div("page")
        .w(ui::px(300))
        .child(notice_banner(
            "reconnect-banner", kReconnectAccent, "signal",
            "The connection was lost and the client is trying again in a few seconds", actions));
  }
};

TEST(NoticeBanner, ActionsBesideTheMessageAndNeverWiderThanItsParent) {
  ui::HeadlessApp h;
  // Kept outside the window's builder so that the test can change the view after opening it.
  ui::Entity<Banners> view;
  ui::HeadlessWindow w = h.open_window<Banners>({400, 300}, [&](ui::Window&, ui::App& app) {
    view = app.new_entity<Banners>([](ui::Context<Banners>&) { return Banners{}; });
    return view;
  });
  EXPECT_EQ(w.find("reconnect-banner")->bounds.size.width, 300);
  EXPECT_EQ(w.text("reconnect-banner", 1),
            "The connection was lost and the client is trying again in a few seconds");
  EXPECT_LE(w.find("reconnect-banner", 1)->bounds.right(), 300);
  EXPECT_FALSE(w.find("reconnect-now"));

  // Changing the flag alone asks for no redraw; notify does, and the bounds are looked up afresh
  // afterwards.
  view.update(h.app(), [](Banners& b, ui::Context<Banners>& cx) {
    b.with_actions = true;
    cx.notify();
  });
  // The trailing element stands after the message, on its first line; the message wraps in
  // what is left.
  const auto message = w.find("reconnect-banner", 1)->bounds;
  const auto button = w.find("reconnect-now")->bounds;
  EXPECT_GE(button.left(), message.right());
  EXPECT_LT(button.top(), message.origin.y + 20);
  EXPECT_LE(button.right(), 300);
  EXPECT_LE(w.find("reconnect-banner")->bounds.right(), 300);
}

TEST(NoticeBanner, AccentTintsByTheme) {
  // The theme is set without an app or window, so it outlasts this test, which ends on light.
  ui::set_light_theme(true);
  EXPECT_EQ(kWhisperAccent.resolve(), ui::rgb(59, 91, 219));
  EXPECT_EQ(kWhisperAccent.resolve(34.0f / 255), ui::rgb(59, 91, 219).with_alpha(34.0f / 255));
  ui::set_light_theme(false);
  EXPECT_EQ(kReconnectAccent.resolve(), ui::rgb(240, 178, 50));
  ui::set_light_theme(true);
}

}  // namespace
}  // namespace marvek::desktop::view
