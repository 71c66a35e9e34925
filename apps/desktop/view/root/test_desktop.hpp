/*
 * Runs a Desktop in a headless window for tests. The constructor builds the app, the window and
 * the Desktop, and draws until things are quiet; a test then changes state through update, draws
 * with settle, and looks at the last frame or at the calls list. The hooks write a short text into
 * that list in the order they are called, so a test can compare whole sequences.
 */
#pragma once

// A Desktop for the root view's tests: no client runtime, a composer, the window controls and
// the hooks recorded, settings saved into a temporary profile.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/desktop.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"
#include "ui/kit/kit.hpp"
#include "ui/kit/text/text_field.hpp"

namespace marvek::desktop::view::testing {

// client_side and can_minimize are copied into the controls once, at construction. maximized and
// tiling are read through hooks at each call, so changing them later in decor_ takes effect at the
// next draw.
struct Decor {
  bool client_side = true;
  bool maximized = false;
  Tiling tiling;
  bool can_minimize = true;
};

// The hooks keep a pointer to this object, so it has to stay at one address while the app can call
// them.
class TestDesktop {
 public:
  explicit TestDesktop(ui::Size size = {1280, 820}, Decor decor = {},
                       std::function<void(state::Desktop&)> setup = {})
      : decor_(decor) {
    // Filled here and not in the initialiser list: profile_ is declared before root_, so the
    // directory does not exist yet when profile_ is constructed.
    profile_ = session::layout::profile_paths(session::layout::profile_dir_layout(root_.path()));
    std::filesystem::create_directories(profile_.dirs.config);
    ui::kit::init(h_.app());
    w_.emplace(h_.open_window<state::Desktop>(size, [&](ui::Window& window, ui::App& app) {
      // The entity is kept as well as handed to the window, because read and update reach the
      // Desktop through it.
      desktop_ = app.new_entity<state::Desktop>([&](ui::Context<state::Desktop>& cx) {
        state::Desktop d;
        d.profile = profile_;
        d.controls = controls();
        d.calls = recording_calls();
        d.composer = app.new_entity<ui::kit::TextField>([](ui::Context<ui::kit::TextField>& f) {
          ui::kit::TextFieldOptions options;
          options.id = "composer";
          options.multi_line = true;
          return ui::kit::TextField(f, std::move(options));
        });
        d.root_focus = cx.focus_handle();
        d.timeline_focus = cx.focus_handle();
        d.timeline_focus.tab_stop(true);  // as the program's Desktop makes it
        window.focus(d.root_focus);
        // Runs last, so it can replace any of the defaults above. The entity and the window are
        // not stored yet at this point, so setup must work on its argument and not call read() or
        // window().
        if (setup) setup(d);
        return d;
      });
      return desktop_;
    }));
    // The first frames are drawn before the constructor returns, so a test can look up elements at
    // once.
    settle();
  }

  ui::HeadlessApp& h() { return h_; }
  ui::HeadlessWindow& w() { return *w_; }
  ui::Window& window() { return w_->window(); }
  const state::Desktop& read() { return desktop_.read(h_.app()); }
  template <class F>
  void update(F&& f) {
    desktop_.update(h_.app(), [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      f(d, cx);
      // Marks the Desktop as changed after each update. Nothing is drawn here; call settle()
      // before looking at elements.
      cx.notify();
    });
  }
  // Draws until the window asks for no more frames (at most 20); the number drawn.
  int settle() {
    int drawn = 0;
    // Pending tasks run before the first check, as they may be what makes a draw necessary, and
    // again after each draw for the work that the draw started. A result of 20 can mean that the
    // window never came to rest.
    h_.run_until_parked();
    while (window().needs_draw() && drawn < 20) {
      w_->draw();
      h_.run_until_parked();
      ++drawn;
    }
    return drawn;
  }
  std::string composer_text() { return read().composer.read(h_.app()).text(); }
  void set_composer(std::string_view text) {
    read().composer.update(
        h_.app(),
        [&](ui::kit::TextField& f, ui::Context<ui::kit::TextField>& c) { f.set_text(text, c); });
  }
  bool composer_focused() {
    return read().composer.read(h_.app()).focus_handle().is_focused(window());
  }
  // The last frame's element with this name and number (none: an unnumbered one), as assistive
  // technology sees it; null when none was drawn.
  const ui::InspectedElement* inspected_element(
      std::string_view name, std::optional<std::uint64_t> number = std::nullopt) {
    // The result points into the last frame's list, so do not keep it across a draw.
    for (const ui::InspectedElement& e : window().inspected()) {
      if (e.id.name() == name && e.id.number() == number) return &e;
    }
    return nullptr;
  }
  // The last frame's element that holds the keyboard focus; null when none does.
  const ui::InspectedElement* focused_element() {
    for (const ui::InspectedElement& e : window().inspected()) {
      // A focus of 0 marks an element that has none of its own, so it is ruled out before the
      // comparison.
      if (e.focus != 0 && window().focused() == e.focus) return &e;
    }
    return nullptr;
  }

  std::vector<std::string> calls;
  Decor decor_;
  session::layout::Profile profile_;

 private:
  state::WindowControls controls() {
    state::WindowControls c;
    c.client_side = decor_.client_side;
    c.maximized = [this] { return decor_.maximized; };
    c.tiling = [this] { return decor_.tiling; };
    c.can_minimize = decor_.can_minimize;
    c.start_move = [this] { calls.push_back("move"); };
    c.toggle_maximize = [this] { calls.push_back("maximize"); };
    c.close = [this] { calls.push_back("close"); };
    c.minimize = [this] { calls.push_back("minimize"); };
    return c;
  }
  state::DesktopCalls recording_calls() {
    state::DesktopCalls c;
    c.start_install = [this](state::Desktop&, ui::Context<state::Desktop>&) {
      calls.push_back("install");
    };
    c.restart_program = [this](state::Desktop&, ui::Context<state::Desktop>&) {
      calls.push_back("restart");
    };
    c.open_server_dialog = [this](state::Desktop& d, std::size_t row, ui::Window&,
                                  ui::Context<state::Desktop>&) {
      calls.push_back("server dialog " + std::to_string(row));
      // Unlike the other hooks, this one also changes the state, so that the dialog's layer is
      // open after the call.
      d.root_view.layers.server_dialog = ServerDialogState{row, {}};
    };
    c.open_search = [this](state::Desktop&, std::uint8_t scope, ui::Window&,
                           ui::Context<state::Desktop>&) {
      calls.push_back("search " + std::to_string(scope));
    };
    c.set_composer_rows = [this](state::Desktop&, std::uint64_t rows,
                                 ui::Context<state::Desktop>&) {
      calls.push_back("rows " + std::to_string(rows));
    };
    return c;
  }

  // Members are destroyed from the bottom up: the entity handle, the window and the app go before
  // the directory, and calls, declared further up, outlives the hooks that write to it.
  marvek::testing::TempDir root_;
  ui::HeadlessApp h_;
  std::optional<ui::HeadlessWindow> w_;
  ui::Entity<state::Desktop> desktop_;
};

// A connected server with channel conversations 0 and 1.
inline client::client::ServerEntry server(std::string id) {
  client::client::ServerEntry s;
  s.id = id;
  s.name = std::move(id);
  for (std::int32_t c = 0; c < 2; ++c) {
    client::client::ConversationRecord r;
    // Ids equal list positions here, so 0 and 1 can be used for either.
    r.id = c;
    r.title = c == 0 ? "Lobby" : "Games";
    s.conversations.push_back(std::move(r));
  }
  return s;
}

}  // namespace marvek::desktop::view::testing
