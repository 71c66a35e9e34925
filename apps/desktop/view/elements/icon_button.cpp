/*
 * Builds the button's box, icon and accessible name from the given look, then attaches the
 * tooltip.
 */
#include "view/elements/icon_button.hpp"

#include <utility>

#include "view/steps/tooltips.hpp"

namespace marvek::desktop::view {

using namespace ui;

Div icon_button_box(const ElementId& id, std::string_view icon_name, std::string label,
                    const IconButtonLook& look) {
  // The hover colour is captured by value because the callback runs later, when `look` may no
  // longer exist.
  Div button = div(id)
                   .w(px(look.box))
                   .h(px(look.box))
                   .flex_shrink_0()
                   .flex()
                   .items_center()
                   .justify_center()
                   .rounded(px(6))
                   .cursor_pointer()
                   .hover([hover = look.hover](StyleRefiner& s) { s.bg(hover.resolve()); })
                   .role(Role::Button)
                   .aria_label(label)
                   .child(icon(icon_name).size(px(look.icon_size)).tint(look.tint));
  // The label is moved only here, after aria_label has used it.
  return std::move(button).tooltip(tooltips::text_tip(std::move(label)));
}

}  // namespace marvek::desktop::view
