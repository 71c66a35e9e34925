/*
 * Puts a caller-supplied view in a headless window over a Desktop entity, and lets a test change
 * the state and look at the result. The Desktop, the text field used as its composer and the
 * window all live in one headless app. A change made through update() notifies the Desktop, the
 * observer then notifies the test view, and settle() runs pending work and draws, so lookups made
 * afterwards see the new state.
 */
#pragma once

// A window for the stack's and the header's tests: a Desktop entity on a temporary profile,
// drawn by a test view through `build`, redrawn whenever the Desktop notifies.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "state/desktop.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"
#include "ui/kit/kit.hpp"
#include "ui/kit/text/text_field.hpp"
#include "view/notices/buttons.hpp"

namespace marvek::desktop::view::testing {

using Build = std::function<ui::AnyElement(const state::Desktop&, ui::Window&, ui::App&,
                                           const ui::WeakEntity<state::Desktop>&)>;

// Calls build only when the Desktop has at least one server, so a build function may use
// servers[0] unchecked; with none, a "no-server" placeholder is drawn instead.
struct TestView {
  ui::Entity<state::Desktop> desktop;
  Build build;
  // Holds the observation of the Desktop. ViewHarness fills it in; desktop_snapshot leaves it
  // empty and draws one fixed state.
  ui::Subscription redraw;
  ui::AnyElement render(ui::Window& window, ui::Context<TestView>& cx) {
    return ui::div("page")
        .w_full()
        .on_key_down([](const ui::KeyDownEvent& e, ui::Window&, ui::App& app) {
          app.global_or_default<std::vector<std::string>>().push_back(e.keystroke.key);
        })
        .child(desktop.read(cx.app()).client.servers.empty()
                   ? ui::AnyElement(ui::div("no-server"))
                   : build(desktop.read(cx.app()), window, cx.app(), desktop.downgrade()));
  }
};

class ViewHarness {
 public:
  explicit ViewHarness(Build build, ui::Size size = {900, 700}) {
    profile_ = session::layout::profile_paths(session::layout::profile_dir_layout(root_.path()));
    std::filesystem::create_directories(profile_.dirs.config);
    std::filesystem::create_directories(profile_.policy_dir);
    ui::kit::init(h_.app());
    desktop_ = h_.app().new_entity<state::Desktop>([&](ui::Context<state::Desktop>&) {
      state::Desktop d;
      d.profile = profile_;
      return d;
    });
    auto composer = h_.app().new_entity<ui::kit::TextField>([](ui::Context<ui::kit::TextField>& f) {
      ui::kit::TextFieldOptions options;
      options.id = "composer";
      return ui::kit::TextField(f, std::move(options));
    });
    desktop_.update(
        h_.app(), [&](state::Desktop& d, ui::Context<state::Desktop>&) { d.composer = composer; });
    w_.emplace(h_.open_window<TestView>(size, [&](ui::Window&, ui::App& app) {
      return app.new_entity<TestView>([&](ui::Context<TestView>& cx) {
        TestView v{desktop_, std::move(build), {}};
        v.redraw =
            cx.observe(desktop_, [](TestView&, auto, ui::Context<TestView>& c) { c.notify(); });
        return v;
      });
    }));
    settle();
  }

  ui::HeadlessWindow& w() { return *w_; }
  ui::Window& window() { return w_->window(); }
  const state::Desktop& read() { return desktop_.read(h_.app()); }
  template <class F>
  void update(F&& f) {
    desktop_.update(h_.app(), [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      f(d, cx);
      cx.notify();
    });
    settle();
  }
  void settle() {
    h_.run_until_parked();
    // Stops after ten draws, so a view that asks for another frame each time, as a running
    // animation may, can't hang the test.
    for (int i = 0; i < 10 && window().needs_draw(); ++i) {
      w_->draw();
      h_.run_until_parked();
    }
  }
  // Focuses the element drawn with this name; false when it tracks no focus.
  bool focus(std::string_view name) {
    for (const ui::InspectedElement& e : window().inspected()) {
      // A match with focus 0 is passed over and the search goes on, so a later element of the same
      // name can still take the focus.
      if (e.id.name() == name && e.focus != 0) return window().focus_id(e.focus);
    }
    return false;
  }
  // Keys that reached the page around the view.
  std::vector<std::string> page_keys() {
    return h_.app().global_or_default<std::vector<std::string>>();
  }
  // The assistive-technology activation of the focused element.
  void activate_focused() {
    (void)window().dispatch_action(ActivateFocusable{});
    settle();
  }
  bool shown(std::string_view id) { return w_->find(id).has_value(); }

  ui::HeadlessApp& h() { return h_; }
  session::layout::Profile profile_;

 private:
  // Members are destroyed in reverse order: the window, then the Desktop handle, then the app, and
  // only after them the temporary directory that the profile paths point into.
  marvek::testing::TempDir root_;
  ui::HeadlessApp h_;
  ui::Entity<state::Desktop> desktop_;
  std::optional<ui::HeadlessWindow> w_;
};

}  // namespace marvek::desktop::view::testing
