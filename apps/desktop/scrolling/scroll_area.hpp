#pragma once

// The shared scrolling containers: a vertical scroll area on a scroll handle that takes the
// reveal requests of the elements inside it, a scroll column that keeps its handle per element
// id with its own scrollbar, and the tinted notice banner of the conversation body.

#include <cstddef>
#include <optional>
#include <string_view>

#include "ui/color.hpp"
#include "ui/div.hpp"
#include "ui/element.hpp"
#include "ui/scroll.hpp"
#include "ui/window.hpp"
#include "view/elements/banner.hpp"

namespace marvek::desktop::scrolling {

// A request set aside by the area, given back to the window when nothing inside it asked, and
// what shows of a rectangle that an area inside this one brought into its own view.
struct RevealCell {
  std::optional<ui::Bounds> held;
  std::optional<ui::Bounds> from_inside;
  std::size_t depth = 0;
};

// The two steps of an autoscroll: an element that must stay visible makes `bounds` the window's
// pending request (a later request replaces an earlier one); a scroll container moves the
// pending request (or nothing) into its reveal cell, leaving the window with none.
void request_autoscroll(ui::Bounds bounds, ui::Window& window);
void take_autoscroll(ui::Window& window, RevealCell& cell);

// The two steps by which a scrolling container built elsewhere honours the reveal requests
// posted inside it, as `scroll_area` does: `first` goes in before its content (after any child
// laid out ahead of it, it may also be a child of that child), `last` after all of it.
struct RevealSteps {
  ui::AnyElement first;
  ui::AnyElement last;
};
RevealSteps reveal_steps(const ui::ScrollHandle& handle);

// The room a scrolling container keeps at its right for the scrollbar drawn over it.
inline constexpr float kScrollbarRoom = 12;

// The container with `content`. A reveal request that an element inside posts while the area
// is laid out is taken here and scrolled into view by the least movement, and what then shows
// of it is revealed by the enclosing areas in turn; a request that was pending before is left
// for an enclosing area.
ui::Div scroll_area(std::string_view id, std::string_view label, const ui::ScrollHandle& handle,
                    ui::AnyElement content);

// The scroll area with its scrollbar ("{id}-scrollbar"), at most `max_height` px tall; its
// handle lives in the window's per-element state under (id, 0). A `focus` is tracked by the area
// itself, the element that bears the id and the label.
ui::Div scroll_column(std::string_view id, std::string_view label, float max_height,
                      ui::Window& window, ui::AnyElement content,
                      const ui::FocusHandle* focus = nullptr);

// The scrollbar of an area that builds its own scrolling container: a holder that takes no room,
// with the bar drawn along the right edge of the handle's viewport (8 px, a 4 px thumb) on
// `track`. Add it after the scrolling element, which lays the handle out first.
ui::Div scrollbar(std::string_view id, const ui::ScrollHandle& handle, ui::ThemedColor track);

// The tinted banner: icon, content and, when given, a trailing element.
inline ui::AnyElement notice_banner(std::string_view id, view::AccentPair accent,
                                    std::string_view icon, ui::AnyElement content,
                                    ui::AnyElement trailing = {}) {
  return view::banner_frame(id, accent, icon, std::move(content), std::move(trailing));
}

}  // namespace marvek::desktop::scrolling
