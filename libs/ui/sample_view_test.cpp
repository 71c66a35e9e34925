// A view written the way the desktop's views are: a function of an entity's state to elements
// with ids, styles and listeners. It is built, queried by id and driven with no display.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "ui/headless.hpp"
#include "ui/text/text_input.hpp"
#include "ui/ui.hpp"

namespace marvek::ui {
namespace {

// State and view live in one entity: render() derives the elements from these fields, so a test
// can set a field, call notify() and look for the result by element id.
struct Welcome {
  std::optional<std::string> status_message;
  int dialogs_opened = 0;
  FocusHandle add_server_focus;

  // Counts instead of opening anything, so the test can tell how many activations reached the
  // entity through the listener.
  void open_server_dialog(Context<Welcome>& cx) {
    ++dialogs_opened;
    cx.notify();
  }

  AnyElement render(Window&, Context<Welcome>& cx) {
    // Resolved during the build: the button holds a plain colour, and a different theme shows only
    // once render() runs again.
    const Hsla accent = themed(rgb(59, 91, 219), rgb(91, 124, 250)).resolve();
    // Child order is the order down the column: heading, text, error box if there is one, button.
    // The position checks in the test rely on it.
    return div("welcome")
        .flex()
        .flex_col()
        .items_center()
        .justify_center()
        .gap(rem(1))
        .size_full()
        .child(
            div("welcome-heading").text_size(rem(1.5)).font_weight(700).child("Welcome to Marvek"))
        .child(div("welcome-text").child("Add a Mumble server to start talking."))
        .when(
            status_message.has_value(),
            [&](Div& d) {
              // The dereference of the message relies on the condition above. The box fills the
              // window up to 560 px; min_w(px(0)) lifts the text's automatic minimum width, so
              // that it can become narrower than the message and wrap beside the icon.
              d.child(
                  div("welcome-error")
                      .flex()
                      .w_full()
                      .max_w(px(560))
                      .padding_y(rem(0.5))
                      .padding_x(rem(0.75))
                      .gap(rem(0.5))
                      .child(icon("alert").size(px(16)))
                      .child(
                          div("welcome-error-text").flex_1().min_w(px(0)).child(*status_message)));
            })
        .child(div("welcome-add-server")
                   .role(Role::Button)
                   .aria_label("Add a server")
                   .padding_y(px(6))
                   .padding_x(rem(0.75))
                   .rounded(px(6))
                   .cursor_pointer()
                   .bg(accent)
                   .track_focus(add_server_focus)
                   .on_activate(cx.listener(
                       [](Welcome& self, Context<Welcome>& c) { self.open_server_dialog(c); }))
                   .child(div("button-label")
                              .text_size(rem(0.875))
                              .font_weight(500)
                              .text_color(white())
                              .child("Add a server")));
  }
};

TEST(SampleView, IsQueriedAndDrivenByElementId) {
  HeadlessApp h;
  // Declared outside the builder, which fills it in, so that the test can read and update the same
  // entity the window shows.
  Entity<Welcome> welcome;
  HeadlessWindow w = h.open_window<Welcome>({800, 600}, [&](Window&, App& app) {
    welcome = app.new_entity<Welcome>([&](Context<Welcome>& cx) {
      return Welcome{std::nullopt, 0, cx.focus_handle()};
    });
    return welcome;
  });

  // 1.5 rem is 24 px of text, and the default line height of 1.25 makes that 30 px high.
  const auto heading = w.find("welcome-heading");
  ASSERT_TRUE(heading.has_value());
  EXPECT_EQ(heading->text, "Welcome to Marvek");
  // 17 glyphs of half a 24 px em, centred in the 800 px window.
  EXPECT_EQ(heading->bounds.size, (Size{204, 30}));
  EXPECT_EQ(heading->bounds.origin.x, (800 - 204) / 2.0f);
  const auto button = w.find("welcome-add-server");
  ASSERT_TRUE(button.has_value());
  EXPECT_EQ(button->role, Role::Button);
  // The label comes from aria_label() and the text from the child element; they are separate
  // values that happen to be equal here.
  EXPECT_EQ(button->label, "Add a server");
  EXPECT_EQ(button->text, "Add a server");
  EXPECT_FALSE(w.find("welcome-error").has_value());

  ASSERT_TRUE(w.click("welcome-add-server"));
  EXPECT_EQ(welcome.read(h.app()).dialogs_opened, 1);
  // The click focused the button; Enter and Space act, other keys pass.
  EXPECT_TRUE(w.key_down("enter"));
  EXPECT_TRUE(w.key_down("space"));
  EXPECT_FALSE(w.key_down("a"));
  // One click, then Enter and Space, make three; "a" added nothing.
  EXPECT_EQ(welcome.read(h.app()).dialogs_opened, 3);

  // A status message appears as an error box between the text and the button, and wraps.
  welcome.update(h.app(), [](Welcome& s, Context<Welcome>& cx) {
    // 82 glyphs of 8 px need 656 px. The box leaves 560 - 24 (padding) - 16 (icon) - 8 (gap) = 512
    // px, so the message takes more than one 20 px line.
    s.status_message =
        "Could not connect: the connection was refused by the remote host after a long wait";
    cx.notify();
  });
  // Looked up afresh, since the earlier results were taken before the message was set.
  const auto error = w.find("welcome-error");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->bounds.size.width, 560);
  EXPECT_GT(w.find("welcome-error-text")->bounds.size.height, 20);
  EXPECT_LT(w.find("welcome-text")->bounds.bottom(), error->bounds.top());
  EXPECT_LT(error->bounds.bottom(), w.find("welcome-add-server")->bounds.top());
}

// A button, a text input and a list, in the builder form views are written in.
struct Contacts {
  Entity<TextInput> search;
  std::vector<std::string> names{"Ada", "Alan", "Grace"};
  FocusHandle add_focus;

  AnyElement render(Window&, Context<Contacts>& cx) {
    const std::string& query = search.read(cx).text();
    // Rebuilt on every render. The match is a case-sensitive prefix, and an empty query keeps all
    // names.
    std::vector<std::string> shown;
    for (const auto& n : names) {
      if (n.starts_with(query)) shown.push_back(n);
    }
    return div("contacts")
        .flex()
        .flex_col()
        .child(view(search))
        .child(uniform_list(
                   "names", shown.size(),
                   [shown](std::size_t begin, std::size_t end, ListItems& items, Window&, App&) {
                     // Builds just the rows asked for, begin included and end not. The lambda
                     // holds its own copy of the filtered names, so it does not depend on
                     // render()'s local vector. Row ids count filtered rows: under "A", row 1 is
                     // Alan.
                     for (std::size_t i = begin; i < end; ++i)
                       items.push(div(ElementId("name", i)).h(px(20)).child(shown[i]));
                   })
                   .h(px(100)))
        .child(div("add")
                   .role(Role::Button)
                   .track_focus(add_focus)
                   .child("Add")
                   .on_activate(cx.listener([](Contacts& self, Context<Contacts>& c) {
                     // The size is read before the push, so three names give "New 3" and the next
                     // activation "New 4".
                     self.names.push_back("New " + std::to_string(self.names.size()));
                     c.notify();
                   })));
  }
};

TEST(SampleView, AButtonATextInputAndAList) {
  HeadlessApp h;
  input::add_default_bindings(h.app().keymap());
  Entity<Contacts> contacts;
  HeadlessWindow w = h.open_window<Contacts>({300, 200}, [&](Window&, App& app) {
    contacts = app.new_entity<Contacts>([&](Context<Contacts>& cx) {
      // The input is an entity of its own, made first because both the observer and the Contacts
      // value need it.
      auto search = app.new_entity<TextInput>([](Context<TextInput>& icx) {
        return TextInput(icx, {.id = "search", .placeholder = "Search"});
      });
      // Typing changes the input's entity, not this one. Passing its notification on is what has
      // the list filtered again.
      cx.observe(search, [](Contacts&, Entity<TextInput>, Context<Contacts>& c) {
          c.notify();
        }).detach();
      return Contacts{search, {"Ada", "Alan", "Grace"}, cx.focus_handle()};
    });
    return contacts;
  });
  EXPECT_EQ(w.find_all("name").size(), 3u);
  // Focuses the input, so that the typed text goes there.
  ASSERT_TRUE(w.click("search"));
  w.type("A");
  EXPECT_EQ(w.text("name", 1), "Alan");
  EXPECT_EQ(w.find_all("name").size(), 2u);
  ASSERT_TRUE(w.click("add"));  // a click, then Space on the focused button
  EXPECT_TRUE(w.key_down("space"));
  // Counts the stored names, 3 + 2, not the rows: "New 3" and "New 4" do not start with "A".
  EXPECT_EQ(contacts.read(h.app()).names.size(), 5u);
}

TEST(SampleViewDeathTest, MisuseFailsWhereTheElementIsBuilt) {
  // This style runs the test program anew for each death statement, instead of carrying on in a
  // forked copy of the process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Adding a builder needs it as an rvalue: a named one is added with std::move, once.
  static_assert(!std::is_copy_constructible_v<Div>);
  static_assert(!std::is_convertible_v<Div&, AnyElement>);
  static_assert(std::is_convertible_v<Div&&, AnyElement>);
  // No window is building a frame here, so the test provides the arena that builders allocate
  // from.
  FrameArena arena;
  ArenaScope scope(arena);
  EXPECT_DEATH(div().on_click([](const ClickEvent&, Window&, App&) {}),
               "click listeners needs an id");
  // std::move is only a cast, so the second use of the item compiles; the check that stops it
  // happens at run time, in the second child() call.
  EXPECT_DEATH(
      {
        Div item = div("item");
        [[maybe_unused]] AnyElement a = div("a").child(std::move(item));
        [[maybe_unused]] AnyElement b = div("b").child(std::move(item));
      },
      "used after it was added");
}

}  // namespace
}  // namespace marvek::ui
