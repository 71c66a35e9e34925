#pragma once

// A view of the Desktop drawn once by the real renderer on Qt's offscreen platform, for the
// picture tests that compare it with a committed one (testing/golden.hpp).

#include <QImage>
#include <functional>

#include "assets/assets.hpp"
#include "state/desktop.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui/kit/kit.hpp"
#include "view/notices/test_view.hpp"

namespace marvek::desktop::view::testing {

inline QImage desktop_snapshot(ui::Size size, const std::function<void(state::Desktop&)>& setup,
                               Build build) {
  ui_qt::OffscreenApp h(assets::asset_source());
  ui::kit::init(h.app());
  ui::Entity<state::Desktop> desktop =
      h.app().new_entity<state::Desktop>([&](ui::Context<state::Desktop>&) {
        state::Desktop d;
        setup(d);
        return d;
      });
  ui_qt::OffscreenWindow w = h.open_window<TestView>(size, [&](ui::Window&, ui::App& app) {
    return app.new_entity<TestView>([&](ui::Context<TestView>&) {
      return TestView{desktop, std::move(build), {}};
    });
  });
  for (int i = 0; i < 5; ++i) w.settle();
  return w.render(1);
}

}  // namespace marvek::desktop::view::testing
