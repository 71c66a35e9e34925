#pragma once

// The settings window's content: one column of thirteen sections in a fixed order,
// drawn again from the Desktop on every frame. Its controls place the handlers of
// settings_handlers/ (tests, shortcut rows, sliders, fonts, zoom, certificates), the preference
// setters and identity_handlers/ (the recovery key's buttons); the dialog frame around it, with
// the title, the panel and the scrolling, is the layer's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client/voice_limits.hpp"
#include "identity_handlers/identity.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::settings {

inline constexpr std::array<std::string_view, 13> kSectionTitles{
    "MICROPHONE TEST", "TRANSMISSION",  "VOICE QUALITY", "SHORTCUTS", "PROCESSING",
    "DEVICES",         "NETWORK",       "APPEARANCE",    "GENERAL",   "PRIVACY",
    "IMAGES",          "LINK PREVIEWS", "IDENTITY"};

// The microphone test's latest reading: the processed level in dBFS, the speech probability
// (0..1) and the voice gate (none: no gate reading).
struct LevelReading {
  float level_dbfs = -100;
  float speech_probability = 0;
  std::optional<bool> gate_open;
};
// Kept beside the Desktop in an application global; none: no reading yet.
struct MicrophoneReadings {
  std::optional<LevelReading> latest;
};
MicrophoneReadings& microphone_readings(ui::App& app);

// "Marvek 0.3.0 (<commit>)", the text "Copy version" copies.
std::string program_version();
// The version row's text for the update's state.
std::string update_status_text(const desktop::state::UpdateStatus& status);

// What the voice really goes out at on one server: "48 of 128 kb/s · server limit",
// "Not sending · server limit", "… · shared encoder", or the rate alone.
std::string voice_bitrate_summary(const client::client::VoiceQualityLimits& limits);
// A line under the bitrate choice: a server's warning (`server` is its row) or a summary;
// `index` is its place among the lines.
struct VoiceQualityLine {
  std::string text;
  std::optional<std::size_t> server;
  std::size_t index = 0;
};
// Per connected plain-voice server: up to five limited ones by name, then the rest counted,
// then the ones within their limit in one line.
std::vector<VoiceQualityLine> voice_quality_lines(
    const std::vector<client::client::ServerEntry>& servers, std::uint32_t requested);

// The window's content for the modal frame. `spawn_crypto_request` serves "Show recovery key"
// (none: the button asks nothing).
ui::AnyElement settings_window(const desktop::state::Desktop& desktop, ui::Window& window,
                               const ui::WeakEntity<desktop::state::Desktop>& weak,
                               identity::CryptoRequester spawn_crypto_request = {});

}  // namespace marvek::settings
