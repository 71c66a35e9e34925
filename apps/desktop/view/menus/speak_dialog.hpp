#pragma once

// The body of the "Speak on two servers?" frame: the detail line and the Cancel, "Only on {}"
// and "Speak on both" buttons, which run the two-server voice handlers.

#include <string>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::menus {

// "Enable your microphone for {A} and {B}, or only for {A}.", the other names joined by " and ".
std::string speak_detail_text(const voice::SpeakPrompt& prompt);

// The body of the speak question's frame, which the layers draw (an empty column when none is
// pending).
ui::AnyElement speak_dialog_body(const state::Desktop& desktop, ui::Window& window,
                                 const ui::WeakEntity<state::Desktop>& weak);

}  // namespace marvek::desktop::menus
