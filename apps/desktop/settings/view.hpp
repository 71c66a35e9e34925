#pragma once

// Opening and closing the settings view. Opening refreshes what the view shows of the system
// (the login entry, the own identity) and starts the audio-preview task; closing flushes held
// preference changes, ends every check the view started and drops its state. Both run inside an
// update of the Desktop; their callers mark it for rendering.

#include "autostart/autostart.hpp"
#include "state/desktop.hpp"

namespace marvek::desktop::state {

// Opens the view, or refreshes the login mark and the identity of one already open (its state
// and preview task are kept). A Desktop without a runtime starts no preview task.
void open_settings(Desktop& desktop, ui::Context<Desktop>& cx,
                   const autostart::System& system = autostart::System::process());

// Closes the view; the preview task finishes by itself once its channel closes.
void close_settings(Desktop& desktop, ui::Context<Desktop>& cx);

// Whether the login entry is present and active: 1 or 0; 0 when its path cannot be formed.
std::uint8_t read_start_at_login(const autostart::System& system);

// The stand-in preview task: reads commands until the channel closes.
runtime::Task<void> idle_audio_preview(runtime::Runtime& runtime,
                                       sync::Receiver<AudioCheckCommand> commands);

}  // namespace marvek::desktop::state
