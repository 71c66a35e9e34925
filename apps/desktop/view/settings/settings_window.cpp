#include "view/settings/settings_window.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "actions/preference_actions.hpp"
#include "preferences/setters.hpp"
#include "settings_handlers/sliders.hpp"
#include "settings_handlers/window.hpp"
#include "shortcuts/matching.hpp"
#include "view/settings/controls.hpp"
#include "view/steps/tooltips.hpp"

namespace marvek::settings {

namespace {

using namespace ui;
using desktop::state::Desktop;
using session::settings::ShortcutAction;
using Elements = std::vector<AnyElement>;

const ThemedColor kMuted{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kQuiet{rgb(93, 102, 120), rgb(148, 159, 178)};
const ThemedColor kRecording{rgb(59, 91, 219), rgb(91, 124, 250)};

struct ShortcutInfo {
  std::string_view key;
  std::string_view label;
  std::string_view default_chord;  // empty: none
  std::string_view detail;
};
constexpr std::array<ShortcutInfo, 7> kShortcuts{{
    {"push-to-talk", "Push to talk", "", "Hold to transmit."},
    {"toggle-mute", "Toggle mute", "", "Same as the microphone button."},
    {"toggle-deafen", "Toggle deafen", "", "Same as the headphones button."},
    {"push-to-mute", "Push to mute", "", "Hold to silence yourself while transmitting."},
    {"find", "Find a channel or person", "ctrl-k",
     "Jump to any channel, person or conversation. Only in Marvek."},
    {"search", "Search this conversation", "ctrl-f",
     "Search the open conversation's messages. Only in Marvek."},
    {"search-all", "Search all servers", "ctrl-shift-f",
     "Search messages on every server. Only in Marvek."},
}};

// The chord in force: the stored one, nothing for "none", else the default.
std::optional<std::string> effective_chord(const Desktop& d, std::uint8_t index) {
  const auto it = d.settings.shortcuts.find(static_cast<ShortcutAction>(index));
  if (it != d.settings.shortcuts.end()) {
    if (it->second == "none" || it->second.empty()) return std::nullopt;
    return it->second;
  }
  if (kShortcuts[index].default_chord.empty()) return std::nullopt;
  return std::string(kShortcuts[index].default_chord);
}

// A toggle of the preference table, drawn with the value it holds now.
AnyElement flag_row(const Desktop& d, std::string_view id, bool shown, std::string detail,
                    Window& window, const Weak& weak) {
  std::string_view label = id;
  std::string_view key;
  for (const SettingsRow& row : settings_rows()) {
    if (row.id == id) {
      label = row.label;
      key = row.key;
    }
  }
  AnyElement row =
      switch_row(id, label, std::move(detail), shown, window, weak,
                 [id = std::string(id), shown](Desktop& s, Window*, Cx& cx) {
                   (void)apply_settings_row(s, id, RowChoice{shown, std::nullopt, 0}, cx);
                 });
  return key.empty() ? std::move(row) : managed_note(d, key, std::move(row));
}

template <class Value>
ChoiceOption option(std::string_view label, Value current, Value value,
                    void (*setter)(Desktop&, Value, Cx&)) {
  return ChoiceOption{label, current == value,
                      [setter, value](Desktop& s, Window*, Cx& cx) { setter(s, value, cx); }};
}

Elements microphone_test(const Desktop& d, Window& window, const Weak& weak) {
  Elements out;
  const bool running = d.settings_view && d.settings_view->mic_test_running;
  const bool echo = d.settings_view && d.settings_view->echo_state == kEchoRunning;
  const bool hearing = d.settings_view && d.settings_view->hear_yourself;
  out.push_back(
      div()
          .flex()
          .flex_row()
          .items_center()
          .gap(rem(0.5f))
          .child(div()
                     .flex_grow(1)
                     .flex_shrink(1)
                     .flex_basis(relative(0))
                     .min_w(px(0))
                     .text_size(rem(0.875f))
                     .child(div("mic-test-intro")
                                .child(std::string(
                                    running ? "Speak, and watch your level and the voice gate "
                                              "under Transmission."
                                            : "Check your microphone without joining a channel."))))
          .child(settings_button(
              "mic-test", running ? "Stop test" : "Test microphone", window, weak,
              [running](Desktop& s, Window&, Cx& cx) { toggle_mic_test(s, running, cx); })));
  if (running) {
    out.push_back(switch_row("hear-yourself", "Hear yourself",
                             "Plays back what others would hear, after noise suppression and the "
                             "voice gate. Use headphones.",
                             hearing, window, weak, [hearing](Desktop& s, Window*, Cx& cx) {
                               toggle_hear_yourself(s, hearing, cx);
                             }));
  }
  out.push_back(
      div()
          .flex()
          .flex_row()
          .items_center()
          .gap(rem(0.5f))
          .child(
              div()
                  .flex_grow(1)
                  .flex_shrink(1)
                  .flex_basis(relative(0))
                  .min_w(px(0))
                  .text_size(rem(0.875f))
                  .child(div("echo-test-intro").child("Echo test: would others hear themselves?")))
          .child(settings_button(
              "echo-test", echo ? "Stop" : "Test echo", window, weak,
              [echo](Desktop& s, Window&, Cx& cx) { toggle_echo_test(s, echo, cx); })));
  if (d.settings_view && d.settings_view->echo_text) {
    out.push_back(status_line("echo-test-result", *d.settings_view->echo_text, kMuted));
  }
  return out;
}

LevelSlider settings_slider(const Desktop& d, LevelTarget target, Curve curve, float reset) {
  return LevelSlider{HoldOrigin{1, d.settings_open_count}, std::move(target), curve, reset};
}

Elements transmission(const Desktop& d, Window& window, const Weak& weak) {
  using session::settings::TransmitMode;
  const TransmitMode mode = d.settings.audio.transmit;
  std::vector<ChoiceOption> options;
  options.push_back(option("Voice activity", mode, TransmitMode::VoiceActivity, set_transmit_mode));
  options.push_back(option("Push to talk", mode, TransmitMode::PushToTalk, set_transmit_mode));
  options.push_back(option("Continuous", mode, TransmitMode::Continuous, set_transmit_mode));
  Elements out;
  out.push_back(managed_note(
      d, "audio.transmit",
      segmented_choice("transmit-mode", "Transmission mode", std::move(options), window, weak)));
  if (mode != TransmitMode::VoiceActivity) return out;
  const session::settings::ClientSettings defaults;
  Div column =
      div()
          .flex()
          .flex_col()
          .gap(rem(0.25f))
          .child(level_slider_panel(d, "sensitivity", "Sensitivity", "Voice activity sensitivity",
                                    settings_slider(d, VoiceActivitySensitivity{}, Curve::Linear,
                                                    defaults.audio.vad_sensitivity),
                                    window, weak))
          .child(div()
                     .flex()
                     .flex_row()
                     .justify_between()
                     .gap(rem(0.75f))
                     .text_size(rem(0.75f))
                     .text_color(kMuted)
                     .child(div(ElementId("sensitivity", 3)).child("0 %: stricter"))
                     .child(div(ElementId("sensitivity", 4)).child("100 %: more sensitive")));
  out.push_back(managed_note(d, "audio.vad_sensitivity", std::move(column)));
  return out;
}

void choose_bitrate(Desktop& d, std::uint32_t bitrate, Cx& cx) {
  set_voice_bitrate(d, bitrate, cx);
}

Elements voice_quality(const Desktop& d, Window& window, const Weak& weak) {
  std::vector<ChoiceOption> options;
  for (const auto& [label, rate] :
       std::array<std::pair<std::string_view, std::uint32_t>, 5>{{{"64 kb/s", 64'000},
                                                                  {"96 kb/s", 96'000},
                                                                  {"128 kb/s", 128'000},
                                                                  {"192 kb/s", 192'000},
                                                                  {"256 kb/s", 256'000}}}) {
    options.push_back(option(label, d.settings.voice_bitrate, rate, choose_bitrate));
  }
  Elements out;
  out.push_back(managed_note(
      d, "voice_bitrate",
      segmented_choice("voice-bitrate", "Voice quality", std::move(options), window, weak)));
  return out;
}

AnyElement shortcut_row(const Desktop& d, std::uint8_t n, Window& window, const Weak& weak) {
  const ShortcutInfo& info = kShortcuts[n];
  const bool recording =
      d.shortcut_recording && static_cast<std::uint8_t>(*d.shortcut_recording) == n;
  const std::optional<std::string> chord = effective_chord(d, n);
  std::string detail(info.detail);
  if (recording) {
    detail = "Press the key, with any modifiers. Esc cancels.";
  } else if (chord && n == 0 &&
             d.settings.audio.transmit != session::settings::TransmitMode::PushToTalk) {
    detail = "Only in push-to-talk mode.";
  } else if (chord && n == 3 &&
             d.settings.audio.transmit == session::settings::TransmitMode::PushToTalk) {
    detail = "Only with voice activity or continuous transmission.";
  }
  const std::string key_label =
      recording ? "…" : (chord ? desktop::shortcuts::chord_label(*chord) : "Not set");
  Div detail_box = div(ElementId("shortcut-detail", n))
                       .text_size(rem(0.75f))
                       .text_color(recording ? kRecording : kMuted)
                       .child(div(ElementId("shortcut-detail-text", n)).child(std::move(detail)));
  if (recording) detail_box = std::move(detail_box).role(Role::Status);
  Div row =
      div(ElementId("shortcut", n))
          .role(Role::Group)
          .aria_label(fmt::format("{} shortcut", info.label))
          .flex()
          .flex_row()
          .items_center()
          .gap(rem(0.75f))
          .child(
              div()
                  .flex_grow(1)
                  .flex_shrink(1)
                  .flex_basis(relative(0))
                  .min_w(px(0))
                  .flex()
                  .flex_col()
                  .child(
                      div()
                          .text_size(rem(0.875f))
                          .font_weight(500)
                          .child(div(ElementId("shortcut-name", n)).child(std::string(info.label))))
                  .child(std::move(detail_box)))
          .child(div()
                     .flex_shrink(0)
                     .min_w(px(64))
                     .padding_y(px(3))
                     .padding_x(rem(0.5f))
                     .rounded(px(6))
                     .border(px(1))
                     .border_color(recording ? kRecording
                                             : ThemedColor{rgb(201, 207, 217), rgb(53, 62, 78)})
                     .flex()
                     .justify_center()
                     .text_size(rem(0.75f))
                     .font_weight(600)
                     .text_color(chord && !recording
                                     ? ThemedColor{rgb(27, 33, 48), rgb(232, 235, 242)}
                                     : kQuiet)
                     .child(div(ElementId("shortcut-key", n)).child(key_label)))
          .child(settings_button(
              ElementId("record-shortcut", n), recording ? "Cancel" : "Record", window, weak,
              [n, recording](Desktop& s, Window&, Cx& cx) { record_shortcut(s, n, recording, cx); },
              recording ? fmt::format("Cancel recording {} shortcut", info.label)
                        : fmt::format("Record {} shortcut", info.label)));
  if (chord) {
    row = std::move(row).child(settings_button(
        ElementId("clear-shortcut", n), "Clear", window, weak,
        [n](Desktop& s, Window&, Cx& cx) { clear_shortcut(s, n, cx); },
        fmt::format("Clear {} shortcut", info.label)));
  }
  return managed_note(d, fmt::format("shortcuts.{}", info.key), std::move(row));
}

Elements shortcuts(const Desktop& d, Window& window, const Weak& weak) {
  Elements out;
  for (std::uint8_t n = 0; n < kShortcuts.size(); ++n)
    out.push_back(shortcut_row(d, n, window, weak));
  if (const auto& status = d.shortcut_bindings.status) {
    const std::string detail = status->detail;
    out.push_back(div("shortcut-status")
                      .text_size(rem(0.75f))
                      .text_color(kQuiet)
                      .role(Role::Status)
                      .tooltip([detail](Window& w, App& app) {
                        return desktop::tooltips::text_tooltip(detail, w, app);
                      })
                      .child(div("shortcut-status-text").child(status->title)));
  }
  return out;
}

Elements processing(const Desktop& d, Window& window, const Weak& weak) {
  using session::settings::EchoMode;
  const EchoMode echo = d.settings.audio.echo_cancellation;
  std::vector<ChoiceOption> options;
  options.push_back(option("Automatic", echo, EchoMode::Auto, set_echo_cancellation));
  options.push_back(option("Always on", echo, EchoMode::On, set_echo_cancellation));
  options.push_back(option("Off", echo, EchoMode::Off, set_echo_cancellation));
  Elements out;
  out.push_back(flag_row(d, "noise-suppression", d.settings.audio.noise_suppression,
                         "RNNoise removes steady background noise.", window, weak));
  out.push_back(flag_row(d, "automatic-gain", d.settings.audio.automatic_gain,
                         "Keeps your voice at a steady level, with a limiter.", window, weak));
  out.push_back(managed_note(
      d, "audio.echo_cancellation",
      segmented_choice("echo-mode", "Echo cancellation", std::move(options), window, weak)));
  return out;
}

// One row per device and one for the system's choice first; the chosen one is marked.
AnyElement device_rows(std::string_view id, std::string_view caption,
                       const std::vector<std::pair<std::string, std::string>>& devices,
                       const std::optional<std::string>& chosen, Window& window, const Weak& weak) {
  std::vector<ChoiceOption> options;
  options.push_back(
      ChoiceOption{"System default", !chosen, [id = std::string(id)](Desktop& s, Window*, Cx& cx) {
                     (void)apply_settings_row(s, id, RowChoice{}, cx);
                   }});
  for (const auto& [name, description] : devices) {
    options.push_back(ChoiceOption{description.empty() ? name : description, chosen == name,
                                   [id = std::string(id), name](Desktop& s, Window*, Cx& cx) {
                                     (void)apply_settings_row(s, id, RowChoice{false, name, 0}, cx);
                                   }});
  }
  return segmented_choice(id, caption, std::move(options), window, weak);
}

Elements devices(const Desktop& d, Window& window, const Weak& weak) {
  static const std::vector<std::pair<std::string, std::string>> kNone;
  const auto& inputs = d.settings_view ? d.settings_view->input_devices : kNone;
  const auto& outputs = d.settings_view ? d.settings_view->output_devices : kNone;
  Elements out;
  out.push_back(managed_note(d, "audio.input_device",
                             device_rows("input-devices", "Microphone", inputs,
                                         d.settings.audio.input_device, window, weak)));
  out.push_back(managed_note(d, "audio.output_device",
                             device_rows("output-devices", "Speakers or headphones", outputs,
                                         d.settings.audio.output_device, window, weak)));
  return out;
}

Elements network(const Desktop& d, Window& window, const Weak& weak) {
  Elements out;
  out.push_back(flag_row(
      d, "force-tcp", d.settings.force_tcp,
      "Send voice through the encrypted control connection instead of UDP. Applies on reconnect.",
      window, weak));
  out.push_back(flag_row(d, "auto-reconnect", d.settings.auto_reconnect,
                         "Retry with backoff after an unexpected disconnect.", window, weak));
  return out;
}

void choose_theme(Desktop& d, session::settings::Theme theme, Cx& cx) { set_theme(d, theme, cx); }

AnyElement font_row(const Desktop& d, bool mono, Window& window, const Weak& weak) {
  const std::optional<std::string>& family =
      mono ? d.settings.appearance.mono_font : d.settings.appearance.ui_font;
  const std::string_view id = mono ? "code-font" : "ui-font";
  return switch_row(id, mono ? "Code font" : "Interface font", family.value_or("System default"),
                    false, window, weak,
                    [mono](Desktop& s, Window*, Cx& cx) { open_font_chooser(s, mono, cx); });
}

Elements appearance(const Desktop& d, Window& window, const Weak& weak) {
  using session::settings::Theme;
  const Theme theme = d.settings.appearance.theme;
  std::vector<ChoiceOption> options;
  options.push_back(option("System", theme, Theme::System, choose_theme));
  options.push_back(option("Light", theme, Theme::Light, choose_theme));
  options.push_back(option("Dark", theme, Theme::Dark, choose_theme));
  Elements out;
  out.push_back(managed_note(d, "appearance.theme",
                             segmented_choice("theme", "Theme", std::move(options), window, weak)));
  out.push_back(managed_note(d, "appearance.ui_font", font_row(d, false, window, weak)));
  out.push_back(managed_note(d, "appearance.mono_font", font_row(d, true, window, weak)));
  out.push_back(settings_button("reset-zoom", "Reset zoom", window, weak,
                                [](Desktop& s, Window& w, Cx& cx) { reset_zoom(s, &w, cx); }));
  return out;
}

Elements general(const Desktop& d, Window& window, const Weak& weak) {
  const session::settings::ClientSettings defaults;
  Elements out;
  out.push_back(
      flag_row(d, "autostart", d.start_at_login == 1,
               "Opens minimised. Servers set to connect automatically join muted and deafened.",
               window, weak));
  out.push_back(flag_row(d, "enter-sends", d.settings.enter_sends,
                         d.settings.enter_sends ? "Shift+Enter starts a new line."
                                                : "Enter starts a new line; Ctrl/Cmd+Enter sends.",
                         window, weak));
  out.push_back(flag_row(d, "server-icons", d.settings.server_icons,
                         "Shows each server's website icon, fetched over HTTPS from its address.",
                         window, weak));
  out.push_back(flag_row(d, "notifications", d.settings.notifications,
                         "Direct messages, your voice channel and mentions of your name, while "
                         "Marvek is not in front.",
                         window, weak));
  out.push_back(flag_row(d, "sound-effects", d.settings.sound_effects,
                         "People joining and leaving your channel, mute and deafen, push-to-talk, "
                         "messages and the connection.",
                         window, weak));
  if (d.settings.sound_effects) {
    out.push_back(managed_note(
        d, "sound_volume",
        level_slider_panel(d, "sound-volume", "Volume", "Sound effect volume",
                           settings_slider(d, SoundVolume{}, Curve::Cubic, defaults.sound_volume),
                           window, weak)));
  }
  out.push_back(
      flag_row(d, "friend-notifications", d.settings.friend_notifications,
               "When someone you added as a friend comes online while Marvek is not in front.",
               window, weak));
  return out;
}

Elements privacy(const Desktop& d, Window& window, const Weak& weak) {
  Elements out;
  out.push_back(flag_row(d, "send-typing", d.settings.send_typing,
                         "On Marvek servers, people who can read the conversation see that you are "
                         "typing a message. Stock Mumble servers have no typing indicators.",
                         window, weak));
  out.push_back(flag_row(d, "relay-only", d.settings.relay_only,
                         "Use configured servers and relays without sharing your IP address with "
                         "other users. Skips direct connections and address discovery. Enabling "
                         "stops active direct-capable file transfers; offer or download them again "
                         "to use the relay. Legacy Mumble servers cannot enforce address privacy.",
                         window, weak));
  return out;
}

void choose_image_quality(Desktop& d, session::settings::ImageQuality quality, Cx& cx) {
  set_image_quality(d, quality, cx);
}

Elements images(const Desktop& d, Window& window, const Weak& weak) {
  using session::settings::ImageQuality;
  const ImageQuality quality = d.settings.image_quality;
  std::vector<ChoiceOption> options;
  options.push_back(option("Low", quality, ImageQuality::Low, choose_image_quality));
  options.push_back(option("High", quality, ImageQuality::High, choose_image_quality));
  options.push_back(option("Original", quality, ImageQuality::Original, choose_image_quality));
  Elements out;
  out.push_back(managed_note(d, "image_quality",
                             segmented_choice("image-quality-default", "Image quality",
                                              std::move(options), window, weak)));
  return out;
}

Elements link_previews(const Desktop& d, Window& window, const Weak& weak) {
  const bool on = d.settings.link_previews.mode != session::settings::LinkPreviewMode::Off;
  std::vector<ChoiceOption> options;
  options.push_back(ChoiceOption{
      "Off", !on, [](Desktop& s, Window*, Cx& cx) { set_link_preview_mode(s, 0, cx); }});
  options.push_back(ChoiceOption{
      "Direct", on, [](Desktop& s, Window*, Cx& cx) { set_link_preview_mode(s, 1, cx); }});
  Elements out;
  out.push_back(managed_note(
      d, "link_previews",
      segmented_choice("link-preview-mode", "Link previews", std::move(options), window, weak)));
  return out;
}

// The recovery key while it is shown, with its copy feedback; else the request to show it.
AnyElement own_identity(const Desktop& d, Window& window, const Weak& weak,
                        identity::CryptoRequester spawn_crypto_request) {
  Div column = div("kt-own").flex().flex_col().gap(rem(0.5f)).child(
      div("kt-own-heading").text_size(rem(0.875f)).font_weight(500).child("Your identity"));
  if (d.identity_status) {
    column =
        std::move(column).child(status_line("kt-recovery-status", d.identity_status->text, kMuted));
  }
  if (d.recovery_key) {
    const std::string key = *d.recovery_key;
    column = std::move(column)
                 .child(status_line("kt-recovery-warning",
                                    "Write this key down and keep it safe. It is shown only now.",
                                    kMuted))
                 .child(div("kt-recovery-key").font_weight(600).child(key))
                 .child(div()
                            .flex()
                            .flex_row()
                            .gap(rem(0.5f))
                            .child(settings_button("kt-copy-recovery", identity::copy_label(d),
                                                   window, weak,
                                                   [key](Desktop& s, Window&, Cx& cx) {
                                                     identity::copy_recovery_key(s, key, cx);
                                                   }))
                            .child(settings_button("kt-saved-recovery", "I wrote it down", window,
                                                   weak, [](Desktop& s, Window&, Cx& cx) {
                                                     identity::forget_shown_recovery_key(s, cx);
                                                   })));
  } else if (d.recoverable) {
    auto requester = std::make_shared<identity::CryptoRequester>(std::move(spawn_crypto_request));
    column =
        std::move(column).child(settings_button("kt-show-recovery", "Show recovery key", window,
                                                weak, [requester](Desktop& s, Window&, Cx& cx) {
                                                  identity::show_recovery_key(s, *requester, cx);
                                                }));
  }
  return column;
}

Elements identity_section(const Desktop& d, Window& window, const Weak& weak,
                          identity::CryptoRequester spawn_crypto_request) {
  Elements out;
  out.push_back(
      div("identity-heading")
          .flex()
          .flex_row()
          .items_center()
          .gap(rem(0.5f))
          .child(div()
                     .flex_grow(1)
                     .text_size(rem(0.875f))
                     .font_weight(500)
                     .child("Client certificate"))
          .child(settings_button("import-certificate", "Import…", window, weak,
                                 [](Desktop& s, Window&, Cx& cx) { import_certificate(s, cx); }))
          .child(settings_button("export-certificate", "Export…", window, weak,
                                 [](Desktop& s, Window&, Cx& cx) { export_certificate(s, cx); })));
  if (d.certificate_notice) {
    out.push_back(status_line("certificate-status", *d.certificate_notice, kQuiet));
  }
  out.push_back(own_identity(d, window, weak, std::move(spawn_crypto_request)));
  return out;
}

}  // namespace

AnyElement settings_window(const Desktop& d, Window& window, const Weak& weak,
                           identity::CryptoRequester spawn_crypto_request) {
  std::array<Elements, kSectionTitles.size()> content{
      microphone_test(d, window, weak),
      transmission(d, window, weak),
      voice_quality(d, window, weak),
      shortcuts(d, window, weak),
      processing(d, window, weak),
      devices(d, window, weak),
      network(d, window, weak),
      appearance(d, window, weak),
      general(d, window, weak),
      privacy(d, window, weak),
      images(d, window, weak),
      link_previews(d, window, weak),
      identity_section(d, window, weak, std::move(spawn_crypto_request)),
  };
  Div body = div("settings-window")
                 .flex()
                 .flex_col()
                 .padding_right(rem(1.5f))
                 .padding_bottom(rem(1.5f))
                 .padding_left(rem(1.5f))
                 .gap(rem(1.5f));
  for (std::size_t i = 0; i < content.size(); ++i) {
    body = std::move(body).child(section(kSectionTitles[i], std::move(content[i])));
  }
  const Size viewport = window.viewport_size();
  return div("settings-scroll")
      .w(px(560))
      .max_h(px(std::max(200.0f, viewport.height - 96)))
      .overflow_y_scroll()
      .rounded(px(8))
      .bg(themed(rgb(255, 255, 255), rgb(28, 33, 43)))
      .child(div()
                 .flex()
                 .flex_col()
                 .child(div().padding(rem(1.5f)).font_weight(600).child(
                     div("settings-title").child("Settings")))
                 .child(std::move(body)));
}

}  // namespace marvek::settings
