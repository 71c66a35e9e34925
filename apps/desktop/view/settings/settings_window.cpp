/*
 * Turns the current Desktop state into the content of the settings window: a builder per section
 * returns a list of elements, and settings_window pairs those lists with the section titles by
 * position. Builders read the Desktop as const; changes happen later, when a control's action runs
 * with a mutable Desktop and hands the value to a setter or handler. Actions therefore carry
 * copies of what was drawn, not references into the drawing call. Rows bound to a settings key
 * pass through managed_note, which closes them when the system configuration fixes that key. The
 * one thing remembered here between drawings is the certificate fingerprint.
 */
#include "view/settings/settings_window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "actions/preference_actions.hpp"
#include "client/audio/warnings.hpp"
#include "core/message_text.hpp"
#include "preferences/setters.hpp"
#include "session/config/files.hpp"
#include "session/config/identity_file.hpp"
#include "settings/audio_check.hpp"
#include "settings_handlers/sliders.hpp"
#include "settings_handlers/window.hpp"
#include "shortcuts/bindings.hpp"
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

// A ThemedColor holds two variants of the same role. Change both together, so that text keeps its
// contrast whichever variant is drawn.
const ThemedColor kMuted{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kQuiet{rgb(93, 102, 120), rgb(148, 159, 178)};
const ThemedColor kBlue{rgb(59, 91, 219), rgb(91, 124, 250)};
const ThemedColor kGreen{rgb(19, 128, 79), rgb(60, 207, 142)};
const ThemedColor kWarning{rgb(143, 91, 0), rgb(240, 178, 50)};
// Shares kWarning's value, so alert icons and warning text change colour together. It has to stay
// below kWarning, because it is initialised from it.
const ThemedColor kAmber = kWarning;
const ThemedColor kMark{rgb(27, 33, 48), rgb(232, 235, 242)};
const ThemedColor kBorder{rgb(225, 228, 234), rgb(38, 45, 58)};

// The fixed description of one shortcut. The chord the user stored lives in the settings map, and
// effective_chord combines the two.
struct ShortcutInfo {
  // Appended to "shortcuts." to form the dotted settings key that shortcut_row gives to
  // managed_note, for example "shortcuts.push-to-talk".
  std::string_view key;
  std::string_view label;
  std::string_view default_chord;  // empty: none
  std::string_view detail;
};
// A row's position is its ShortcutAction number: effective_chord casts the index to the enum and
// shortcut_row casts the recorded action back to an index. Order must follow the enum.
// shortcut_row also tests rows 0 and 3 by number and treats rows 0 to 3 as the ones that can work
// system-wide, so inserting a row near the top shifts those tests too.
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
  // The index is both the enum value looked up here and the row read from kShortcuts below, so it
  // must be less than 7.
  const auto it = d.settings.shortcuts.find(static_cast<ShortcutAction>(index));
  if (it != d.settings.shortcuts.end()) {
    // A stored "none" or empty chord is a deliberate removal and must beat the default. For row 4
    // ("find"), a stored "none" gives no chord, while no stored entry at all falls through to
    // "ctrl-k".
    if (it->second == "none" || it->second.empty()) return std::nullopt;
    return it->second;
  }
  if (kShortcuts[index].default_chord.empty()) return std::nullopt;
  return std::string(kShortcuts[index].default_chord);
}

// A toggle of the preference table, drawn with the value it holds now.
AnyElement flag_row(const Desktop& d, std::string_view id, bool shown, std::string detail,
                    Window& window, const Weak& weak) {
  // Both values come from the row of settings_rows() with this id. If none matches, the id itself
  // is drawn as the label and the key stays empty, which leaves the row outside managed_note.
  std::string_view label = id;
  std::string_view key;
  for (const SettingsRow& row : settings_rows()) {
    if (row.id == id) {
      label = row.label;
      key = row.key;
    }
  }
  // The action owns a copy of the id, since a string_view could outlive its text by the time of
  // the click. It also carries `shown`, the value that was on screen, so apply_settings_row learns
  // what the user saw when choosing.
  AnyElement row =
      switch_row(id, label, std::move(detail), shown, window, weak,
                 [id = std::string(id), shown](Desktop& s, Window*, Cx& cx) {
                   (void)apply_settings_row(s, id, RowChoice{shown, std::nullopt, 0}, cx);
                 });
  // Without a key there is nothing to look up in the system configuration, so the row is returned
  // as it is.
  return key.empty() ? std::move(row) : managed_note(d, key, std::move(row));
}

// Pairs a button's text with the typed value it stands for, so that choice_row can serve enums and
// integers alike.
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
  // The options are rebuilt at each drawing. When no choice equals `current`, no option is
  // selected; voice_quality relies on this for a bitrate outside its list.
  std::vector<ChoiceOption> options;
  for (const Choice<Value>& c : choices) {
    // The value is copied into the action because the initializer list is gone by the time a
    // button is pressed. The setter is a plain function pointer, so it can be captured without
    // lifetime concerns.
    options.push_back(ChoiceOption{
        c.label, current == c.value,
        [setter, value = c.value](Desktop& s, Window*, Cx& cx) { setter(s, value, cx); }});
  }
  AnyElement row = segmented_choice(id, caption, std::move(options), window, weak);
  return key.empty() ? std::move(row) : managed_note(d, key, std::move(row));
}

// The members follow ButtonLook's order: fill, hover, label. The label is white in both variants,
// so both fills have to stay dark enough to read it on.
const ButtonLook kPrimaryButton{{rgb(59, 91, 219), rgb(91, 124, 250)},
                                {rgb(47, 75, 194), rgb(111, 140, 255)},
                                {rgb(255, 255, 255), rgb(255, 255, 255)}};

// An 18 px icon, a line of text that takes the room left and the row's button.
AnyElement intro_row(std::string_view glyph, std::string_view id, std::string text,
                     AnyElement button) {
  // The text block takes the room left over, which pushes the button to the far end whatever the
  // length of the text.
  return centred_row(rem(0.5f))
      .child(icon(glyph).size(px(18)).tint(kMuted))
      .child(grow_block()
                 .text_size(rem(0.875f))
                 .child(div(ElementId::named(id)).child(std::move(text))))
      .child(std::move(button));
}

// The echo test's line below the buttons: what runs, the failure or the measured outcome.
std::optional<AnyElement> echo_outcome(const desktop::state::SettingsViewState& test) {
  // Three cases in order: a running test has a fixed message, a test that is neither running nor
  // idle shows its stored text, and anything else draws no line. A stored text left over from
  // before is thus hidden while a new test runs.
  std::string text;
  ThemedColor colour = kMuted;
  if (test.echo_state == kEchoRunning) {
    text = "Playing the test sound through your speakers for about 7 seconds…";
  } else if (test.echo_state != kEchoIdle && test.echo_text) {
    // The same field carries failures and measured outcomes; echo_result affects the colour alone.
    // A result that is neither good nor a warning stays in the muted colour.
    text = *test.echo_text;
    if (test.echo_result == desktop::preview::kEchoToneGood) colour = kGreen;
    if (test.echo_result == desktop::preview::kEchoToneWarning) colour = kAmber;
  } else {
    return std::nullopt;
  }
  // The status role sits on a wrapper around the text, so assistive technology can announce the
  // outcome when it appears.
  return div("echo-test-result")
      .role(Role::Status)
      .child(status_line("echo-test-text", std::move(text), colour));
}

// Without settings_view there is no test state to draw, so the section has no rows. The flags read
// here are also captured by the button actions, so each toggle receives the state its label was
// drawn from: a button reading "Stop test" passes running = true.
Elements microphone_test(const Desktop& d, Window& window, const Weak& weak) {
  Elements out;
  if (!d.settings_view) return out;
  const desktop::state::SettingsViewState& test = *d.settings_view;
  const bool running = test.mic_test_running;
  const bool echo = test.echo_state == kEchoRunning;
  const bool hearing = test.hear_yourself;
  out.push_back(
      intro_row("mic", "mic-test-intro",
                running ? "Speak, and watch your level and the voice gate under Transmission."
                        : "Check your microphone without joining a channel.",
                settings_button(
                    "mic-test", running ? "Stop test" : "Test microphone", window, weak,
                    [running](Desktop& s, Window&, Cx& cx) { toggle_mic_test(s, running, cx); }, {},
                    running ? kNeutralButton : kPrimaryButton)));
  // Playback of one's own voice makes sense only during a microphone test, so the switch appears
  // and disappears with it.
  if (running) {
    out.push_back(switch_row("hear-yourself", "Hear yourself",
                             "Plays back what others would hear, after noise suppression and the "
                             "voice gate. Use headphones.",
                             hearing, window, weak, [hearing](Desktop& s, Window*, Cx& cx) {
                               toggle_hear_yourself(s, hearing, cx);
                             }));
  }
  out.push_back(intro_row(
      "volume", "echo-test-intro", "Echo test: would others hear themselves?",
      settings_button("echo-test", echo ? "Stop" : "Test echo", window, weak,
                      [echo](Desktop& s, Window&, Cx& cx) { toggle_echo_test(s, echo, cx); })));
  // The icon's 18 px box matches the icon width in intro_row, so the warning text lines up with
  // the texts above although this icon is 14 px. The row aligns to the start to keep the icon
  // beside the first line when the text wraps.
  out.push_back(
      div()
          .flex()
          .flex_row()
          .items_start()
          .gap(rem(0.5f))
          .text_size(rem(0.75f))
          .text_color(kMuted)
          .child(div().w(px(18)).flex_shrink(0).flex().justify_center().child(
              icon("alert").size(px(14)).tint(kAmber)))
          .child(grow_block().whitespace_normal().child(
              div("echo-test-warning")
                  .child(
                      "Turn your volume down first: the test plays a speech-like sound for about 7 "
                      "seconds. Use your speakers to find out whether the microphone picks them "
                      "up; with headphones it can only confirm that no sound leaks back."))));
  if (auto outcome = echo_outcome(test)) out.push_back(std::move(*outcome));
  return out;
}

// The origin includes settings_open_count, which ties a held slider to this opening of the window
// and distinguishes it from one held in another opening. `reset` is the value the slider returns
// to; the callers pass the default from a fresh ClientSettings.
LevelSlider settings_slider(const Desktop& d, LevelTarget target, Curve curve, float reset) {
  return LevelSlider{HoldOrigin{1, d.settings_open_count}, std::move(target), curve, reset};
}

// Whether some server has voice and the user's voice goes out on none of them.
bool muted_in_calls(const Desktop& d) {
  using client::client::ServerEntry;
  // Tells "no voice server at all" from "voice servers, but silent on them". With nothing
  // connected the result is false, and no muted notice is drawn.
  bool any_voice = false;
  for (const ServerEntry& s : d.client.servers) {
    if (s.connection != ServerEntry::Connection::Connected ||
        std::ranges::find(s.capabilities, "e2ee/1") != s.capabilities.end()) {
      // Servers that are not connected, or that announce "e2ee/1", count neither as having voice
      // nor as carrying the user's voice.
      continue;
    }
    any_voice = true;
    const bool speaking = std::ranges::find(d.client.voice_list, s.id) != d.client.voice_list.end();
    // One server that carries the voice settles the answer. For example, with two counted servers,
    // muted on the first and absent from voice_list on the second, the loop runs to the end and
    // returns true; unmuting on the first returns false here.
    if (speaking && !s.self_mute && !s.self_deaf) return false;
  }
  return any_voice;
}

// The audio check's current reading; the application global stands in when it has none.
std::optional<LevelReading> check_reading(const Desktop& d, App& app) {
  // The window's own reading comes first. A settings_view that has no reading yet falls through to
  // the global one instead of blanking the meters.
  if (d.settings_view) {
    if (auto r = desktop::preview::meter_reading(*d.settings_view)) {
      return LevelReading{r->level_db, r->speech_probability, r->gate_open};
    }
  }
  // May still be empty; microphone_activity then draws dashes and empty meters.
  return microphone_readings(app).latest;
}

// The processed level, the speech probability and the gate while the microphone test runs.
AnyElement microphone_activity(const Desktop& d, const std::optional<LevelReading>& reading) {
  using session::settings::TransmitMode;
  // Mode and sensitivity are read once, so the marks, the fill colour and the help text below
  // agree with each other within a drawing.
  const TransmitMode mode = d.settings.audio.transmit;
  const float sensitivity = d.settings.audio.vad_sensitivity;
  // The two thresholds differ on purpose: speech must rise above `open` to start, but an open gate
  // holds down to `hold`, which avoids flickering on probabilities near a single limit.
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
  // The notice explains an apparent contradiction: the meters move although calls receive nothing.
  // The container carries the whole sentence as its accessible label.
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

  // The bar spans -70 to 0 dBFS, so a level l sits at (l + 70) / 70. The mark at -60 dBFS is
  // therefore at 10 / 70, about 0.14 of the width. Changing the range means changing this, the
  // fill, the numeric limits and the texts together.
  const std::vector<MeterMark> level_marks{{10.0f / 70.0f, kMark}};
  // Fill and numeric value stay unset without a reading, so "no data" looks different from a
  // measured silence: the text is a dash and the bar has no fill.
  std::optional<MeterFill> level_fill;
  std::optional<LevelNumeric> level_numeric;
  std::string level_text = "—";
  if (reading) {
    const float l = reading->level_dbfs;
    // A level of -82 reads "below -70 dBFS" and -35.4 reads "-35 dBFS". Levels under the bar's
    // lower end are not given as a figure.
    level_text = l < -70 ? fmt::format("below {:.0f} dBFS", -70.0f) : fmt::format("{:.0f} dBFS", l);
    // A level of -35 fills half the bar. The colour turns blue strictly above -60, so a level
    // exactly on the mark still counts as below it.
    level_fill = MeterFill{(l + 70) / 70, l > -60 ? kBlue : kQuiet};
    // The value for assistive technology is clamped to its announced range: a level of -82 is
    // given as -70.
    level_numeric = LevelNumeric{std::clamp<double>(l, -70, 0), -70, 0};
  }
  group = std::move(group).child(level_row(
      "input-level", "Processed input level", level_text, level_meter(level_fill, level_marks),
      fmt::format("After echo cancellation, noise suppression and gain. Marked: {:.0f} dBFS, below "
                  "which the voice gate stays closed.",
                  -60.0f),
      level_numeric));

  // The threshold marks and their explanation apply to voice activity alone; the other two modes
  // have no gate for the probability to open.
  const bool gated = mode == TransmitMode::VoiceActivity;
  std::vector<MeterMark> speech_marks;
  // `open` is the stronger mark and `hold` the muted one. level_meter draws marks in order, so
  // `hold` lies on top where the two meet.
  if (gated) speech_marks = {{open, kMark}, {hold, kMuted}};
  std::optional<MeterFill> speech_fill;
  std::optional<LevelNumeric> speech_numeric;
  std::string speech_text = "—";
  if (reading) {
    const float p = reading->speech_probability;
    // One probability feeds three scales: 0.42 becomes the text "42 %", a fill of 0.42 and a
    // numeric value of 42 on 0 to 100.
    speech_text = fmt::format("{:.0f} %", p * 100);
    // Green means the probability reaches the opening threshold, not that the gate is open.
    // Between `hold` and `open` the fill is quiet even though an already open gate stays open; the
    // line below reports the gate itself.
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

  // The dash remains in voice activity mode until a reading knows the gate's state.
  std::string gate = "—";
  ThemedColor gate_color = kQuiet;
  // The mode is checked before the reading, so a gate state measured during the test is not shown
  // in modes that do not use a gate.
  if (mode == TransmitMode::Continuous) {
    gate = "Continuous: no voice gate, everything you say is sent in calls";
  } else if (mode == TransmitMode::PushToTalk) {
    gate = "Push to talk: you transmit while you hold its key";
  } else if (reading && reading->gate_open) {
    // gate_open is optional: the enclosing condition tests that it is known, and the dereference
    // here tests whether the gate is open.
    gate = *reading->gate_open ? "Voice gate open" : "Voice gate closed";
    if (*reading->gate_open) gate_color = kGreen;
  }
  // The dot's colour repeats what the text says, so the state does not depend on seeing colour.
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
  // The mode decides how far the section goes: continuous ends after the mode choice and any
  // meters, push to talk may add a hint, and voice activity adds the sensitivity slider.
  const TransmitMode mode = d.settings.audio.transmit;
  Elements out;
  out.push_back(choice_row(d, "audio.transmit", "transmit-mode", "Transmission mode", mode,
                           {{"Voice activity", TransmitMode::VoiceActivity},
                            {"Push to talk", TransmitMode::PushToTalk},
                            {"Continuous", TransmitMode::Continuous}},
                           set_transmit_mode, window, weak));
  // Placed before the returns below, so the meters show in all three modes while the test runs.
  if (d.settings_view && d.settings_view->mic_test_running) {
    out.push_back(microphone_activity(d, check_reading(d, window.app())));
  }
  if (mode == TransmitMode::PushToTalk) {
    // The hint depends on the settings map having an entry for the key, since push to talk has no
    // default chord in kShortcuts.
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
  // A default-constructed ClientSettings supplies the slider's reset value, so it follows the
  // default in the settings type instead of repeating a number here.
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
  // The whole column is wrapped, so the end labels are dimmed together with the slider when the
  // sensitivity is fixed.
  out.push_back(managed_note(d, "audio.vad_sensitivity", std::move(column)));
  return out;
}

// Has exactly the function type that choice_row's `setter` parameter asks for, which lets its
// address be passed there.
void choose_bitrate(Desktop& d, std::uint32_t bitrate, Cx& cx) {
  set_voice_bitrate(d, bitrate, cx);
}

Elements voice_quality(const Desktop& d, Window& window, const Weak& weak) {
  const std::uint32_t rate = d.settings.voice_bitrate;
  Elements out;
  // `rate` may be outside these five values, for instance after an edit to the settings file; then
  // no button is selected and the custom line below names the rate.
  out.push_back(choice_row<std::uint32_t>(d, "voice_bitrate", "voice-bitrate", "Voice bitrate",
                                          rate,
                                          {{"64 kb/s", 64'000},
                                           {"96 kb/s", 96'000},
                                           {"128 kb/s", 128'000},
                                           {"192 kb/s", 192'000},
                                           {"256 kb/s", 256'000}},
                                          choose_bitrate, window, weak));
  // Has to list the same rates as the buttons above. A rate added to the buttons alone would be
  // drawn as selected and also announced as "Custom".
  constexpr std::array<std::uint32_t, 5> kPresets{64'000, 96'000, 128'000, 192'000, 256'000};
  // With a rate of 100'000 nothing is found and a "Custom" line appears; with 96'000 its button is
  // selected and the line is left out.
  if (std::ranges::find(kPresets, rate) == kPresets.end()) {
    out.push_back(status_line("voice-bitrate-custom",
                              fmt::format("Custom: {}", core::message_text::format_kbps(rate)),
                              kMuted));
  }
  // A line with a server names one that cannot use the requested rate and is drawn as a warning;
  // the others are summaries. The two kinds use different id names, so a server's row number
  // cannot collide with a summary's index.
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

// The fill is plain and the label muted, so clearing stands back behind the Record button beside
// it.
const ButtonLook kClearButton{
    {rgb(255, 255, 255), rgb(28, 33, 43)}, {rgb(230, 233, 238), rgb(35, 42, 54)}, kMuted};

// Whether the portal has answered the binding request now in force.
bool shortcuts_granted(const desktop::shortcuts::ShortcutBindings& b) {
  // A status that is set counts as not granted, even when the shortcuts are bound. shortcuts()
  // draws that same status under the rows, so the rows then make no statement about system-wide
  // use.
  return b.bound && b.events && !b.status;
}

// Draws a shortcut from three sources: the fixed row in kShortcuts, the chord in force and the
// answer of the desktop's shortcut service. `n` also numbers the row's element ids, which keeps
// them distinct between rows.
AnyElement shortcut_row(const Desktop& d, std::uint8_t n, Window& window, const Weak& weak) {
  const ShortcutInfo& info = kShortcuts[n];
  // shortcut_recording holds a single action, so at most one row is in recording state.
  const bool recording =
      d.shortcut_recording && static_cast<std::uint8_t>(*d.shortcut_recording) == n;
  const std::optional<std::string> chord = effective_chord(d, n);
  std::string detail(info.detail);
  // The first matching case wins. Recording comes first, then a key the current mode ignores, then
  // how far the key reaches. A push-to-talk key in continuous mode thus says "Only in push-to-talk
  // mode." even when the desktop granted it. Without a chord the text from kShortcuts stays.
  if (recording) {
    detail = "Press the key, with any modifiers. Esc cancels.";
  } else if (chord && n == 0 &&
             d.settings.audio.transmit != session::settings::TransmitMode::PushToTalk) {
    detail = "Only in push-to-talk mode.";
  } else if (chord && n == 3 &&
             d.settings.audio.transmit == session::settings::TransmitMode::PushToTalk) {
    detail = "Only with voice activity or continuous transmission.";
  } else if (chord && n < 4 && shortcuts_granted(d.shortcut_bindings)) {
    // Reached after the desktop has answered. No label for this row means that this particular
    // shortcut was left out of the grant, so it works with the window focused.
    detail = desktop::shortcuts::system_wide_label(d.shortcut_bindings, n)
                 .value_or("Only while Marvek is focused: the desktop did not grant it.");
  }
  // Recording hides the old chord behind "…", so the previous key is not mistaken for the one
  // being captured.
  const std::string key_label =
      recording ? "…" : (chord ? desktop::shortcuts::chord_label(*chord) : "Not set");
  Div detail_box = div(ElementId("shortcut-detail", n))
                       .text_size(rem(0.75f))
                       .text_color(recording ? kBlue : kMuted)
                       .child(div(ElementId("shortcut-detail-text", n)).child(std::move(detail)));
  // The status role is given to the prompt while recording, so assistive technology can announce
  // it; the resting descriptions are not live text.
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
                     .bg(ThemedColor{rgb(230, 232, 236), rgb(15, 18, 24)})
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
  // The slot keeps its width without a binding, so the rows' columns line up.
  Div clear_slot = div().w(px(64)).flex_shrink(0);
  // Offered for a default chord too: "find" shows Clear with nothing stored, because
  // effective_chord still returns "ctrl-k".
  if (chord) {
    clear_slot = std::move(clear_slot)
                     .child(settings_button(
                         ElementId("clear-shortcut", n), "Clear", window, weak,
                         [n](Desktop& s, Window&, Cx& cx) { clear_shortcut(s, n, cx); },
                         fmt::format("Clear {} shortcut", info.label), kClearButton));
  }
  row = std::move(row).child(std::move(clear_slot));
  // The key is built per row, so the system configuration can fix one shortcut and leave the
  // others editable.
  return managed_note(d, fmt::format("shortcuts.{}", info.key), std::move(row));
}

Elements shortcuts(const Desktop& d, Window& window, const Weak& weak) {
  Elements out;
  for (std::uint8_t n = 0; n < kShortcuts.size(); ++n)
    out.push_back(shortcut_row(d, n, window, weak));
  if (const auto& status = d.shortcut_bindings.status) {
    // The tooltip is built later, when the pointer rests on the line, so its closure takes a copy
    // of the text instead of a reference into the Desktop.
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

// The selected server's entry, if any.
const client::client::ServerEntry* selected_entry(const Desktop& d) {
  // Null covers both no selection and a selected id that is no longer in the list. The pointer
  // leads into d.client.servers, so use it within the drawing and do not store it in an action: a
  // change to that vector can invalidate it.
  if (!d.client.selected_server) return nullptr;
  const auto it = std::ranges::find(d.client.servers, *d.client.selected_server,
                                    &client::client::ServerEntry::id);
  return it == d.client.servers.end() ? nullptr : &*it;
}

// One device report as the audio sections read it. The devices' descriptions of a server's
// report are not kept, so its devices show by name.
struct DeviceReport {
  settings::DeviceList inputs;
  settings::DeviceList outputs;
  std::optional<std::string> current_input;
  std::optional<std::string> current_output;
  // Tells "off" from "unknown": both leave `echo` empty, and the status sentence is drawn only
  // when this is true.
  bool reported = false;            // the echo canceller below is known
  std::optional<std::string> echo;  // "own" or a system canceller's name; none: off
  std::optional<std::string> noise_suppression;
  std::optional<std::string> echo_reference;
  // One non-empty list is enough, so a machine with speakers and no microphone still gets its
  // device lists.
  bool has_devices() const { return !inputs.empty() || !outputs.empty(); }
};

// Splits a newline-separated list and uses the name as its own description. "A\n\nB" gives (A, A)
// and (B, B), since empty pieces are skipped; an unset value gives an empty list.
DeviceList split_names(const std::optional<std::string>& joined) {
  DeviceList out;
  if (!joined) return out;
  std::string_view rest = *joined;
  for (;;) {
    // When no newline is left, `end` is npos and substr takes all that remains. The last name is
    // therefore added before the loop ends.
    const std::size_t end = rest.find('\n');
    const std::string name(rest.substr(0, end));
    if (!name.empty()) out.emplace_back(name, name);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

// Copies the server's report by position: slots 0 and 1 are the joined device lists, 2 and 3 the
// devices in use, 4 the echo canceller, 5 the noise suppression and 6 the echo reference. A null
// entry gives an empty report with `reported` false.
DeviceReport server_report(const client::client::ServerEntry* entry) {
  DeviceReport r;
  if (entry == nullptr) return r;
  const auto& f = entry->audio_devices;
  // Any filled slot shows that a report arrived, after which an empty slot 4 means that echo
  // cancellation is off.
  r.reported = std::ranges::any_of(f, [](const auto& v) { return v.has_value(); });
  r.inputs = split_names(f[0]);
  r.outputs = split_names(f[1]);
  r.current_input = f[2];
  r.current_output = f[3];
  r.echo = f[4];
  r.noise_suppression = f[5];
  r.echo_reference = f[6];
  return r;
}

// The audio check's report while the window's test state exists; `reported` once a report
// arrived in this opening of the window.
std::optional<DeviceReport> check_report(const Desktop& d, App& app) {
  // The lists come from the window's test state and the route from an application-wide global, so
  // the lists can be filled while `reported` is still false.
  if (!d.settings_view) return std::nullopt;
  DeviceReport r;
  r.inputs = d.settings_view->input_devices;
  r.outputs = d.settings_view->output_devices;
  const desktop::preview::AudioRoute& route = app.global_or_default<desktop::preview::AudioRoute>();
  // The global outlives the window, so its route counts only if it was written during the current
  // opening. Without this test, reopening the window would show the route of the previous check.
  // The texts have no device lists, so their positions are two lower than in server_report.
  if (route.opening == d.settings_open_count) {
    r.reported = true;
    r.current_input = route.texts[0];
    r.current_output = route.texts[1];
    r.echo = route.texts[2];
    r.noise_suppression = route.texts[3];
    r.echo_reference = route.texts[4];
  }
  return r;
}

// The lists the DEVICES section shows: the check's once it has devices, else the selected
// server's once it has, else none.
std::optional<DeviceReport> device_lists(const Desktop& d, App& app) {
  // The chosen report is taken whole. Lists from one source are not mixed with the devices in use
  // from the other, which could mark a device that is not listed.
  if (auto check = check_report(d, app); check && check->has_devices()) return check;
  if (DeviceReport server = server_report(selected_entry(d)); server.has_devices()) return server;
  return std::nullopt;
}

AnyElement device_heading(std::string_view id, std::string_view text) {
  return div()
      .text_size(rem(0.875f))
      .font_weight(500)
      .child(div(ElementId::named(id)).child(std::string(text)));
}

Elements devices(const Desktop& d, Window& window, const Weak& weak) {
  Elements out;
  const std::optional<DeviceReport> lists = device_lists(d, window.app());
  // Nothing is known yet or the audio check failed. The section then consists of one line, and the
  // pickers are left out.
  if (!lists) {
    constexpr std::string_view kReconnecting = "Audio reconnecting";
    std::string text = "Looking for audio devices…";
    std::optional<std::string> tooltip;
    if (d.settings_view && d.settings_view->audio_check_error) {
      const std::string& status = *d.settings_view->audio_check_error;
      // A status starting with "Audio reconnecting" is replaced by a sentence about the cause, and
      // other statuses are shown as they are. The tooltip carries the raw status in both cases, so
      // no detail is lost.
      text = status.starts_with(kReconnecting)
                 ? "No sound system is reachable (PipeWire, PulseAudio or a sound card). Marvek "
                   "keeps trying."
                 : status;
      tooltip = status;
    }
    Div row = div("devices-unavailable-row")
                  .text_size(rem(0.875f))
                  .text_color(kMuted)
                  .child(div("devices-unavailable").child(std::move(text)));
    if (tooltip) {
      // The text is moved into the closure as a copy, because `tooltip` ends with this call while
      // the tooltip is drawn later.
      row = std::move(row).tooltip([full = *tooltip](Window& w, App& app) {
        return desktop::tooltips::text_tooltip(full, w, app);
      });
    }
    out.push_back(std::move(row));
    return out;
  }
  out.push_back(device_heading("input-heading", "Microphone"));
  // Two different marks can appear in the list: the saved choice from the settings and the device
  // in use from the report. They differ, for example, when the saved device is unplugged and
  // another has taken over. The heading stays outside managed_note.
  out.push_back(managed_note(
      d, "audio.input_device",
      device_list_panel("input-devices", "Microphone", lists->inputs, d.settings.audio.input_device,
                        lists->current_input, set_input_device, window, weak)));
  out.push_back(device_heading("output-heading", "Speakers or headphones"));
  out.push_back(
      managed_note(d, "audio.output_device",
                   device_list_panel("output-devices", "Speakers or headphones", lists->outputs,
                                     d.settings.audio.output_device, lists->current_output,
                                     set_output_device, window, weak)));
  return out;
}

// One alert per microphone warning of the selected server, (audio-issue, n).
Elements audio_issue_alerts(const std::vector<client::audio::Warning>& warnings) {
  Elements out;
  // The alpha changes need a concrete colour, so the themed one is resolved here, once for all
  // alerts of this drawing.
  const Hsla amber = kAmber.resolve();
  for (std::size_t n = 0; n < warnings.size(); ++n) {
    // Alpha 85 / 255 is a third for the border and 26 / 255 about a tenth for the fill, which
    // tints the box without hurting the contrast of its text.
    const Hsla border = amber.with_alpha(85.0f / 255.0f);
    const Hsla fill = amber.with_alpha(26.0f / 255.0f);
    out.push_back(div(ElementId("audio-issue", n))
                      .role(Role::Status)
                      .flex()
                      .flex_row()
                      .gap(rem(0.5f))
                      .padding(rem(0.75f))
                      .rounded(px(8))
                      .border(px(1))
                      .border_color(border)
                      .bg(fill)
                      .child(icon("alert").size(px(16)).tint(kAmber))
                      .child(grow_block()
                                 .flex()
                                 .flex_col()
                                 .gap(rem(0.25f))
                                 .child(div()
                                            .text_size(rem(0.875f))
                                            .font_weight(600)
                                            .text_color(kAmber)
                                            .child(div(ElementId("issue-label", n))
                                                       .child(std::string(warnings[n].title))))
                                 .child(div()
                                            .text_size(rem(0.75f))
                                            .text_color(kMuted)
                                            .whitespace_normal()
                                            .child(div(ElementId("issue-advice", n))
                                                       .child(warnings[n].explanation)))));
  }
  return out;
}

// What the echo canceller in force removes, as the status line under the mode choice says it.
std::string echo_status_text(const DeviceReport& report,
                             const client::client::ServerEntry* selected) {
  // The caller asks for this text only when the report is known, so an empty `echo` can be read as
  // off.
  if (!report.echo) return "Echo cancellation is off for this microphone.";
  if (*report.echo != "own") {
    return fmt::format(
        "Using system echo cancellation: {}. Marvek's canceller is off to avoid doubling it.",
        *report.echo);
  }
  // The scope depends on the reference: with a named one, everything that device plays is removed;
  // without it, only this program's own playback.
  const std::string detail =
      report.echo_reference
          ? fmt::format("It removes everything {} plays.", *report.echo_reference)
          : std::string(
                "It removes only Marvek's own playback: other applications' sound cannot "
                "be recorded here.");
  // The measurement belongs to the selected server's call, even when the report itself comes from
  // the audio check. Without a selected server there is no figure.
  const std::optional<float> reduction =
      selected != nullptr ? selected->audio_measurement[0] : std::nullopt;
  // A reduction under 1 dB is left out: 12.4 is written as "12 dB", while 0.6 gives the sentence
  // without a figure.
  if (reduction && *reduction >= 1.0f) {
    return fmt::format("Marvek's echo canceller is active · {:.0f} dB echo reduction. {}",
                       *reduction, detail);
  }
  return fmt::format("Marvek's echo canceller is active. {}", detail);
}

Elements processing(const Desktop& d, Window& window, const Weak& weak) {
  using session::settings::EchoMode;
  const auto& audio = d.settings.audio;
  // Used for the report, the measured echo reduction and the health alerts, so those three refer
  // to the same server.
  const client::client::ServerEntry* selected = selected_entry(d);
  // The check's report once it has one, its microphone only when it names one.
  DeviceReport report = server_report(selected);
  // A check that has reported replaces the server's report completely, including fields it leaves
  // empty, apart from the two filled in below. An unset `echo` from the check thus reads as off
  // even if the server's report named a canceller.
  if (auto check = check_report(d, window.app()); check && check->reported) {
    if (!check->current_input) {
      check->current_input = report.current_input;
      // Without a microphone the check records no playback: the running call's reference holds.
      if (!check->echo_reference) check->echo_reference = report.echo_reference;
    }
    report = std::move(*check);
  }
  // A reference into `report`, so `report` must not be reassigned or moved from below this line.
  const std::optional<std::string>& microphone = report.current_input;
  // Device overrides are keyed by microphone name. With no known microphone the iterator is end(),
  // the same as for a microphone without an entry.
  const auto own =
      microphone ? audio.device_overrides.find(*microphone) : audio.device_overrides.end();
  // True implies that `microphone` has a value, which makes the dereference in the option loop
  // valid.
  const bool own_setting = own != audio.device_overrides.end();
  // The microphone's own entry hides the global mode. With "Automatic" globally and an entry "Off"
  // for this microphone, "Off" is selected.
  const EchoMode mode = own_setting ? own->second : audio.echo_cancellation;

  Elements out;
  // The system's suppressor is mentioned only while the setting is on; with it off, naming one
  // would suggest that it was the reason.
  out.push_back(flag_row(d, "noise-suppression", audio.noise_suppression,
                         audio.noise_suppression && report.noise_suppression
                             ? fmt::format("Using system noise suppression: {}. Marvek's is off "
                                           "to avoid doubling it.",
                                           *report.noise_suppression)
                             : std::string("RNNoise removes steady background noise."),
                         window, weak));
  out.push_back(flag_row(d, "automatic-gain", audio.automatic_gain,
                         "Keeps your voice at a steady level, with a limiter.", window, weak));

  // The mode goes where the view found it: the microphone's own entry, else the global mode.
  std::vector<ChoiceOption> options;
  for (const auto& [label, value] : std::initializer_list<std::pair<std::string_view, EchoMode>>{
           {"Automatic", EchoMode::Auto}, {"Always on", EchoMode::On}, {"Off", EchoMode::Off}}) {
    // The target is fixed when the option is drawn. If the microphone in use changes before the
    // click, the choice still goes to the entry the user was looking at.
    std::optional<std::string> entry;
    if (own_setting) entry = *microphone;
    options.push_back(
        ChoiceOption{label, mode == value, [value, entry](Desktop& s, Window*, Cx& cx) {
                       // The edit captures by reference, so it has to run before this call
                       // returns; it must not be kept for later.
                       apply_settings_change(
                           s,
                           [&](Settings& c) {
                             if (entry) {
                               // The subscript creates the entry if it was removed since the
                               // drawing, so the click still sets a mode for that microphone.
                               c.audio.device_overrides[*entry] = value;
                             } else {
                               c.audio.echo_cancellation = value;
                             }
                           },
                           cx);
                     }});
  }
  // The key given to managed_note matches the setting the options write, so the control closes
  // when that one is fixed, not the other.
  Div group =
      div()
          .flex()
          .flex_col()
          .gap(rem(0.5f))
          .child(div()
                     .text_size(rem(0.875f))
                     .font_weight(500)
                     .child(div("echo-heading").child("Echo cancellation")))
          .child(managed_note(d, own_setting ? "audio.device_overrides" : "audio.echo_cancellation",
                              segmented_choice("echo-mode", "Echo cancellation", std::move(options),
                                               window, weak)));
  // Before any report the line is left out, since echo_status_text would read the missing
  // canceller as off.
  if (report.reported) {
    group = std::move(group).child(
        div()
            .text_size(rem(0.75f))
            .text_color(kMuted)
            .whitespace_normal()
            .child(div("echo-status").child(echo_status_text(report, selected))));
  }
  if (selected != nullptr) {
    // Bit 0 of audio_health is clipping and bit 1 is echo: a value of 3 sets both, and 2 sets echo
    // alone. The unsigned masks select the bits, and microphone_warnings turns the flags into
    // texts.
    client::audio::AudioHealth health;
    health.clipping = (selected->audio_health & 1U) != 0;
    health.echo = (selected->audio_health & 2U) != 0;
    for (AnyElement& alert : audio_issue_alerts(client::audio::microphone_warnings(health))) {
      group = std::move(group).child(std::move(alert));
    }
  }
  // Overrides are stored by name, so without a known microphone there is nothing to attach one to
  // and the switch is not drawn.
  if (microphone) {
    // `report` ends with this function, so the action needs its own copy of the name.
    const std::string name = *microphone;
    group = std::move(group).child(managed_note(
        d, "audio.device_overrides",
        switch_row("echo-override", "Per-microphone setting",
                   own_setting ? "This microphone has its own echo setting."
                               : "Remember the echo setting for this microphone only.",
                   own_setting, window, weak,
                   [name](Desktop& s, Window*, Cx& cx) { set_echo_override(s, name, cx); })));
  }
  out.push_back(std::move(group));
  return out;
}

Elements network(const Desktop& d, Window& window, const Weak& weak) {
  Elements out;
  out.push_back(flag_row(
      d, "force-tcp", d.settings.force_tcp,
      "Send voice through the encrypted control connection instead of UDP. Applies on reconnect.",
      window, weak));
  // Takes its label and settings key from the table of settings_rows(), as the other flag rows do;
  // the text here is the description below the title.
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
                               // Copies the version even when the line beside the button shows an
                               // update's progress or failure, so the clipboard text stays usable
                               // for a report.
                               cx.app().write_to_clipboard(ClipboardItem::plain(program_version()));
                             }));
}

Elements general(const Desktop& d, Window& window, const Weak& weak) {
  // Supplies the reset value for the volume slider below.
  const session::settings::ClientSettings defaults;
  Elements out;
  // Drawn from start_at_login instead of the settings; any value other than 1 appears as off.
  out.push_back(
      flag_row(d, "autostart", d.start_at_login == 1,
               "Opens minimised. Servers set to connect automatically join muted and deafened.",
               window, weak));
  // The description names the way to get what Enter does not do, so it changes with the setting.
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
  // The volume has no effect with the sounds off, so the slider is drawn only with them on. Its
  // cubic curve gives finer steps at low volumes than the linear one used for the sensitivity.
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
  // Sets no wrapping, unlike small_line, so use it for short texts.
  return div()
      .text_size(rem(0.75f))
      .text_color(kMuted)
      .child(div(ElementId::named(id)).child(std::move(text)));
}

// Gives the setter the plain signature that choice_row takes as a function pointer.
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
  // The hint has an element of its own, so it is not part of the choice that managed_note dims.
  out.push_back(muted_note("image-quality-hint",
                           "Each new message starts with this. Original sends the file."));
  return out;
}

// The mode is the number of the option drawn in link_previews: 0 is off and 1 is direct.
void choose_link_previews(Desktop& d, std::uint8_t mode, Cx& cx) {
  set_link_preview_mode(d, mode, cx);
}

// The mode in effect, not the stored one; the choice is never shown as managed, as a managed
// mode comes back through the setter.
Elements link_previews(const Desktop& d, Window& window, const Weak& weak) {
  // Any mode other than 0 selects "Direct", so an unexpected number is not drawn as off.
  const bool on = d.composer_preview.draft.mode != 0;
  Elements out;
  // The empty key keeps choice_row from calling managed_note. The template argument has to be
  // written out: `on ? 1 : 0` is an int while the setter takes a uint8_t, so deducing Value from
  // both would conflict.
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

const ThemedColor kDanger{rgb(198, 43, 52), rgb(242, 84, 91)};

// A line of small text in `color` whose text element carries `id`.
AnyElement small_line(std::string_view id, std::string text, ThemedColor color) {
  return div()
      .text_size(rem(0.75f))
      .text_color(color)
      .whitespace_normal()
      .child(div(ElementId::named(id)).child(std::move(text)));
}

// This device's end-to-end identity: its fingerprint, whether its recovery key restores it, the
// servers' alarms and, on request, the key itself with its copy button.
Elements own_identity(const Desktop& d, Window& window, const Weak& weak,
                      identity::CryptoRequester spawn_crypto_request) {
  // Used for the fingerprint and the recovery key, which people compare or copy character by
  // character.
  const std::string code_font = d.settings.appearance.mono_font.value_or("monospace");
  // Empty when there is no status and also when the status has no detail. A filled fingerprint
  // therefore proves that identity_status is set, which the branch below relies on when it
  // dereferences it.
  const std::optional<std::string> fingerprint =
      d.identity_status ? d.identity_status->detail : std::nullopt;
  Elements out;
  out.push_back(
      div()
          .flex()
          .flex_col()
          .gap(rem(0.25f))
          .child(div()
                     .text_size(rem(0.875f))
                     .font_weight(500)
                     .child(div("kt-own-heading").child("Marvek identity")))
          .child(div()
                     .text_size(rem(0.75f))
                     .font_family(code_font)
                     .text_color(kMuted)
                     .whitespace_normal()
                     .child(div("kt-own-fingerprint")
                                .child(fingerprint ? *fingerprint
                                                   : std::string("Created when you first connect "
                                                                 "to a Marvek server with key "
                                                                 "transparency.")))));
  if (!fingerprint) {
    out.push_back(small_line("kt-recovery-status",
                             "Your identity and its recovery key are created when you first "
                             "connect to a Marvek server.",
                             kQuiet));
  } else {
    // The Desktop keeps the key pending in `recoverable` and the status line's text as written.
    const bool pending = d.recoverable;
    out.push_back(small_line("kt-recovery-status", d.identity_status->text, kQuiet));
    for (const desktop::state::IdentityLine& line : d.identity_status->lines) {
      // Lines without an alarm are skipped, so a server appears here only when something is wrong
      // with it.
      if (line.alarm.empty()) continue;
      out.push_back(small_line("kt-alarm", fmt::format("{}: {}", line.label, line.alarm), kDanger));
    }
    if (pending || d.recovery_key) {
      out.push_back(small_line("kt-recovery-warning",
                               "Keep this key secret: anyone who has it can take over your "
                               "identity. Store it in a password manager or on paper.",
                               kWarning));
    }
    // Drawn from the Desktop at each pass, so the text disappears at the next drawing after the
    // Desktop drops the key.
    if (d.recovery_key) {
      out.push_back(centred_row(rem(0.5f))
                        .child(grow_block()
                                   .padding(rem(0.75f))
                                   .rounded(px(6))
                                   .bg(ThemedColor{rgb(240, 242, 245), rgb(35, 41, 53)})
                                   .font_family(code_font)
                                   .whitespace_normal()
                                   .child(div("kt-recovery-key").child(d.recovery_key->view())))
                        .child(settings_button("kt-copy-recovery", identity::copy_label(d), window,
                                               weak, [](Desktop& s, Window&, Cx& cx) {
                                                 identity::copy_recovery_key(s, cx);
                                               })));
    }
    if (pending) {
      Div row = div().flex().flex_row().gap(rem(0.5f));
      // The two buttons exclude each other: the key has to be on screen before the user can
      // confirm having written it down.
      if (d.recovery_key) {
        row = std::move(row).child(settings_button(
            "kt-saved-recovery", "I wrote it down", window, weak,
            [](Desktop& s, Window&, Cx& cx) { identity::forget_shown_recovery_key(s, cx); }, {},
            kPrimaryButton));
      } else {
        // The action outlives this call and may be copied, so the requester goes into a shared
        // pointer: copies share one requester, and CryptoRequester itself need not be copyable.
        // The parameter is moved from here, so it must not be used afterwards.
        auto requester =
            std::make_shared<identity::CryptoRequester>(std::move(spawn_crypto_request));
        row = std::move(row).child(settings_button(
            "kt-show-recovery", "Show recovery key", window, weak,
            [requester](Desktop& s, Window&, Cx& cx) {
              identity::show_recovery_key(s, *requester, cx);
            },
            {}, kPrimaryButton));
      }
      out.push_back(std::move(row));
    }
  }
  // Outside the branches above, so a failure is also shown while there is no identity yet.
  if (d.identity_error) out.push_back(small_line("kt-own-error", *d.identity_error, kDanger));
  return out;
}

// The client certificate's SHA-1 (the identity is made when there is none). Reading it takes
// the identity's lock, which another holder may keep for seconds, so the text is read again only
// when the identity file changed, not at every drawing.
std::string certificate_fingerprint(const Desktop& d) {
  // A Desktop without a profile has no folder to make the identity in.
  if (d.profile.identity.empty()) return "Not created yet";
  // One remembered reading: the file, the time and size it had, and the resulting text. An empty
  // text means that nothing usable is remembered.
  struct Seen {
    std::filesystem::path file;
    std::filesystem::file_time_type modified;
    std::uintmax_t size = 0;
    std::string text;
  };
  // Shared by all calls without a lock. It holds a single entry, so a Desktop with another profile
  // folder replaces it.
  static Seen seen;  // UI thread only
  const std::filesystem::path file = d.profile.identity / "identity.json";
  std::error_code ec;
  const auto modified = std::filesystem::last_write_time(file, ec);
  // Skipped after a failed time query, because a successful size query would clear `ec` and hide
  // that failure.
  const auto size = ec ? 0 : std::filesystem::file_size(file, ec);
  // Path, time and size must all match. A hit returns before load_or_create and so does not wait
  // for the identity's lock.
  if (!ec && !seen.text.empty() && seen.file == file && seen.modified == modified &&
      seen.size == size) {
    return seen.text;
  }
  // Can create the file, so the time and size read above may be out of date after this line.
  auto identity = session::identity_file::load_or_create(d.profile);
  // Nothing is stored on failure, so the next drawing tries again.
  if (!identity) return "Not created yet";
  std::string text = fmt::format("SHA-1 {}", session::identity_file::sha1_fingerprint(*identity));
  // The file is queried again because loading may just have created it. On a first run the queries
  // above fail, the identity is made, and the values stored here let the second drawing hit the
  // cache. A separate error code keeps the earlier result out of the decision.
  std::error_code after;
  seen.file = file;
  seen.modified = std::filesystem::last_write_time(file, after);
  seen.size = after ? 0 : std::filesystem::file_size(file, after);
  // If the new time or size could not be read, the text is stored empty, which makes the next call
  // read the identity again. The caller still gets the fingerprint it just read.
  seen.text = after ? std::string() : text;
  return text;
}

Elements identity_section(const Desktop& d, Window& window, const Weak& weak,
                          identity::CryptoRequester spawn_crypto_request) {
  Elements out;
  // The fingerprint stays on one line and is cut with an ellipsis, so a narrow window does not
  // push the import and export buttons out of the row.
  out.push_back(
      centred_row(rem(0.75f))
          .child(icon("certificate").size(px(20)).tint(kMuted))
          .child(grow_block()
                     .flex()
                     .flex_col()
                     .child(div()
                                .text_size(rem(0.875f))
                                .font_weight(500)
                                .child(div("identity-heading").child("Client certificate")))
                     .child(div()
                                .text_size(rem(0.75f))
                                .text_color(kMuted)
                                .overflow_hidden()
                                .whitespace_nowrap()
                                .text_ellipsis()
                                .child(div("identity-hash").child(certificate_fingerprint(d)))))
          .child(settings_button("import-certificate", "Import…", window, weak,
                                 [](Desktop& s, Window&, Cx& cx) { import_certificate(s, cx); }))
          .child(settings_button("export-certificate", "Export…", window, weak,
                                 [](Desktop& s, Window&, Cx& cx) { export_certificate(s, cx); })));
  // A notice takes the place of the standing explanation, so the section keeps its height roughly
  // steady and the result shows next to the buttons.
  out.push_back(small_line("identity-status",
                           d.certificate_notice
                               ? *d.certificate_notice
                               : std::string("Servers recognise registered users by this "
                                             "certificate. Mumble's Certificate Wizard exports "
                                             "compatible .p12 files."),
                           kQuiet));
  // The identity rows join this section's list, so the certificate and the end-to-end identity
  // appear under one title.
  for (AnyElement& row : own_identity(d, window, weak, std::move(spawn_crypto_request))) {
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

// Returns a reference to the application-wide object, so whoever stores a reading through it is
// seen by check_reading at the next drawing.
MicrophoneReadings& microphone_readings(App& app) {
  return app.global_or_default<MicrophoneReadings>();
}

std::string program_version() { return fmt::format("Marvek {}", session::config::version_text()); }

std::string update_status_text(const desktop::state::UpdateStatus& status) {
  namespace us = desktop::state::update_status;
  // The visitor is compiled once per alternative and the type comparison picks one branch; decay_t
  // removes the const reference that would make each comparison fail.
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
          // Catches every alternative not named above. A state newly added to the variant compiles
          // without complaint and shows the plain version until it gets a branch.
          return program_version();
        }
      },
      status);
}

namespace {

// The reason after a bitrate range: "{range} · server limit" and so on.
std::string with_limit_reason(const client::client::VoiceQualityLimits& limits,
                              const std::string& range) {
  using Reason = client::client::VoiceQualityLimits::Reason;
  // There is no default label, which lets a compiler warn when a reason is added. AsRequested
  // leaves the switch and returns the range without a suffix.
  switch (limits.reason) {
    case Reason::ServerBandwidth:
      return fmt::format("{} \u00b7 server limit", range);
    case Reason::NoVoice:
      // Drops the range on purpose: nothing is sent, so a rate would mislead.
      return "Not sending \u00b7 server limit";
    case Reason::OtherServer:
      return fmt::format("{} \u00b7 shared encoder", range);
    case Reason::AsRequested:
      break;
  }
  return range;
}

// A limited server's warning under the bitrate choice writes both ends as rates, "48 kb/s of
// 128 kb/s · server limit" (the usable rate alone when it is the requested one); the connection
// information keeps voice_bitrate_summary's "48 of 128 kb/s".
std::string limited_server_summary(const client::client::VoiceQualityLimits& limits) {
  using core::message_text::format_kbps;
  return with_limit_reason(limits, limits.effective == limits.requested
                                       ? format_kbps(limits.effective)
                                       : fmt::format("{} of {}", format_kbps(limits.effective),
                                                     format_kbps(limits.requested)));
}

}  // namespace

std::string voice_bitrate_summary(const client::client::VoiceQualityLimits& limits) {
  // The requested rate goes first in the call although the text reads the usable one first, as in
  // "48 of 128 kb/s". Swapping the two equal-typed arguments would still compile.
  return with_limit_reason(
      limits, core::message_text::format_bitrate_range(limits.requested, limits.effective));
}

std::vector<VoiceQualityLine> voice_quality_lines(
    const std::vector<client::client::ServerEntry>& servers, std::uint32_t requested) {
  using client::client::ServerEntry;
  using Reason = client::client::VoiceQualityLimits::Reason;
  // Limits the named servers to keep the section short. With seven limited servers there are five
  // lines with names and then "+2 more in Connection info".
  constexpr std::size_t kNamed = 5;
  std::size_t within = 0;
  // Keeps the row in `servers`, not a position among the limited ones, because the row later finds
  // the name and goes into the line's `server`.
  std::vector<std::pair<std::size_t, client::client::VoiceQualityLimits>> limited;
  for (std::size_t row = 0; row < servers.size(); ++row) {
    const ServerEntry& s = servers[row];
    // End-to-end servers send at the requested rate and are left out of every count.
    if (s.connection != ServerEntry::Connection::Connected ||
        std::ranges::find(s.capabilities, "e2ee/1") != s.capabilities.end()) {
      continue;
    }
    // Receives the whole list and not just this entry, as a server can be held back by another
    // one, which the reason OtherServer reports.
    const auto limits = client::client::voice_quality_limits(servers, row, requested);
    // A server for which no limits can be given is counted neither as within nor as limited.
    if (!limits) continue;
    if (limits->reason == Reason::AsRequested) {
      ++within;
    } else {
      limited.emplace_back(row, *limits);
    }
  }
  const std::string rate = core::message_text::format_kbps(requested);
  std::vector<VoiceQualityLine> lines;
  // lines.size() is evaluated before push_back adds the element, so the index equals the line's
  // final position. The drawing code uses it to keep summary ids apart.
  const auto summary = [&](std::string text) {
    lines.push_back(VoiceQualityLine{std::move(text), std::nullopt, lines.size()});
  };
  // Nothing is limited: one line covers all servers, and with no server counted the result is
  // empty.
  if (limited.empty()) {
    if (within > 0) summary(fmt::format("All servers: {}", rate));
    return lines;
  }
  for (std::size_t i = 0; i < limited.size() && i < kNamed; ++i) {
    const auto& [row, limits] = limited[i];
    lines.push_back(
        VoiceQualityLine{fmt::format("{}: {}", servers[row].name, limited_server_summary(limits)),
                         row, lines.size()});
  }
  if (limited.size() > kNamed) {
    summary(fmt::format("+{} more in Connection info", limited.size() - kNamed));
  }
  // Closes the list when some servers are limited and others are not. One limited server and two
  // at the requested 128 kb/s give the limited one's line and then "Other servers: 128 kb/s".
  if (within > 0) summary(fmt::format("Other servers: {}", rate));
  return lines;
}

AnyElement settings_window(const Desktop& d, Window& window, const Weak& weak,
                           identity::CryptoRequester spawn_crypto_request) {
  // The order must match kSectionTitles, since titles and lists are paired by index below. One
  // builder too many does not compile, but one too few leaves the last entries empty without an
  // error, and a swapped pair puts rows under the wrong title.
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
  // Each list is moved out and left unusable, so `content` must not be read after this loop.
  for (std::size_t i = 0; i < content.size(); ++i) {
    body = std::move(body).child(section(kSectionTitles[i], std::move(content[i])));
  }
  // The title, the panel and the scrolling are the dialog frame's.
  return div().flex().flex_col().child(std::move(body));
}

}  // namespace marvek::settings
