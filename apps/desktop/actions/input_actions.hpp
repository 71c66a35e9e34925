#pragma once

// Small handlers registered on text inputs, buttons, the application's windows and focusable
// controls: the finder's and the server form's inputs, the font search, the zoom step buttons,
// the closing of a window and the reveal of a focused control after its layout. Events a
// handler does not take are ignored without a new frame.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "handlers/finder_search.hpp"
#include "state/desktop.hpp"
#include "ui/text/text_input.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::handlers {

// A change drops the cached matches and puts the selection and the list's scroll back to the
// start; Enter opens the selected entry, Shift also joining. Both re-render.
void on_query_input(state::Desktop& desktop, std::optional<Finder>& finder,
                    const ui::InputChanged& event, ui::Context<state::Desktop>& cx);
void on_query_input(state::Desktop& desktop, std::optional<Finder>& finder,
                    const ui::InputSubmitted& event, ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::handlers

namespace marvek::desktop::search {

// Enter and every change of the message-search input run the search for the current query
// (which itself skips a query already run); both re-render.
void on_search_input(state::Desktop& desktop, const ui::InputChanged& event,
                     ui::Context<state::Desktop>& cx);
void on_search_input(state::Desktop& desktop, const ui::InputSubmitted& event,
                     ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::search

namespace marvek::desktop::state {

// Enter in any input of the server form saves it, as its save button does.
void on_server_form_input(Desktop& desktop, const ui::InputSubmitted& event,
                          ui::Context<Desktop>& cx);

}  // namespace marvek::desktop::state

namespace marvek::appearance {

// The font list filters itself by the input's text: a change only re-renders.
void on_font_search_input(desktop::state::Desktop& desktop, const ui::InputChanged& event,
                          ui::Context<desktop::state::Desktop>& cx);
// "Zoom in" and "Zoom out": the factor the page computed for the button.
void zoom_step(desktop::state::Desktop& desktop, float factor, ui::Window& window,
               ui::Context<desktop::state::Desktop>& cx);

}  // namespace marvek::appearance

namespace marvek::desktop::main {

// The application's window-closed callback: quits once no window is left.
void quit_when_no_windows(std::size_t open_windows, const std::function<void()>& quit);

}  // namespace marvek::desktop::main

namespace marvek::desktop::layout {

// A focusable control's layout callback: takes the control's reveal request (the flag is
// cleared at every call) and, when one was made and the control holds the keyboard focus, asks
// the window to bring its bounds grown by `margin` on every side into view.
struct RevealRequest {
  std::shared_ptr<std::uint8_t> requested;
  ui::FocusId focus = 0;
  std::string name;
  float margin = 0;
};
void reveal_control(const RevealRequest& control, ui::Bounds bounds, ui::Window& window);

}  // namespace marvek::desktop::layout
