#pragma once

// The settings audio check's controls. Each runs inside an update of the Desktop. The identity
// views' buttons are identity_handlers/.

#include <cstdint>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::preview {

inline constexpr std::uint8_t kSetHearYourself = 0;
inline constexpr std::uint8_t kStartEchoTest = 1;
inline constexpr std::uint8_t kStopEchoTest = 2;

// The "hear-yourself" checkbox's change, with the state it showed: the choice becomes its
// negation and no longer ends with the echo test. Asks for no frame.
void toggle_hear_yourself(state::Desktop& desktop, bool shown);
// "echo-test" ("Test echo" / "Stop"), with whether the test ran. A stop that puts an unmade
// hear-yourself choice back also starts a new run, whose number the stop carries.
void toggle_echo_test(state::Desktop& desktop, bool running, ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::preview
