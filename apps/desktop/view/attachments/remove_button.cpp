/*
 * Builds the composer's remove button as a styled square with an icon, its label serving both
 * screen readers and the tooltip, and leaves the wiring of the action to three_way.
 */
#include "view/attachments/remove_button.hpp"

#include <utility>

namespace marvek::desktop::view {
namespace {

using namespace ui;

const ThemedColor kMuted{rgba_u32(0x475066FF), rgba_u32(0x9AA4B7FF)};
const ThemedColor kHover{rgba_u32(0xD3D9E2FF), rgba_u32(0x2C3443FF)};

}  // namespace

AnyElement composer_remove_button(const ElementId& id, std::string label, Window& window,
                                  const WeakEntity<state::Desktop>& weak, ButtonAction action) {
  Div button = div(id)
                   .w(px(32))
                   .h(px(32))
                   .flex_shrink_0()
                   .flex()
                   .items_center()
                   .justify_center()
                   .rounded(px(6))
                   .cursor_pointer()
                   .text_color(kMuted)
                   .hover([](StyleRefiner& s) { s.bg(kHover.resolve()); })
                   .role(Role::Button)
                   .aria_label(label)
                   .tooltip([label](Window&, App&) -> AnyElement {
                     // The tooltip is built later, when it is needed, so the closure holds its own
                     // copy of the label; a reference to the parameter would dangle by then.
                     return div().padding_x(px(6)).padding_y(px(2)).child(label);
                   })
                   .child(icon("window-close").size(px(18)).tint(kMuted));
  // Comes last because the finished element is moved into the call, as is the action; neither may
  // be used afterwards.
  return three_way(std::move(button), id, window, weak, std::move(action));
}

}  // namespace marvek::desktop::view
