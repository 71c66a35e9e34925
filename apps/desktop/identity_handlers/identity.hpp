#pragma once

// The identity views' handlers: copying the shown recovery key (with "✓ Copied" for two seconds
// after the last copy), dropping it once written down, and acknowledging an identity alarm about
// the own account.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::identity {

inline constexpr auto kCopyFeedbackTime = std::chrono::seconds(2);
inline constexpr std::uint8_t kMarkVerified = 2;
inline constexpr std::uint8_t kRemoveVerification = 3;
inline constexpr std::uint8_t kAcceptNewIdentity = 4;
inline constexpr std::uint8_t kAcknowledgeOwnAlarm = 7;
// The crypto worker's requests without payload that the desktop sends: this device's identity
// status, and the recovery key it holds for the user to write down.
inline constexpr std::uint8_t kIdentityStatusRequest = 1;
inline constexpr std::uint8_t kPendingRecoveryKeyRequest = 3;

using Cx = ui::Context<desktop::state::Desktop>;

// Puts the key on the clipboard; a newer copy replaces (and so cancels) the earlier feedback.
void copy_recovery_key(desktop::state::Desktop& desktop, Cx& cx);
// The "Copy" button's label: "✓ Copied" while the feedback runs.
std::string_view copy_label(const desktop::state::Desktop& desktop);
// "Show recovery key": asks the crypto worker through `spawn_crypto_request` (a request without
// payload, by its index); the answer comes back as an identity outcome that fills the shown key.
using CryptoRequester = std::function<void(desktop::state::Desktop&, std::uint8_t)>;
// The program's requester: the client runtime's `spawn_crypto_request` with the request of that
// index (the status or the recovery key; other indices name requests with fields and ask
// nothing). Nothing without a runtime.
void spawn_crypto_request(desktop::state::Desktop& desktop, std::uint8_t request);
void show_recovery_key(desktop::state::Desktop& desktop,
                       const CryptoRequester& spawn_crypto_request, Cx& cx);
// "I wrote it down": the key and its feedback go.
void forget_shown_recovery_key(desktop::state::Desktop& desktop, Cx& cx);
// "I understand" on the alarm of the saved server at `server_index`: clears the alarm and tells
// the server, unless the server is gone meanwhile (a failed send is the server's status); the
// dialog closes either way.
void acknowledge_identity_alarm(desktop::state::Desktop& desktop, std::size_t server_index, Cx& cx);

// A person of a safety-number panel: the connection it was drawn for, the user's session and
// the identity key the panel showed.
struct Person {
  desktop::state::ActionOrigin origin;
  std::uint32_t session = 0;
  desktop::state::IdentityKey key{};
};
// "Accept new identity", "Mark as verified" and "Check again": nothing once the person or the
// connection is gone. The first two name the identity key the panel showed, and send nothing
// once the person holds another (or none): the user never saw that one. An undelivered command
// leaves its error as the server's status.
void accept_new_identity(desktop::state::Desktop& desktop, const Person& person, Cx& cx);
void mark_identity_verified(desktop::state::Desktop& desktop, const Person& person, Cx& cx);
// "kt-unverify": withdraws the mark for the key the panel showed, on the same terms.
void remove_identity_verification(desktop::state::Desktop& desktop, const Person& person, Cx& cx);
void recheck_identity(desktop::state::Desktop& desktop, const Person& person, Cx& cx);

}  // namespace marvek::identity
