/*
 * Keeps the whole form's state in one struct: make() creates the text fields and focus handles,
 * and render() builds an element tree from the present state. Handlers change the struct and call
 * notify() so that a new render shows the change. Activating "Add server" reads the name field,
 * rewrites the status line and hands the same text to the report callback; "Cancel" has an empty
 * handler and changes nothing.
 */
#pragma once

// A sample form for the accessibility tests: a heading, a server name field, a masked password
// field, a checkbox, a slider, an "Add server" button that reports what it added in the status
// line, and a second button. The in-process bridge tests and the AT-SPI process test show this
// same form.

#include <functional>
#include <string>

#include "ui/kit/kit.hpp"
#include "ui/kit/text/text_field.hpp"
#include "ui/ui.hpp"

namespace marvek::ui_qt::testing {

inline constexpr ui::Size kFormSize{480, 360};

struct AccessibleForm {
  ui::Entity<ui::kit::TextField> name;
  ui::Entity<ui::kit::TextField> password;
  // Held by the form, not made in render(), so a button keeps the same handle from one render to
  // the next.
  ui::FocusHandle add_focus;
  ui::FocusHandle cancel_focus;
  std::string status = "Nothing added";
  int added = 0;
  bool remember = true;
  // May stay empty: the add handler tests it first, because calling an empty std::function throws.
  std::function<void(const std::string&)> report;

  // Build forms through here: a default-constructed one has neither its fields nor its tab stops
  // set up, and render() uses both.
  static ui::Entity<AccessibleForm> make(ui::App& app) {
    return app.new_entity<AccessibleForm>([&](ui::Context<AccessibleForm>& cx) {
      AccessibleForm f;
      f.name = app.new_entity<ui::kit::TextField>([](ui::Context<ui::kit::TextField>& fcx) {
        return ui::kit::TextField(
            fcx, {.id = "server-name", .placeholder = "example.org", .label = "Server name"});
      });
      f.password = app.new_entity<ui::kit::TextField>([](ui::Context<ui::kit::TextField>& fcx) {
        return ui::kit::TextField(fcx,
                                  {.id = "server-password", .label = "Password", .masked = true});
      });
      f.add_focus = cx.focus_handle().tab_stop(true);
      f.cancel_focus = cx.focus_handle().tab_stop(true);
      return f;
    });
  }

  ui::AnyElement render(ui::Window&, ui::Context<AccessibleForm>& cx) {
    using namespace ui;
    // `act` is `auto` because each lambda passed in has its own type.
    auto button = [&](const char* id, const char* label, const FocusHandle& focus, auto act) {
      return div(ElementId::named(id))
          .role(Role::Button)
          .track_focus(focus)
          .padding_x(px(12))
          .padding_y(px(6))
          .rounded(px(4))
          .bg(rgb(51, 132, 255))
          .text_color(white())
          .on_activate(cx.listener(act))
          .child(AnyElement(std::string_view(label)));
    };
    return div("form")
        .size_full()
        .flex()
        .flex_col()
        .gap(px(8))
        .padding(px(16))
        .bg(white())
        .text_color(black())
        .child(div("form-heading").role(Role::Heading).child("Add a server"))
        .child(view(name))
        .child(view(password))
        .child(div("remember")
                   .role(Role::CheckBox)
                   .aria_checked(remember)
                   .on_click(cx.listener(
                       [](AccessibleForm& f, const ClickEvent&, Context<AccessibleForm>& c) {
                         // aria_checked is read from this in render(), so the flip needs the
                         // notify() below to show.
                         f.remember = !f.remember;
                         c.notify();
                       }))
                   .child("Remember the password"))
        .child(div("volume")
                   .role(Role::Slider)
                   .aria_label("Volume")
                   .aria_value({40, 0, 100, 1})
                   .h(px(8)))
        .child(div("buttons")
                   .flex()
                   .gap(px(8))
                   .child(button(
                       "add-server", "Add server", add_focus,
                       [](AccessibleForm& f, const ActivateEvent&, Context<AccessibleForm>& c) {
                         ++f.added;
                         // Read at activation, so it is what the field holds then: "example.org"
                         // gives "Added example.org", an empty field "Added a server".
                         const std::string n = f.name.read(c).text();
                         f.status = "Added " + (n.empty() ? std::string("a server") : n);
                         // Runs before notify(), so the callback gets the new text ahead of the
                         // redraw it causes.
                         if (f.report) f.report(f.status);
                         c.notify();
                       }))
                   .child(button(
                       "cancel", "Cancel", cancel_focus,
                       [](AccessibleForm&, const ActivateEvent&, Context<AccessibleForm>&) {})))
        .child(div("status").role(Role::Status).child(AnyElement(status)));
  }
};

}  // namespace marvek::ui_qt::testing
