#pragma once

// The notification stack under the channel header: the banners that stand between the user and
// a working conversation, always in one order (certificate prompt, security-downgrade prompt,
// reconnect, client version, voice target, connection notice, call card, suggestion), built
// from the Desktop on every frame, and the Desktop operations its buttons run.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/client/model.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/elements/banner.hpp"

namespace marvek::desktop::view {

// The program's own version, compared with what servers recommend.
inline constexpr std::string_view kOwnVersionText = "0.3.0";

inline constexpr AccentPair kAmberAccent = kReconnectAccent;
inline constexpr AccentPair kRedAccent{0xF2545BFFu, 0xC62B34FFu};
inline constexpr AccentPair kBlueAccent = kWhisperAccent;

inline constexpr std::string_view kVoiceOnlyThere = " \u00b7 your voice goes only there";
inline constexpr std::string_view kVoiceSuspended = "Voice suspended; select normal talking again";
inline constexpr std::string_view kResetFailed = "Could not reset the security record: {}";
inline constexpr std::string_view kSettingsNotSaved = "Could not save settings: {}";

// The stack for the server at `server_index` (below the number of servers) and its selected
// conversation. Its buttons reach the Desktop only through `weak`.
ui::AnyElement notification_stack(const state::Desktop& desktop, std::size_t server_index,
                                  const client::client::ConversationRecord& conversation,
                                  ui::Window& window, ui::App& app,
                                  const ui::WeakEntity<state::Desktop>& weak);
// The same, drawn from the Desktop's own render.
ui::AnyElement notification_stack(state::Desktop& desktop, std::size_t server_index,
                                  const client::client::ConversationRecord& conversation,
                                  ui::Window& window, ui::Context<state::Desktop>& cx);

// The client-version banner's text for the server, or none when it shows no banner.
std::optional<std::string> version_banner_text(const state::Desktop& desktop,
                                               std::size_t server_index);
// The calendar day "%Y-%m-%d" of Unix seconds in the system's zone (UTC when it cannot be
// determined); empty outside -377705023201 ... 253402207200.
std::string local_day(std::int64_t seconds);

}  // namespace marvek::desktop::view

namespace marvek::desktop::state {

// The operations of the stack's buttons; an index beyond the server list only re-renders.
void reset_security_record(Desktop& desktop, std::size_t server_index, ui::Context<Desktop>& cx);
void dismiss_version_recommendation(Desktop& desktop, std::size_t server_index,
                                    ui::Context<Desktop>& cx);
void stop_whisper(Desktop& desktop, std::size_t server_index, ui::Context<Desktop>& cx);
void use_push_to_talk(Desktop& desktop, std::size_t server_index, ui::Context<Desktop>& cx);
// Clears the server's status (as the model's setter would with no text) or, when the notice
// came from the window's status line, that line.
void dismiss_connection_notice(Desktop& desktop, std::size_t server_index, bool server_status,
                               ui::Context<Desktop>& cx);
void dismiss_suggestion(Desktop& desktop, std::size_t server_index, ui::Context<Desktop>& cx);

}  // namespace marvek::desktop::state
