// A view written the way the desktop's views are: a function of an entity's state to elements
// with ids, styles and listeners. It is built, queried by id and driven with no display.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ui/headless.hpp"
#include "ui/ui.hpp"

namespace marvek::ui {
namespace {

struct Welcome {
  std::optional<std::string> status_message;
  int dialogs_opened = 0;
  FocusHandle add_server_focus;

  void open_server_dialog(Context<Welcome>& cx) {
    ++dialogs_opened;
    cx.notify();
  }

  AnyElement render(Window&, Context<Welcome>& cx) {
    const Hsla accent = themed(rgb(59, 91, 219), rgb(91, 124, 250)).resolve();
    return div()
        .id("welcome")
        .flex()
        .flex_col()
        .items_center()
        .justify_center()
        .gap(rem(1))
        .size_full()
        .child(div()
                   .id("welcome-heading")
                   .text_size(rem(1.5))
                   .font_weight(700)
                   .child("Welcome to Marvek"))
        .child(div().id("welcome-text").child("Add a Mumble server to start talking."))
        .when(status_message.has_value(),
              [&](Div& d) {
                d.child(div()
                            .id("welcome-error")
                            .flex()
                            .w_full()
                            .max_w(px(560))
                            .padding_y(rem(0.5))
                            .padding_x(rem(0.75))
                            .gap(rem(0.5))
                            .child(icon("alert").size(px(16)))
                            .child(div()
                                       .id("welcome-error-text")
                                       .flex_1()
                                       .min_w(px(0))
                                       .child(*status_message)));
              })
        .child(div()
                   .id("welcome-add-server")
                   .role(Role::Button)
                   .aria_label("Add a server")
                   .padding_y(px(6))
                   .padding_x(rem(0.75))
                   .rounded(px(6))
                   .cursor_pointer()
                   .bg(accent)
                   .track_focus(add_server_focus)
                   .on_click(
                       cx.listener([](Welcome& self, const ClickEvent&, Window&,
                                      Context<Welcome>& inner) { self.open_server_dialog(inner); }))
                   .on_key_down(cx.listener([](Welcome& self, const KeyDownEvent& e, Window& w,
                                               Context<Welcome>& inner) {
                     if (e.keystroke.key == "enter" || e.keystroke.key == "space") {
                       self.open_server_dialog(inner);
                       w.stop_propagation();
                     }
                   }))
                   .child(div()
                              .id("button-label")
                              .text_size(rem(0.875))
                              .font_weight(500)
                              .text_color(white())
                              .child("Add a server")));
  }
};

TEST(SampleView, IsQueriedAndDrivenByElementId) {
  HeadlessApp h;
  Entity<Welcome> welcome;
  HeadlessWindow w = h.open_window<Welcome>({800, 600}, [&](Window&, App& app) {
    welcome = app.new_entity<Welcome>([&](Context<Welcome>& cx) {
      return Welcome{std::nullopt, 0, cx.focus_handle()};
    });
    return welcome;
  });

  const auto heading = w.find("welcome-heading");
  ASSERT_TRUE(heading.has_value());
  EXPECT_EQ(heading->text, "Welcome to Marvek");
  // 17 glyphs of half a 24 px em, centred in the 800 px window.
  EXPECT_EQ(heading->bounds.size, (Size{204, 30}));
  EXPECT_EQ(heading->bounds.origin.x, (800 - 204) / 2.0f);
  const auto button = w.find("welcome-add-server");
  ASSERT_TRUE(button.has_value());
  EXPECT_EQ(button->role, Role::Button);
  EXPECT_EQ(button->label, "Add a server");
  EXPECT_EQ(button->text, "Add a server");
  EXPECT_FALSE(w.find("welcome-error").has_value());

  ASSERT_TRUE(w.click("welcome-add-server"));
  EXPECT_EQ(welcome.read(h.app()).dialogs_opened, 1);
  // The click focused the button; Enter and Space act, other keys pass.
  EXPECT_TRUE(w.key_down("enter"));
  EXPECT_TRUE(w.key_down("space"));
  EXPECT_FALSE(w.key_down("a"));
  EXPECT_EQ(welcome.read(h.app()).dialogs_opened, 3);

  // A status message appears as an error box between the text and the button, and wraps.
  welcome.update(h.app(), [](Welcome& s, Context<Welcome>& cx) {
    s.status_message =
        "Could not connect: the connection was refused by the remote host after a long wait";
    cx.notify();
  });
  const auto error = w.find("welcome-error");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->bounds.size.width, 560);
  EXPECT_GT(w.find("welcome-error-text")->bounds.size.height, 20);
  EXPECT_LT(w.find("welcome-text")->bounds.bottom(), error->bounds.top());
  EXPECT_LT(error->bounds.bottom(), w.find("welcome-add-server")->bounds.top());
}

}  // namespace
}  // namespace marvek::ui
