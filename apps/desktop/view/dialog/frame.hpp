#pragma once

// The frame a modal layer is drawn in: a backdrop over the window that closes the layer on a
// left press, a centred panel that keeps presses inside, a title bar with the close button, and
// a body that scrolls on the Desktop's one dialog scroll handle. The frame records its key as
// the overlay focus key while it is built, and puts the dialog scroll back to the top when a
// frame with another key is shown.

#include <cstdint>
#include <string>
#include <string_view>

#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/notices/buttons.hpp"

namespace marvek::desktop::dialogs {

struct FrameSpec {
  std::string_view key;  // the base of the frame's ids and its focus key
  std::string accessible_name;
  std::string title;
  float width = 460;
  std::uint64_t token = 0;  // the number in the close button's id
  // Off for a frame drawn under another that scrolls: two bodies laid out on one handle would
  // clamp each other's offset, so the lower one keeps a handle of its own meanwhile.
  bool shared_scroll = true;
};

// `close` runs for the close button (click, Enter or Space, activation behind the modal gate)
// and for a left press on the backdrop; the frame asks for a new frame after it.
ui::AnyElement dialog_frame(state::Desktop& desktop, ui::Window& window, ui::App& app,
                            const ui::WeakEntity<state::Desktop>& weak, FrameSpec spec,
                            ui::AnyElement body, view::ButtonAction close);

}  // namespace marvek::desktop::dialogs
