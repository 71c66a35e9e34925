#pragma once

// The overlay layers of the main window: which exist, in which order they are drawn, the
// channels sheet's rule and geometry, and the per-frame bookkeeping that gives the keyboard
// focus to the topmost modal layer and back to the composer once the last one closes. Every
// modal layer but the finder is drawn in the dialog frame (view/dialog/frame) under its key.

#include <cstdint>
#include <optional>
#include <string_view>

#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/root/root_state.hpp"

namespace marvek::desktop::view {

namespace overlay_bit {
inline constexpr std::uint8_t kServerDialog = 1;
inline constexpr std::uint8_t kSettings = 2;
inline constexpr std::uint8_t kDialog = 4;
inline constexpr std::uint8_t kPrompt = 8;
inline constexpr std::uint8_t kFinder = 16;
inline constexpr std::uint8_t kSpeakChoice = 32;
inline constexpr std::uint8_t kChannelsSheet = 64;
}  // namespace overlay_bit

inline constexpr std::string_view kSheetKey = "channels-sheet";
inline constexpr std::string_view kServerDialogKey = "server-dialog";
inline constexpr std::string_view kSettingsKey = "settings-dialog";
inline constexpr std::string_view kPanelKey = "panel";
inline constexpr std::string_view kPromptKey = "prompt-dialog";
inline constexpr std::string_view kSpeakKey = "speak-dialog";

inline constexpr std::string_view kSheetTitle = "Channels and servers";
inline constexpr std::string_view kServerDialogName = "Add or connect to a Mumble server";
inline constexpr std::string_view kSpeakTitle = "Speak on two servers?";

// A modal layer other than the channels sheet is open.
bool other_modal_open(const state::Desktop& desktop);
// A modal frame is drawn above the layer of `bit` (an `overlay_bit`): that layer's body keeps a
// scroll handle of its own meanwhile.
bool frame_drawn_above(const state::Desktop& desktop, std::uint8_t bit);
// Clears the sheet and resets the sidebar's wheel-scroll tracking, when it was open.
void close_channels_sheet(LayerState& layers);

// Steps of every frame before anything is built: the focus keys, the sheet rule, the mask and
// where the focus goes.
void run_layer_bookkeeping(state::Desktop& desktop, ui::Window& window, bool sidebar_shown,
                           ui::Context<state::Desktop>& cx);

// The focus handle kept for a modal frame's key, made on first use.
const ui::FocusHandle& keyed_focus(state::Desktop& desktop, ui::App& app, std::string_view key);

// Appends the layers in their fixed order; `finder` was built before the main row. `weak`
// reaches the Desktop from the emoji card's and the image viewer's dismissal.
void append_layers(ui::Div& root, state::Desktop& desktop, ui::Window& window, ui::App& app,
                   std::optional<ui::AnyElement> finder,
                   const ui::WeakEntity<state::Desktop>& weak);

// The finder, built before the main row (none while the finder is closed).
std::optional<ui::AnyElement> render_finder(state::Desktop& desktop, ui::Window& window,
                                            ui::App& app,
                                            const ui::WeakEntity<state::Desktop>& weak);

}  // namespace marvek::desktop::view
