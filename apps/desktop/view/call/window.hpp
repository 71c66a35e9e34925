#pragma once

// The native call in the main window: the call window (toolbar over the surface's stage), its
// compact control row and end-call control, the one-line call bar above the main split while
// the user is elsewhere or minimized the call, and the expanded stage that fills the window,
// whose controls fade out 3 s after the last activity. With the handlers of those controls:
// they change the Desktop's call state or send to the controller's tasks without blocking.

#include <cstdint>
#include <optional>

#include "calls/call_state.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::state {
class Desktop;
}

namespace marvek::desktop::view {

inline constexpr ui::Duration kControlsShown = std::chrono::seconds(3);
inline constexpr ui::Duration kControlsFade = std::chrono::milliseconds(180);

// Whether the media worker, which shares application audio, sits next to the program; decided
// once per process. A test program, which has none beside it, sets the answer.
bool media_worker_present();
void set_media_worker_present(std::optional<bool> answer);  // none: look beside the program

// --- elements
// The compact row shown while the call window is not (the call bar, the call card): "Return to
// call".
ui::AnyElement render_call_controls(const state::Desktop& desktop, const calls::NativeCall& call,
                                    const ui::WeakEntity<state::Desktop>& weak);
ui::AnyElement render_end_call_control(bool can_end, const ui::WeakEntity<state::Desktop>& weak);
// The toolbar at `visibility` (0..1) over the stage.
ui::AnyElement render_call_window(state::Desktop& desktop, ui::Window& window,
                                  const ui::WeakEntity<state::Desktop>& weak, float visibility);

// The bar "native-call-minimized", or none (no call, or its conversation is shown and the call
// is not minimized).
std::optional<ui::AnyElement> call_bar(state::Desktop& desktop,
                                       const ui::WeakEntity<state::Desktop>& weak);

// The controls' value this frame (0 hidden .. 1 shown), re-aiming their fade.
float stage_controls_value(state::Desktop& desktop, ui::Window& window, bool menu_open);
// The stage "expanded-video-call" with the call window and the menu element, or none when the
// stage is not expanded.
std::optional<ui::AnyElement> expanded_stage(state::Desktop& desktop, ui::Window& window,
                                             const ui::WeakEntity<state::Desktop>& weak,
                                             std::optional<ui::AnyElement> menu);

// --- handlers
// Starts or stops a local source (0 camera, 1 screen) while the call runs.
void toggle_source(state::Desktop& desktop, std::uint8_t source, ui::Context<state::Desktop>& cx);
// Asks the controller to share application audio, or to stop.
void toggle_shared_audio(state::Desktop& desktop, ui::Context<state::Desktop>& cx);
// Takes the stop sender out of the call state and fires it; later presses find none.
void end_native_call(state::Desktop& desktop, ui::Context<state::Desktop>& cx);
// Collapses the stage, then minimizes the call window.
void minimize_call(state::Desktop& desktop, ui::Window& window, ui::Context<state::Desktop>& cx);
// "Return to call": the minimized call window shows again when `call_id` is still the call's.
void return_to_call(state::Desktop& desktop, std::uint64_t call_id,
                    ui::Context<state::Desktop>& cx);
// The call's options menu: only while `call_id` is still the running call's, the call is not
// minimized and its server is saved. Opens the menu layer; whether it opened.
bool open_call_options(state::Desktop& desktop, std::uint64_t call_id,
                       ui::Context<state::Desktop>& cx);
// Expands the stage (focus handle and observers, activity, fullscreen) or collapses it.
void set_expanded(state::Desktop& desktop, ui::Window& window, bool expand,
                  ui::Context<state::Desktop>& cx);
// Pointer or key activity on the stage: the controls show again, and fade 3 s later.
void note_stage_activity(state::Desktop& desktop, ui::Window& window,
                         ui::Context<state::Desktop>& cx);

// Joins a call: with no call running, hands the join to the controller and, once it took it,
// makes the surface and fills the call state (a new call number, "End call" for the creator's
// own call). Whether the call was joined; otherwise no call is installed.
bool join_video_call(state::Desktop& desktop, const calls::JoinRequest& request,
                     ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::view
