#pragma once

// The headless app's platform wrapped in the desktop's portal-backed one, as the program wraps
// Qt's, so the pickers go to the (fake) FileChooser on the private bus.

#include <memory>

#include "base/runtime.hpp"
#include "portal/portal_platform.hpp"
#include "ui/headless.hpp"

namespace marvek::bus::test {

// `runtime` must outlive the app's use of the platform.
inline void use_portal_platform(ui::HeadlessApp& h, runtime::Runtime& runtime) {
  struct Held {
    Held(std::shared_ptr<ui::Platform> toolkit, runtime::Runtime& r)
        : inner(std::move(toolkit)), portal(*inner, r) {}
    std::shared_ptr<ui::Platform> inner;
    desktop::portal::PortalPlatform portal;
  };
  h.app().wrap_platform([&runtime](std::shared_ptr<ui::Platform> current) {
    auto held = std::make_shared<Held>(std::move(current), runtime);
    return std::shared_ptr<ui::Platform>(held, &held->portal);
  });
}

}  // namespace marvek::bus::test
