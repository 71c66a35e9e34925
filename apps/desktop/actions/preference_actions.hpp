#pragma once

// The preference handlers whose bodies are the views' own: the link-preview mode choice, the
// composer's per-conversation image quality, and the table binding every other settings-window
// row to its setter. The push-to-talk suggestion's "use-ptt" is state::use_push_to_talk
// (view/notices).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::settings {

inline constexpr std::string_view kLinkPreviewsNotSaved =
    "Link preview settings could not be saved; previews remain off.";

// "link-preview-mode" (0 "Off", 1 "Direct"): previews go off at once and come back only under
// the mode the saved settings end with (a managed one wins); a failed save leaves them off for
// the run. Always saves, also the mode already set, and clears the shown thumbnail.
void set_link_preview_mode(desktop::state::Desktop& desktop, std::uint8_t mode,
                           ui::Context<desktop::state::Desktop>& cx);

// The settings-window rows that hand one value to a setter.
enum class RowValue : std::uint8_t { Flag, DeviceName, MicrophoneAndFlag, ModeByte };
struct SettingsRow {
  std::string_view id;
  std::string_view label;
  std::string_view key;  // in settings.json; empty for the login entry
  RowValue value;
};
std::span<const SettingsRow> settings_rows();

// A row's value as its option closure captured it: the flag the row showed, a chosen device
// (none: the system's), or the mode byte.
struct RowChoice {
  bool flag = false;
  std::optional<std::string> text;
  std::uint8_t mode = 0;
};
// Forwards the captured value unchanged to the row's setter; answers false for an unknown id.
bool apply_settings_row(desktop::state::Desktop& desktop, std::string_view id, RowChoice choice,
                        ui::Context<desktop::state::Desktop>& cx);

}  // namespace marvek::settings

namespace marvek::desktop::composer {

// The composer's "image-quality" choice (0 "Low", 1 "High", 2 "Original") for the selected
// conversation: keeps its strip-metadata choice (on when it has none), stages its attachments
// again and keeps their texts as the composer's notice. The composer's own update re-renders.
void set_image_quality(state::Desktop& desktop, std::uint8_t quality);

}  // namespace marvek::desktop::composer
