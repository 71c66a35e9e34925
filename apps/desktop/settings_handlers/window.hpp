#pragma once

// The settings window's handlers: the shortcut rows' record and clear buttons, the microphone
// and echo tests with their test generations, the font rows, the zoom reset, the generic rows
// and the client-certificate buttons. Each changes view state of the Desktop or calls one setter
// (preferences/, zoom/, certificates/) and re-renders; the buttons are wrapped by the shared
// three-way button (view/notices/buttons.hpp).

#include <cstdint>
#include <functional>
#include <string_view>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::settings {

using Cx = ui::Context<desktop::state::Desktop>;

// The preview commands to the microphone-test task, by their first byte.
inline constexpr std::uint8_t kSetMicrophoneTest = 0;
inline constexpr std::uint8_t kStartEchoTest = 1;
inline constexpr std::uint8_t kStopEchoTest = 2;
inline constexpr std::uint8_t kPushToTalkHeld = 3;  // `value`: held
inline constexpr std::uint8_t kLevelsCleared = 2;
inline constexpr std::uint8_t kEchoIdle = 0;
inline constexpr std::uint8_t kEchoRunning = 1;

inline constexpr std::string_view kExportPromptTitle = "Protect the exported certificate";

// "Record" / "Cancel" of the row of shortcut action `index`; `recording_this` as drawn.
void record_shortcut(desktop::state::Desktop& desktop, std::uint8_t index, bool recording_this,
                     Cx& cx);
// Clears the binding: in-window actions (above 3) are stored as "none", voice ones lose it.
void clear_shortcut(desktop::state::Desktop& desktop, std::uint8_t index, Cx& cx);

// "mic-test", "echo-test" and "hear-yourself" with the state each showed when drawn; nothing
// while the window has no test state.
void toggle_mic_test(desktop::state::Desktop& desktop, bool running, Cx& cx);
void toggle_echo_test(desktop::state::Desktop& desktop, bool running, Cx& cx);
void toggle_hear_yourself(desktop::state::Desktop& desktop, bool shown, Cx& cx);
// While the window runs the microphone test, the echo test or "Hear yourself", the live
// transmission is held (their microphone is the one a call sends from, and the window says
// nothing is sent); it is released once none runs, the window has closed or the check's task
// has ended. The user's mute is left alone. Each handler above calls it; so do the check's
// reports and the window's closing.
void sync_test_hold(desktop::state::Desktop& desktop);
// The push-to-talk key's hold, for the check's worker too: in push-to-talk mode its gate, and so
// "Hear yourself", opens only while the key is held (the live transmission's gate stays shut
// under the test's hold). Nothing while the window has no test state.
void tell_push_to_talk(desktop::state::Desktop& desktop, bool held);

// The font rows open the chooser for their font; "reset-zoom" sets the factor 1.0.
void open_font_chooser(desktop::state::Desktop& desktop, bool mono, Cx& cx);
void reset_zoom(desktop::state::Desktop& desktop, ui::Window* window, Cx& cx);

// "import-certificate" and "export-certificate".
void import_certificate(desktop::state::Desktop& desktop, Cx& cx);
void export_certificate(desktop::state::Desktop& desktop, Cx& cx);

// A generic row's stored action (toggle, choice option, step, device row).
using RowAction = std::function<void(desktop::state::Desktop&, ui::Window*, Cx&)>;
void row_click(desktop::state::Desktop& desktop, const RowAction& action, ui::Window* window,
               Cx& cx);
// Runs the action for "enter" and "space"; whether the key event stops.
bool row_key(desktop::state::Desktop& desktop, const RowAction& action, std::string_view key,
             ui::Window* window, Cx& cx);

}  // namespace marvek::settings
