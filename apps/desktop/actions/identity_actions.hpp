#pragma once

// The own identity's recovery-key buttons and the settings audio check's controls. Each runs
// inside an update of the Desktop.

#include <array>
#include <chrono>
#include <cstdint>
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

// The identity commands the buttons send (their place in the identity service's list).
inline constexpr std::uint8_t kVerifyContact = 2;
inline constexpr std::uint8_t kUnverifyContact = 3;
inline constexpr std::uint8_t kAcceptContactKey = 4;
inline constexpr std::uint8_t kAcknowledgeAlarm = 7;
using IdentityKey = std::array<std::uint8_t, 16>;

// "kt-alarm-acknowledge": clears the server's alarm and tells the server, when the server is
// still listed; the open dialog closes in any case, also when the send fails (its error is then
// the server's status).
void acknowledge_identity_alarm(state::Desktop& desktop, std::size_t server_index,
                                ui::Context<state::Desktop>& cx);
// "kt-accept", "kt-unverify", "kt-verify": the command for the person's identity key while the
// panel's origin is current; a stale origin does nothing and asks for no frame.
void accept_new_identity(state::Desktop& desktop, const state::ActionOrigin& origin,
                         const IdentityKey& key, ui::Context<state::Desktop>& cx);
void remove_verification(state::Desktop& desktop, const state::ActionOrigin& origin,
                         const IdentityKey& key, ui::Context<state::Desktop>& cx);
void mark_verified(state::Desktop& desktop, const state::ActionOrigin& origin,
                   const IdentityKey& key, ui::Context<state::Desktop>& cx);
// "kt-recheck": a fresh identity check of the user session while the origin is current.
void check_identity_again(state::Desktop& desktop, const state::ActionOrigin& origin,
                          std::uint32_t session, ui::Context<state::Desktop>& cx);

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
