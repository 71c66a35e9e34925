/*
 * Turns single UI events into state changes: text typed or submitted in inputs, a zoom step, a
 * closed window and a control's finished layout. The finder, message search and font handlers ask
 * for a new frame through cx.notify() themselves, while the server form and zoom handlers leave
 * that to the function they call. Nothing is kept here between calls; state lives in the
 * arguments, including the shared flag that reveal_control consumes.
 */
#include "actions/input_actions.hpp"

#include <fmt/format.h>

#include "log/logging.hpp"
#include "search/search.hpp"
#include "servers/server_dialog.hpp"
#include "zoom/zoom.hpp"

namespace marvek::desktop::handlers {

void on_query_input(state::Desktop&, std::optional<Finder>& finder, const ui::InputChanged&,
                    ui::Context<state::Desktop>& cx) {
  // Comes before the finder check, so that a change with no finder open still re-renders.
  cx.notify();
  if (!finder) return;
  finder->rows.clear();
  finder->selected.reset();
  finder->list_scroll.set_offset({});
}

void on_query_input(state::Desktop& desktop, std::optional<Finder>& finder,
                    const ui::InputSubmitted& event, ui::Context<state::Desktop>& cx) {
  open_result(desktop, finder, std::nullopt, event.shift, cx);
  cx.notify();
}

}  // namespace marvek::desktop::handlers

namespace marvek::desktop::search {

void on_search_input(state::Desktop& desktop, const ui::InputChanged&,
                     ui::Context<state::Desktop>& cx) {
  run_search(desktop, cx);
  cx.notify();
}

void on_search_input(state::Desktop& desktop, const ui::InputSubmitted&,
                     ui::Context<state::Desktop>& cx) {
  // Enter searches again for the same text, so that a failed search can be retried.
  if (desktop.search) desktop.search->last.reset();
  run_search(desktop, cx);
  cx.notify();
}

}  // namespace marvek::desktop::search

namespace marvek::desktop::state {

void on_server_form_input(Desktop& desktop, const ui::InputSubmitted&, ui::Context<Desktop>& cx) {
  save_server_dialog(desktop, cx);
}

}  // namespace marvek::desktop::state

namespace marvek::appearance {

void on_font_search_input(state::Desktop&, const ui::InputChanged&,
                          ui::Context<state::Desktop>& cx) {
  cx.notify();
}

void zoom_step(state::Desktop& desktop, float factor, ui::Window& window,
               ui::Context<state::Desktop>& cx) {
  set_zoom(desktop, factor, &window, cx);
}

}  // namespace marvek::appearance

namespace marvek::desktop::main {

void quit_when_no_windows(std::size_t open_windows, const std::function<void()>& quit) {
  // Calling an empty std::function throws, so a missing callback is skipped.
  if (open_windows == 0 && quit) quit();
}

}  // namespace marvek::desktop::main

namespace marvek::desktop::layout {

void reveal_control(const RevealRequest& control, ui::Bounds bounds, ui::Window& window) {
  if (!control.requested) return;
  // The flag is taken before focus is compared: a request made while another control has the focus
  // is spent here and cannot scroll the window at a later layout.
  const bool requested = std::exchange(*control.requested, std::uint8_t{0}) != 0;
  if (!requested || window.focused() != control.focus) return;
  log::debug("marvek::layout", "layout control requested reveal",
             {{"control", control.name},
              {"bounds", fmt::format("{}x{} at {},{}", bounds.size.width, bounds.size.height,
                                     bounds.origin.x, bounds.origin.y)}});
  // With margin 4, a 100x30 control at 10,20 asks for 108x38 at 6,16: the origin moves by one
  // margin and the size grows by two.
  const float m = control.margin;
  window.set_focus_reveal({{bounds.origin.x - m, bounds.origin.y - m},
                           {bounds.size.width + 2 * m, bounds.size.height + 2 * m}});
}

}  // namespace marvek::desktop::layout
