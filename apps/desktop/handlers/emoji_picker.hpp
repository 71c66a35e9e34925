#pragma once

// The emoji picker's handlers: the panel's key rules, the backdrop, the tone chooser, tabs,
// category buttons, cells and the composer's shortcode rows, and the rows a range of the
// picker's list shows. Insertion, refocusing, the search refresh and the category jump are the
// composer input's (composer_input/).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "composer_input/input_state.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::handlers {

// What a key handler asks of its caller.
struct KeyOutcome {
  bool stop = false;
  bool render = false;
  friend bool operator==(const KeyOutcome&, const KeyOutcome&) = default;
};

// Drops the picker; the composer takes the focus.
void close_emoji_picker(state::Desktop& desktop, ui::Window& window,
                        ui::Context<state::Desktop>& cx);
// "emoji-backdrop": a left press closes.
void emoji_backdrop_mouse_down(state::Desktop& desktop, const ui::MouseDownEvent& event,
                               ui::Window& window, ui::Context<state::Desktop>& cx);
// "emoji-picker" key-down: Escape closes the tone chooser, else the picker; Ctrl+. and Ctrl+;
// close; text typed on the "Emoji" tab goes to the search.
KeyOutcome emoji_picker_key(state::Desktop& desktop, const ui::KeyDownEvent& event,
                            ui::Window& window, ui::Context<state::Desktop>& cx);

// "emoji-tone-current", an "emoji-tone" option (tones above 5 store 5), a tab of "emoji-tabs",
// a category button.
void open_tone_chooser(state::Desktop& desktop, ui::Window& window,
                       ui::Context<state::Desktop>& cx);
void choose_skin_tone(state::Desktop& desktop, std::uint64_t tone, ui::Window& window,
                      ui::Context<state::Desktop>& cx);
inline constexpr std::uint8_t kEmojiTab = 0;
void choose_emoji_tab(state::Desktop& desktop, std::uint8_t tab);
void choose_category(state::Desktop& desktop, std::string_view title, ui::Window& window,
                     ui::Context<state::Desktop>& cx);

// "emoji-cell": a pointer click with Shift keeps the picker open; Enter or Space on the cell
// closes it.
void emoji_cell_click(state::Desktop& desktop, const emoji::Emoji& emoji,
                      const ui::ClickEvent& event, ui::Window& window,
                      ui::Context<state::Desktop>& cx);
bool emoji_cell_key(state::Desktop& desktop, const emoji::Emoji& emoji,
                    const ui::KeyDownEvent& event, ui::Window& window,
                    ui::Context<state::Desktop>& cx);

// The cell an arrow key (no modifier) moves to from the cell at `row`, `column` of the grid's
// `rows`: Left and Right along the emoji in reading order, on over a heading to the row before
// or after; Up and Down to the nearest row of emoji above or below, in the same column or the
// last of a shorter row. None at the grid's ends and for other keys.
struct GridCell {
  std::size_t row = 0;
  std::size_t column = 0;
  friend bool operator==(const GridCell&, const GridCell&) = default;
};
std::optional<GridCell> emoji_grid_step(const std::vector<emoji::EmojiRow>& rows, std::size_t row,
                                        std::size_t column, std::string_view key);

// "emoji-shortcode" row `index` of the composer's completion popup.
void shortcode_row_click(state::Desktop& desktop, std::size_t index, ui::Window& window,
                         ui::Context<state::Desktop>& cx);

// The rows [start, end) of the picker's list, clamped to its rows; none while it is closed.
std::vector<emoji::EmojiRow> picker_rows_in(const state::Desktop& desktop, std::size_t start,
                                            std::size_t end);

}  // namespace marvek::desktop::handlers
