/*
 * Routes a settings-window choice to the setter that stores it, and carries out two choices
 * itself: the link-preview mode and the composer's image quality. apply_settings_row tries the id
 * among the plain on/off setters first, then among the few rows handled one by one. The
 * link-preview path turns previews off, saves, and only after a successful save brings the draft,
 * the running client and the live settings to the saved mode. The image-quality path works on the
 * Desktop's per-conversation send options instead of the settings.
 */
#include "actions/preference_actions.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <utility>

#include "attachments/attach.hpp"
#include "client/native/runtime.hpp"
#include "link_preview/composer_preview.hpp"
#include "link_preview/draft_calls.hpp"
#include "preferences/setters.hpp"
#include "session/config/managed.hpp"
#include "session/config/settings_file.hpp"
#include "session/settings/normalize.hpp"
#include "state/lifecycle.hpp"

namespace marvek::settings {

namespace {

using desktop::state::Desktop;
using session::settings::LinkPreviewMode;

// The ids must match the strings compared in flag_setter and apply_settings_row. The autostart row
// is a Flag with an empty key, so code that looks a value up by key has to skip it.
constexpr std::array kRows{
    SettingsRow{"noise-suppression", "Noise suppression", "audio.noise_suppression",
                RowValue::Flag},
    SettingsRow{"automatic-gain", "Automatic gain", "audio.automatic_gain", RowValue::Flag},
    SettingsRow{"echo-override", "Per-microphone setting", "audio.device_overrides",
                RowValue::MicrophoneAndFlag},
    SettingsRow{"input-devices", "Microphone", "audio.input_device", RowValue::DeviceName},
    SettingsRow{"output-devices", "Speakers or headphones", "audio.output_device",
                RowValue::DeviceName},
    SettingsRow{"autostart", "Start when you log in", "", RowValue::Flag},
    SettingsRow{"enter-sends", "Enter sends messages", "enter_sends", RowValue::Flag},
    SettingsRow{"server-icons", "Server icons", "server_icons", RowValue::Flag},
    SettingsRow{"notifications", "Desktop notifications", "notifications", RowValue::Flag},
    SettingsRow{"sound-effects", "Sound effects", "sound_effects", RowValue::Flag},
    SettingsRow{"send-typing", "Show when you are typing", "send_typing", RowValue::Flag},
    SettingsRow{"relay-only", "Relay-only connections", "relay_only", RowValue::Flag},
    SettingsRow{"friend-notifications", "Notify when friends connect", "friend_notifications",
                RowValue::Flag},
    SettingsRow{"force-tcp", "Force TCP voice", "force_tcp", RowValue::Flag},
    SettingsRow{"auto-reconnect", "Reconnect automatically", "auto_reconnect", RowValue::Flag},
    SettingsRow{"link-preview-mode", "Link previews", "link_previews", RowValue::ModeByte},
};

using FlagSetter = void (*)(Desktop&, bool, ui::Context<Desktop>&);

// Null means only that the id is not in this group; apply_settings_row goes on to compare it with
// autostart, the device rows and the link-preview row.
FlagSetter flag_setter(std::string_view id) {
  if (id == "noise-suppression") return set_noise_suppression;
  if (id == "automatic-gain") return set_automatic_gain;
  if (id == "enter-sends") return set_enter_sends;
  if (id == "server-icons") return set_server_icons;
  if (id == "notifications") return set_notifications;
  if (id == "sound-effects") return set_sound_effects;
  if (id == "send-typing") return set_send_typing;
  if (id == "relay-only") return set_relay_only;
  if (id == "friend-notifications") return set_friend_notifications;
  if (id == "force-tcp") return set_force_tcp;
  if (id == "auto-reconnect") return set_auto_reconnect;
  return nullptr;
}

}  // namespace

void set_link_preview_mode(Desktop& desktop, std::uint8_t mode, ui::Context<Desktop>& cx) {
  namespace preview = desktop::link_preview;
  preview::ComposerPreview& composer = desktop.composer_preview;
  // Off before anything is written, so a failed save leaves previews off.
  preview::set_link_preview_mode(composer.draft, 0, preview::monotonic_now_ms());
  // Cleared ahead of the save, so the early return on failure leaves no old preview behind.
  composer.thumbnail.reset();
  composer.shown.reset();

  // The edit is made on a copy, so a failed request for Direct leaves the live settings as they
  // were.
  Settings copy = desktop.settings;
  // Any nonzero byte selects Direct, so 2 counts the same as 1.
  copy.link_previews.mode = mode == 0 ? LinkPreviewMode::Off : LinkPreviewMode::Direct;
  // The result can differ from the request: with mode 1 and a managed off, effective holds Off,
  // and that is what gets saved, published and shown.
  Settings effective = session::config::effective_settings(
      desktop.config, session::settings::normalize_settings(std::move(copy)));
  const session::config::LoadedSettings loaded{effective, desktop.config};
  if (auto saved = session::config::save_settings(desktop.profile, effective, loaded); !saved) {
    // The live record must say Off too: the next setter saves a copy of it, and would otherwise
    // write back the mode the user just turned off.
    if (effective.link_previews.mode == LinkPreviewMode::Off) {
      desktop.settings.link_previews.mode = LinkPreviewMode::Off;
    }
    desktop.status_message = desktop::state::StatusMessage{std::string(kLinkPreviewsNotSaved)};
    cx.notify();
    return;
  }
  // Only this function's own failure message is taken down, recognised by its text; a message
  // about something else stays.
  if (desktop.status_message && desktop.status_message->text == kLinkPreviewsNotSaved) {
    desktop.status_message.reset();
  }
  desktop::state::settings_saved(desktop);
  // Without a client handle, or with one that has no runtime, the settings are saved and kept but
  // not published.
  if (desktop.client_handle && desktop.client_handle->runtime()) {
    client::native::publish_client_settings(*desktop.client_handle->runtime(), effective);
  }
  // Reads effective, so it has to stay ahead of the move below. The cast relies on the enum's
  // numbers matching the draft's modes, 0 for off and 1 for direct.
  preview::set_link_preview_mode(composer.draft,
                                 static_cast<std::uint8_t>(effective.link_previews.mode),
                                 preview::monotonic_now_ms());
  desktop.settings = std::move(effective);
  preview::refresh_composer_preview(desktop, cx);
  cx.notify();
}

std::span<const SettingsRow> settings_rows() { return kRows; }

// Each row reads only the field of choice that it needs. For the setters from flag_setter, the
// flag is the value the row was showing and its opposite is stored: a row shown as on arrives as
// true and is saved as false.
bool apply_settings_row(Desktop& desktop, std::string_view id, RowChoice choice,
                        ui::Context<Desktop>& cx) {
  if (FlagSetter setter = flag_setter(id)) {
    setter(desktop, choice.flag, cx);
    return true;
  }
  if (id == "autostart") {
    set_start_at_login(desktop, choice.flag, cx);
  } else if (id == "echo-override") {
    // The setter toggles the microphone's remembered mode, which is what the flag shows.
    set_echo_override(desktop, std::move(choice.text).value_or(std::string()), cx);
  } else if (id == "input-devices") {
    // An absent text means the system's device, so the optional is passed on as it is and not
    // turned into an empty string as for echo-override.
    set_input_device(desktop, std::move(choice.text), cx);
  } else if (id == "output-devices") {
    set_output_device(desktop, std::move(choice.text), cx);
  } else if (id == "link-preview-mode") {
    set_link_preview_mode(desktop, choice.mode, cx);
  } else {
    return false;
  }
  return true;
}

}  // namespace marvek::settings

namespace marvek::desktop::composer {

// Options and attachments are keyed by server and conversation together, so equal conversation
// numbers on two servers keep separate choices. Without a selected server there is no key, and
// nothing changes.
void set_image_quality(state::Desktop& desktop, std::uint8_t quality) {
  if (!desktop.client.selected_server) return;
  const attachments::Target target{*desktop.client.selected_server,
                                   desktop.client.selected_conversation};
  // The whole ImageOptions value is replaced below, so the stored metadata choice has to be read
  // first. Setting Original turns {false, High} into {false, Original}; a conversation with no
  // entry gets {true, Original}.
  bool remove_metadata = true;
  if (auto it = desktop.composer_send_options.find(target);
      it != desktop.composer_send_options.end()) {
    remove_metadata = it->second.remove_metadata;
  }
  // stage_attachments is handed only the desktop, the target and the thumbnails, not the quality,
  // so the new options must be in the map before it runs.
  desktop.composer_send_options.insert_or_assign(
      target, attachments::ImageOptions{remove_metadata, quality});
  std::vector<std::uint64_t> thumbnails;
  if (auto listed = desktop.composer_attachments.find(target);
      listed != desktop.composer_attachments.end()) {
    thumbnails = attachments::collect_thumbnails(listed->second);
  }
  std::vector<std::string> texts = attachments::stage_attachments(desktop, target, thumbnails);
  if (texts.empty()) return;
  desktop.composer_notice = compose::ComposerNotice{target.first, target.second,
                                                    fmt::format("{}", fmt::join(texts, " "))};
}

}  // namespace marvek::desktop::composer
