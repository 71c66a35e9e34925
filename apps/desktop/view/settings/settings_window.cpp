#include "view/settings/settings_window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "actions/preference_actions.hpp"
#include "core/message_text.hpp"
#include "preferences/setters.hpp"
#include "session/config/files.hpp"
#include "settings/audio_check.hpp"
#include "settings_handlers/sliders.hpp"
#include "settings_handlers/window.hpp"
#include "shortcuts/matching.hpp"
#include "view/settings/appearance_page.hpp"
#include "view/settings/controls.hpp"
#include "view/steps/tooltips.hpp"
#include "view/update/update_bar.hpp"

namespace marvek::settings {

namespace {

using namespace ui;
using desktop::state::Desktop;
using session::settings::ShortcutAction;
using Elements = std::vector<AnyElement>;

const ThemedColor kMuted{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kQuiet{rgb(93, 102, 120), rgb(148, 159, 178)};
const ThemedColor kBlue{rgb(59, 91, 219), rgb(91, 124, 250)};
const ThemedColor kGreen{rgb(19, 128, 79), rgb(60, 207, 142)};
const ThemedColor kWarning{rgb(143, 91, 0), rgb(240, 178, 50)};
const ThemedColor kAmber = kWarning;
const ThemedColor kMark{rgb(27, 33, 48), rgb(232, 235, 242)};
const ThemedColor kBorder{rgb(225, 228, 234), rgb(38, 45, 58)};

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
struct Choice {
  std::string_view label;
  Value value;
};

// An option row for one settings key (none: never managed), its options in order, the one
// equal to `current` selected; each runs `setter` with its own value.
template <class Value>
AnyElement choice_row(const Desktop& d, std::string_view key, std::string_view id,
                      std::string_view caption, Value current,
                      std::initializer_list<Choice<Value>> choices,
                      void (*setter)(Desktop&, Value, Cx&), Window& window, const Weak& weak) {
  std::vector<ChoiceOption> options;
  for (const Choice<Value>& c : choices) {
    options.push_back(ChoiceOption{
        c.label, current == c.value,
        [setter, value = c.value](Desktop& s, Window*, Cx& cx) { setter(s, value, cx); }});
  }
  AnyElement row = segmented_choice(id, caption, std::move(options), window, weak);
  return key.empty() ? std::move(row) : managed_note(d, key, std::move(row));
}

// A line of text that takes the room left beside its button.
AnyElement intro_row(std::string_view id, std::string text, AnyElement button) {
  return centred_row(rem(0.5f))
      .child(grow_block()
                 .text_size(rem(0.875f))
                 .child(div(ElementId::named(id)).child(std::move(text))))
      .child(std::move(button));
}

Elements microphone_test(const Desktop& d, Window& window, const Weak& weak) {
  Elements out;
  const bool running = d.settings_view && d.settings_view->mic_test_running;
  const bool echo = d.settings_view && d.settings_view->echo_state == kEchoRunning;
  const bool hearing = d.settings_view && d.settings_view->hear_yourself;
  out.push_back(
      intro_row("mic-test-intro",
                running ? "Speak, and watch your level and the voice gate under Transmission."
                        : "Check your microphone without joining a channel.",
                settings_button(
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
  out.push_back(intro_row(
      "echo-test-intro", "Echo test: would others hear themselves?",
      settings_button("echo-test", echo ? "Stop" : "Test echo", window, weak,
                      [echo](Desktop& s, Window&, Cx& cx) { toggle_echo_test(s, echo, cx); })));
  if (d.settings_view && d.settings_view->audio_check_error) {
    out.push_back(status_line("audio-check-status", *d.settings_view->audio_check_error, kMuted));
  }
  if (d.settings_view && d.settings_view->echo_text) {
    out.push_back(status_line("echo-test-result", *d.settings_view->echo_text, kMuted));
  }
  return out;
}

LevelSlider settings_slider(const Desktop& d, LevelTarget target, Curve curve, float reset) {
  return LevelSlider{HoldOrigin{1, d.settings_open_count}, std::move(target), curve, reset};
}

// Whether some server has voice and the user's voice goes out on none of them.
bool muted_in_calls(const Desktop& d) {
  using client::client::ServerEntry;
  bool any_voice = false;
  for (const ServerEntry& s : d.client.servers) {
    if (s.connection != ServerEntry::Connection::Connected ||
        std::ranges::find(s.capabilities, "e2ee/1") != s.capabilities.end()) {
      continue;
    }
    any_voice = true;
    const bool speaking = std::ranges::find(d.client.voice_list, s.id) != d.client.voice_list.end();
    if (speaking && !s.self_mute && !s.self_deaf) return false;
  }
  return any_voice;
}

// The audio check's current reading; the application global stands in when it has none.
std::optional<LevelReading> check_reading(const Desktop& d, App& app) {
  if (d.settings_view) {
    if (auto r = desktop::preview::meter_reading(*d.settings_view)) {
      return LevelReading{r->level_db, r->speech_probability, r->gate_open};
    }
  }
  return microphone_readings(app).latest;
}

// The processed level, the speech probability and the gate while the microphone test runs.
AnyElement microphone_activity(const Desktop& d, const std::optional<LevelReading>& reading) {
  using session::settings::TransmitMode;
  const TransmitMode mode = d.settings.audio.transmit;
  const float sensitivity = d.settings.audio.vad_sensitivity;
  const float open = gate_open_threshold(sensitivity);
  const float hold = gate_hold_threshold(sensitivity);
  Div group = div("microphone-activity")
                  .role(Role::Group)
                  .aria_label("Microphone test")
                  .flex()
                  .flex_col()
                  .padding(rem(0.75f))
                  .gap(rem(0.75f))
                  .rounded(px(8))
                  .border(px(1))
                  .border_color(kBorder);
  if (muted_in_calls(d)) {
    constexpr std::string_view kText = "Muted in calls · this test still uses your microphone";
    group =
        std::move(group).child(div("test-while-muted")
                                   .role(Role::Status)
                                   .aria_label(kText)
                                   .flex()
                                   .flex_row()
                                   .items_center()
                                   .gap(rem(0.5f))
                                   .text_size(rem(0.75f))
                                   .text_color(kAmber)
                                   .child(icon("mic-off").size(px(14)).tint(kAmber))
                                   .child(div("test-while-muted-text").child(std::string(kText))));
  }

  const std::vector<MeterMark> level_marks{{10.0f / 70.0f, kMark}};
  std::optional<MeterFill> level_fill;
  std::optional<LevelNumeric> level_numeric;
  std::string level_text = "—";
  if (reading) {
    const float l = reading->level_dbfs;
    level_text = l < -70 ? fmt::format("below {:.0f} dBFS", -70.0f) : fmt::format("{:.0f} dBFS", l);
    level_fill = MeterFill{(l + 70) / 70, l > -60 ? kBlue : kQuiet};
    level_numeric = LevelNumeric{std::clamp<double>(l, -70, 0), -70, 0};
  }
  group = std::move(group).child(level_row(
      "input-level", "Processed input level", level_text, level_meter(level_fill, level_marks),
      fmt::format("After echo cancellation, noise suppression and gain. Marked: {:.0f} dBFS, below "
                  "which the voice gate stays closed.",
                  -60.0f),
      level_numeric));

  const bool gated = mode == TransmitMode::VoiceActivity;
  std::vector<MeterMark> speech_marks;
  if (gated) speech_marks = {{open, kMark}, {hold, kMuted}};
  std::optional<MeterFill> speech_fill;
  std::optional<LevelNumeric> speech_numeric;
  std::string speech_text = "—";
  if (reading) {
    const float p = reading->speech_probability;
    speech_text = fmt::format("{:.0f} %", p * 100);
    speech_fill = MeterFill{p, p >= open ? kGreen : kQuiet};
    speech_numeric = LevelNumeric{p * 100.0, 0, 100};
  }
  group = std::move(group).child(level_row(
      "speech-probability", "Speech probability", speech_text,
      level_meter(speech_fill, speech_marks),
      gated ? fmt::format("Marked from your sensitivity: the gate opens above {:.0f} % and, once "
                          "open, stays open down to {:.0f} %. In calls, echo protection can raise "
                          "these. Not a loudness.",
                          open * 100, hold * 100)
            : std::string("How confident speech detection is that this is speech. Not a loudness."),
      speech_numeric));

  std::string gate = "—";
  ThemedColor gate_color = kQuiet;
  if (mode == TransmitMode::Continuous) {
    gate = "Continuous: no voice gate, everything you say is sent in calls";
  } else if (mode == TransmitMode::PushToTalk) {
    gate = "Push to talk: you transmit while you hold its key";
  } else if (reading && reading->gate_open) {
    gate = *reading->gate_open ? "Voice gate open" : "Voice gate closed";
    if (*reading->gate_open) gate_color = kGreen;
  }
  return std::move(group).child(
      centred_row(rem(0.5f))
          .text_size(rem(0.875f))
          .child(div().w(px(8)).h(px(8)).rounded_full().bg(gate_color))
          .child(div("gate-state")
                     .role(Role::Status)
                     .aria_label(gate)
                     .child(div("gate-state-text").child(gate)))
          .child(div()
                     .text_size(rem(0.75f))
                     .text_color(kQuiet)
                     .child(div("gate-state-note").child("· a local test, nothing is sent"))));
}

Elements transmission(const Desktop& d, Window& window, const Weak& weak) {
  using session::settings::TransmitMode;
  const TransmitMode mode = d.settings.audio.transmit;
  Elements out;
  out.push_back(choice_row(d, "audio.transmit", "transmit-mode", "Transmission mode", mode,
                           {{"Voice activity", TransmitMode::VoiceActivity},
                            {"Push to talk", TransmitMode::PushToTalk},
                            {"Continuous", TransmitMode::Continuous}},
                           set_transmit_mode, window, weak));
  if (d.settings_view && d.settings_view->mic_test_running) {
    out.push_back(microphone_activity(d, check_reading(d, window.app())));
  }
  if (mode == TransmitMode::PushToTalk) {
    if (!d.settings.shortcuts.contains(session::settings::ShortcutAction::PushToTalk)) {
      out.push_back(
          div()
              .text_size(rem(0.75f))
              .text_color(kMuted)
              .child(div("ptt-note").child("Choose a push-to-talk key under Shortcuts below.")));
    }
    return out;
  }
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
                     .text_color(kQuiet)
                     .child(div(ElementId("sensitivity", 3)).child("0 %: stricter"))
                     .child(div(ElementId("sensitivity", 4)).child("100 %: more sensitive")));
  out.push_back(managed_note(d, "audio.vad_sensitivity", std::move(column)));
  return out;
}

void choose_bitrate(Desktop& d, std::uint32_t bitrate, Cx& cx) {
  set_voice_bitrate(d, bitrate, cx);
}

Elements voice_quality(const Desktop& d, Window& window, const Weak& weak) {
  const std::uint32_t rate = d.settings.voice_bitrate;
  Elements out;
  out.push_back(choice_row<std::uint32_t>(d, "voice_bitrate", "voice-bitrate", "Voice bitrate",
                                          rate,
                                          {{"64 kb/s", 64'000},
                                           {"96 kb/s", 96'000},
                                           {"128 kb/s", 128'000},
                                           {"192 kb/s", 192'000},
                                           {"256 kb/s", 256'000}},
                                          choose_bitrate, window, weak));
  constexpr std::array<std::uint32_t, 5> kPresets{64'000, 96'000, 128'000, 192'000, 256'000};
  if (std::ranges::find(kPresets, rate) == kPresets.end()) {
    out.push_back(status_line("voice-bitrate-custom",
                              fmt::format("Custom: {}", core::message_text::format_kbps(rate)),
                              kMuted));
  }
  for (VoiceQualityLine& line : voice_quality_lines(d.client.servers, rate)) {
    if (line.server) {
      out.push_back(status_line(ElementId("voice-bitrate-server", *line.server),
                                std::move(line.text), kWarning));
    } else {
      out.push_back(status_line(ElementId("voice-bitrate-summary", line.index),
                                std::move(line.text), kMuted));
    }
  }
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
                       .text_color(recording ? kBlue : kMuted)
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
              grow_block()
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
                     .border_color(recording ? kBlue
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
  Elements out;
  out.push_back(flag_row(d, "noise-suppression", d.settings.audio.noise_suppression,
                         "RNNoise removes steady background noise.", window, weak));
  out.push_back(flag_row(d, "automatic-gain", d.settings.audio.automatic_gain,
                         "Keeps your voice at a steady level, with a limiter.", window, weak));
  out.push_back(choice_row(
      d, "audio.echo_cancellation", "echo-mode", "Echo cancellation",
      d.settings.audio.echo_cancellation,
      {{"Automatic", EchoMode::Auto}, {"Always on", EchoMode::On}, {"Off", EchoMode::Off}},
      set_echo_cancellation, window, weak));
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

// The update's state, or the version, with the button that copies the version.
AnyElement version_row(const Desktop& d, Window& window, const Weak& weak) {
  return centred_row(rem(0.75f))
      .child(grow_block()
                 .text_size(rem(0.75f))
                 .text_color(kMuted)
                 .child(div("update-status").child(update_status_text(d.update_status))))
      .child(settings_button("copy-version", "Copy version", window, weak,
                             [](Desktop&, Window&, Cx& cx) {
                               cx.app().write_to_clipboard(ClipboardItem::plain(program_version()));
                             }));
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
  out.push_back(version_row(d, window, weak));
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

// A line of small muted text, the text element carrying `id`.
AnyElement muted_note(std::string_view id, std::string text) {
  return div()
      .text_size(rem(0.75f))
      .text_color(kMuted)
      .child(div(ElementId::named(id)).child(std::move(text)));
}

void choose_image_quality(Desktop& d, session::settings::ImageQuality quality, Cx& cx) {
  set_image_quality(d, quality, cx);
}

Elements images(const Desktop& d, Window& window, const Weak& weak) {
  using session::settings::ImageQuality;
  Elements out;
  out.push_back(choice_row(d, "image_quality", "image-quality-default", "Image quality",
                           d.settings.image_quality,
                           {{"Low", ImageQuality::Low},
                            {"High", ImageQuality::High},
                            {"Original", ImageQuality::Original}},
                           choose_image_quality, window, weak));
  out.push_back(muted_note("image-quality-hint",
                           "Each new message starts with this. Original sends the file."));
  return out;
}

void choose_link_previews(Desktop& d, std::uint8_t mode, Cx& cx) {
  set_link_preview_mode(d, mode, cx);
}

// The mode in effect, not the stored one; the choice is never shown as managed, as a managed
// mode comes back through the setter.
Elements link_previews(const Desktop& d, Window& window, const Weak& weak) {
  const bool on = d.composer_preview.draft.mode != 0;
  Elements out;
  out.push_back(div()
                    .flex()
                    .flex_col()
                    .gap(rem(0.5f))
                    .child(choice_row<std::uint8_t>(d, {}, "link-preview-mode", "Link previews",
                                                    on ? 1 : 0, {{"Off", 0}, {"Direct", 1}},
                                                    choose_link_previews, window, weak))
                    .child(muted_note("link-preview-privacy",
                                      "Off makes no requests. Direct contacts the website. "
                                      "Receivers never fetch previews.")));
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

MicrophoneReadings& microphone_readings(App& app) {
  return app.global_or_default<MicrophoneReadings>();
}

std::string program_version() { return fmt::format("Marvek {}", session::config::version_text()); }

std::string update_status_text(const desktop::state::UpdateStatus& status) {
  namespace us = desktop::state::update_status;
  return std::visit(
      [](const auto& s) -> std::string {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, us::Checking>) {
          return "Checking…";
        } else if constexpr (std::is_same_v<T, us::UpToDate>) {
          return fmt::format("{} is up to date.", program_version());
        } else if constexpr (std::is_same_v<T, desktop::state::AvailableUpdate>) {
          return fmt::format("Marvek {} is available.", desktop::view::version_text(s.version));
        } else if constexpr (std::is_same_v<T, us::Downloading>) {
          return "Installing the update…";
        } else if constexpr (std::is_same_v<T, us::Installed>) {
          return "Update installed; restart to use it.";
        } else if constexpr (std::is_same_v<T, us::Failed>) {
          return fmt::format("Update failed: {}", s.text);
        } else {
          return program_version();
        }
      },
      status);
}

std::string voice_bitrate_summary(const client::client::VoiceQualityLimits& limits) {
  using Reason = client::client::VoiceQualityLimits::Reason;
  const std::string range =
      core::message_text::format_bitrate_range(limits.requested, limits.effective);
  switch (limits.reason) {
    case Reason::ServerBandwidth:
      return fmt::format("{} \u00b7 server limit", range);
    case Reason::NoVoice:
      return "Not sending \u00b7 server limit";
    case Reason::OtherServer:
      return fmt::format("{} \u00b7 shared encoder", range);
    case Reason::AsRequested:
      break;
  }
  return range;
}

std::vector<VoiceQualityLine> voice_quality_lines(
    const std::vector<client::client::ServerEntry>& servers, std::uint32_t requested) {
  using client::client::ServerEntry;
  using Reason = client::client::VoiceQualityLimits::Reason;
  constexpr std::size_t kNamed = 5;
  std::size_t within = 0;
  std::vector<std::pair<std::size_t, client::client::VoiceQualityLimits>> limited;
  for (std::size_t row = 0; row < servers.size(); ++row) {
    const ServerEntry& s = servers[row];
    // End-to-end servers send at the requested rate and are left out of every count.
    if (s.connection != ServerEntry::Connection::Connected ||
        std::ranges::find(s.capabilities, "e2ee/1") != s.capabilities.end()) {
      continue;
    }
    const auto limits = client::client::voice_quality_limits(servers, row, requested);
    if (!limits) continue;
    if (limits->reason == Reason::AsRequested) {
      ++within;
    } else {
      limited.emplace_back(row, *limits);
    }
  }
  const std::string rate = core::message_text::format_kbps(requested);
  std::vector<VoiceQualityLine> lines;
  const auto summary = [&](std::string text) {
    lines.push_back(VoiceQualityLine{std::move(text), std::nullopt, lines.size()});
  };
  if (limited.empty()) {
    if (within > 0) summary(fmt::format("All servers: {}", rate));
    return lines;
  }
  for (std::size_t i = 0; i < limited.size() && i < kNamed; ++i) {
    const auto& [row, limits] = limited[i];
    lines.push_back(
        VoiceQualityLine{fmt::format("{}: {}", servers[row].name, voice_bitrate_summary(limits)),
                         row, lines.size()});
  }
  if (limited.size() > kNamed) {
    summary(fmt::format("+{} more in Connection info", limited.size() - kNamed));
  }
  if (within > 0) summary(fmt::format("Other servers: {}", rate));
  return lines;
}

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
      appearance::appearance_section(d, window, weak),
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
  // The title, the panel and the scrolling are the dialog frame's.
  return div().flex().flex_col().child(std::move(body));
}

}  // namespace marvek::settings
