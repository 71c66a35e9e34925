#pragma once

// The handlers that act on the whole main window: the root's keys (in-window shortcuts, the
// emoji-picker key, the Escape chain, voice shortcuts, the shortcut recorder), the zoom
// actions, and the sidebar resize with its handle.

#include <cstdint>
#include <optional>
#include <string>

#include "session/settings/record.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view {

// The chord of an action: its entry, or the default of the in-window ones ("ctrl-k",
// "ctrl-f", "ctrl-shift-f"); none when unbound ("none" or no default).
std::optional<std::string> shortcut_chord(const session::settings::ClientSettings& settings,
                                          std::uint8_t action);
// "ctrl-", "alt-", "shift-", "super-" in this order, then the key.
std::string chord_text(const ui::Keystroke& key);

// A modal layer the in-window shortcuts wait for (the finder not counted).
bool modal_layer_open(const state::Desktop& desktop);

// Moves the keyboard focus to the next (or previous) tab stop, as Tab and Shift+Tab do.
void walk_tab_stops(state::Desktop& desktop, bool forward, ui::Window& window,
                    ui::Context<state::Desktop>& cx);

// Each answers whether it handled the key (the caller then stops it and redraws).
bool root_key_down(state::Desktop& desktop, const ui::KeyDownEvent& event, ui::Window& window,
                   ui::Context<state::Desktop>& cx);
bool root_capture_key_down(state::Desktop& desktop, const ui::KeyDownEvent& event,
                           ui::Window& window, ui::Context<state::Desktop>& cx);
bool root_key_up(state::Desktop& desktop, const ui::KeyUpEvent& event,
                 ui::Context<state::Desktop>& cx);
// A voice shortcut bound to a bare modifier ("alt", "shift", "control", "platform") follows
// that modifier's state; nothing while a shortcut is recorded. Whether to redraw.
bool root_modifiers_changed(state::Desktop& desktop, const ui::ModifiersChangedEvent& event,
                            ui::Context<state::Desktop>& cx);

// Ends a sidebar resize and stores its width through the setters.
void save_sidebar_width(state::Desktop& desktop, ui::Context<state::Desktop>& cx);

// The root's listeners: keys, zoom actions (deferred past the dispatch) and the release that
// ends a sidebar resize.
void attach_root_handlers(ui::Div& root, const ui::WeakEntity<state::Desktop>& weak);
// While a sidebar resize runs: the width follows the pointer with the left button held, and a
// move without it ends the resize and saves.
void follow_sidebar_resize(ui::Window& window, const ui::WeakEntity<state::Desktop>& weak);

}  // namespace marvek::desktop::view
