#pragma once

// The emoji picker panel above the composer: the backdrop, the "Emoji", "Stickers" and "GIFs"
// tabs, the search row or the tone chooser, the category buttons, the scrolling grid and the
// hint, over the picker handlers (handlers/emoji_picker) and the picker record the composer
// input keeps (`ComposerInput::emoji_picker`). The layer flag `LayerState::emoji_picker`
// follows the record: set while it is open; set by the window's shortcut, it opens the picker
// once the frame has ended; cleared by another layer, it closes the picker.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "emoji/dataset.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::emoji_picker {

inline constexpr float kGridRowHeight = 36;
inline constexpr std::uint64_t kCellIdColumns = 9;  // a cell's id number is row × 9 + column

// The tone's label ("Default skin tone" … "Dark skin tone") and its raised-hand sample;
// tones above 5 read as 5.
std::string_view tone_label(std::uint64_t tone);
std::string tone_sample(std::uint64_t tone);
// A cell's tooltip and accessible name: the emoji's name.
std::string emoji_name(const emoji::Emoji& emoji);

std::optional<ui::AnyElement> render_picker(state::Desktop& desktop, ui::Window& window,
                                            ui::App& app,
                                            const ui::WeakEntity<state::Desktop>& weak);

}  // namespace marvek::desktop::emoji_picker
