#pragma once

// The own identity's recovery-key buttons and the settings audio check's controls. Each runs
// inside an update of the Desktop.

#include <chrono>
#include <string>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::identity {

inline constexpr auto kCopiedShown = std::chrono::seconds(2);

// "kt-copy-recovery": the key as one plain-text clipboard entry; "✓ Copied" shows until 2 s
// after the last press (a new press restarts the time).
void copy_recovery_key(state::Desktop& desktop, std::string key, ui::Context<state::Desktop>& cx);
// "kt-saved-recovery": the key disappears and the confirmation ends at once.
void confirm_recovery_key_saved(state::Desktop& desktop, ui::Context<state::Desktop>& cx);
// Whether "✓ Copied" shows.
bool recovery_key_copied(const state::Desktop& desktop);

}  // namespace marvek::desktop::identity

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
