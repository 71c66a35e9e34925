#pragma once

// The square icon button the views share: one icon centred in a rounded box that lights up under
// the pointer, announced as a button by its label, which is also its tooltip. Callers add the
// handlers (and a focus handle where the button takes keys).

#include <string>
#include <string_view>

#include "ui/ui.hpp"

namespace marvek::desktop::view {

struct IconButtonLook {
  float box = 32;
  float icon_size = 18;
  ui::ThemedColor tint;
  ui::ThemedColor hover;
};

ui::Div icon_button_box(const ui::ElementId& id, std::string_view icon_name, std::string label,
                        const IconButtonLook& look);

}  // namespace marvek::desktop::view
