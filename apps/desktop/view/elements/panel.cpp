/*
 * Each function adds fixed styling to a div the caller has begun and moves it back, ready for more
 * calls. Corner radius, fill and border colour are the caller's choice.
 */
#include "view/elements/panel.hpp"

#include <utility>

namespace marvek::desktop::view {

ui::Div floating_panel(ui::Div panel, float radius, const ui::ThemedColor& fill,
                       const ui::ThemedColor& border) {
  using namespace ui;
  return std::move(panel)
      .flex()
      .flex_col()
      .rounded(px(radius))
      .bg(fill)
      .border(px(1))
      .border_color(border)
      .shadow(BoxShadow{rgba(0, 0, 0, 0.1f), {0, 10}, 15, -3})
      .shadow(BoxShadow{rgba(0, 0, 0, 0.1f), {0, 4}, 6, -4});
}

// Sets no size or padding and adds no icon or field; those stay with the caller.
ui::Div search_box(ui::Div box, float radius, const ui::ThemedColor& fill,
                   const ui::ThemedColor& border) {
  using namespace ui;
  return std::move(box)
      .rounded(px(radius))
      .bg(fill)
      .border(px(1))
      .border_color(border)
      .flex()
      .flex_row()
      .items_center()
      .gap(rem(0.5f));
}

}  // namespace marvek::desktop::view
