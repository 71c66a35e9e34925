#pragma once

// A 200 × 100 pane at (0, 0) with the drop zone over a Desktop, recording what it delivers, and
// optionally an area drawn over it that blocks the pointer, as a modal backdrop does: shared by
// the headless and the Qt-host drop tests.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/steps/pane_steps.hpp"

namespace marvek::desktop::view::testing {

struct DropHost {
  ui::Entity<state::Desktop> desktop;
  PendingDropCell cell = std::make_shared<PendingDrop>();
  std::shared_ptr<std::vector<std::vector<std::filesystem::path>>> delivered =
      std::make_shared<std::vector<std::vector<std::filesystem::path>>>();
  std::optional<ui::Bounds> cover = std::nullopt;
  ui::AnyElement render(ui::Window&, ui::Context<DropHost>&) {
    auto record = [delivered = delivered](state::Desktop&, std::vector<std::filesystem::path> paths,
                                          ui::Context<state::Desktop>&) {
      delivered->push_back(std::move(paths));
    };
    return ui::div("window")
        .size_full()
        .child(ui::div("pane")
                   .relative()
                   .w(ui::px(200))
                   .h(ui::px(100))
                   .child(pane_drop_zone(cell, desktop.downgrade(), record)))
        .when(cover.has_value(), [&](ui::Div& d) {
          std::move(d).child(ui::div("cover")
                                 .absolute()
                                 .left(ui::px(cover->origin.x))
                                 .top(ui::px(cover->origin.y))
                                 .w(ui::px(cover->size.width))
                                 .h(ui::px(cover->size.height))
                                 .block_mouse());
        });
  }
};

}  // namespace marvek::desktop::view::testing
