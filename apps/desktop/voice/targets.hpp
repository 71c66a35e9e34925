#pragma once

// Voice controls act on a snapshot of the connection and the own user's place, re-checked
// against the live model first, so a click on a view drawn for an older connection or a place
// the user has left does nothing. Unmuting on a second server asks "Speak on two servers?".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "client/client/model.hpp"
#include "client/voice/voice.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "voice/target_state.hpp"

namespace marvek::desktop::voice {

enum class Toggle : std::uint8_t { Mute = 0, Deafen = 1 };
enum class SpeakChoice : std::uint8_t { OnlyHere = 0, Both = 1 };

VoiceTarget capture_voice_target(const client::client::ServerEntry& entry);
// (found, row); the row is the list's size when not found.
std::pair<bool, std::size_t> locate_voice_target(
    const VoiceTarget& target, const std::vector<client::client::ServerEntry>& servers);
// (current, row): located, and the own user's state still the snapshot's.
std::pair<bool, std::size_t> find_voice_target(
    const VoiceTarget& target, const std::vector<client::client::ServerEntry>& servers);

void toggle_voice_on(state::Desktop& desktop, const VoiceTarget& target, Toggle which,
                     ui::Context<state::Desktop>& cx);
// Stores the speak prompt for a switch, or clears it.
void apply_voice_change(state::Desktop& desktop,
                        const std::optional<client::client::VoiceSwitch>& outcome);
// The toggle-mute and toggle-deafen shortcuts: the joined voice servers toggle together (the
// open conversation's server when none is joined), asking "Speak on two servers?" as the
// buttons do.
void toggle_by_shortcut(state::Desktop& desktop, bool deafen);
void answer_speak_prompt(state::Desktop& desktop, SpeakChoice choice,
                         ui::Context<state::Desktop>& cx);
void open_voice_target(const VoiceTarget& target, state::Desktop& desktop,
                       ui::Context<state::Desktop>& cx);
// Whether someone other than the user is speaking on the server.
bool has_other_sessions(const client::client::ServerEntry& entry);

}  // namespace marvek::desktop::voice
