#pragma once

// The Desktop fixture (real client runtime recording the commands) with the widget kit and a
// drawing loop, for the tests of the modal layers.

#include "selection/desktop_fixture.hpp"
#include "ui/kit/kit.hpp"

namespace marvek::desktop::testing {

class LayerFixture : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    ui::kit::init(h_.app());
  }
  // Draws until the window asks for no more frames (at most 20).
  void settle() {
    h_.run_until_parked();
    for (int i = 0; i < 20 && window().needs_draw(); ++i) {
      w_->draw();
      h_.run_until_parked();
    }
  }
  ui::HeadlessWindow& w() { return *w_; }
};

}  // namespace marvek::desktop::testing
