#pragma once

// A window that draws what a test builds from a Desktop entity: message rows, blocks or the
// viewer layers, with the Desktop's handle for their handlers.

#include <functional>
#include <utility>

#include "state/desktop.hpp"
#include "ui/headless.hpp"
#include "ui/kit/kit.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view::testing {

using Build = std::function<ui::AnyElement(const state::Desktop&, ui::Window&, ui::App&,
                                           const ui::WeakEntity<state::Desktop>&)>;

struct Host {
  ui::Entity<state::Desktop> desktop;
  Build build;
  ui::Subscription watch;
  ui::AnyElement render(ui::Window& window, ui::Context<Host>& cx) {
    return ui::div("host").size_full().flex().flex_col().child(
        build(desktop.read(cx.app()), window, cx.app(), desktop.downgrade()));
  }
};

class MessageHost {
 public:
  explicit MessageHost(Build build, ui::Size size = {800, 800},
                       std::function<void(state::Desktop&)> setup = {}) {
    ui::kit::init(h_.app());
    w_.emplace(h_.open_window<Host>(size, [&](ui::Window&, ui::App& app) {
      desktop_ = app.new_entity<state::Desktop>([&](ui::Context<state::Desktop>& cx) {
        state::Desktop d;
        d.timeline_focus = cx.focus_handle();
        if (setup) setup(d);
        return d;
      });
      host_ = app.new_entity<Host>([&](ui::Context<Host>& cx) {
        Host host{desktop_, std::move(build), {}};
        host.watch = cx.observe(desktop_, [](Host&, const ui::Entity<state::Desktop>&,
                                             ui::Context<Host>& c) { c.notify(); });
        return host;
      });
      return host_;
    }));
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
      cx.notify();
    });
    settle();
  }
  // Changes the Desktop without drawing, so that input still reaches the last frame's elements.
  template <class F>
  void change(F&& f) {
    desktop_.update(h_.app(), [&](state::Desktop& d, ui::Context<state::Desktop>&) { f(d); });
  }
  void settle() {
    h_.run_until_parked();
    for (int i = 0; i < 10 && window().needs_draw(); ++i) {
      w_->draw();
      h_.run_until_parked();
    }
  }
  // Draws frames until none is asked for; the number drawn.
  int frames() {
    int n = 0;
    h_.run_until_parked();
    while (window().needs_draw() && n < 10) {
      w_->draw();
      h_.run_until_parked();
      ++n;
    }
    return n;
  }

 private:
  ui::HeadlessApp h_;
  std::optional<ui::HeadlessWindow> w_;
  ui::Entity<state::Desktop> desktop_;
  ui::Entity<Host> host_;
};

}  // namespace marvek::desktop::view::testing
