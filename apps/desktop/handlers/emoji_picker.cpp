/*
 * Turns input on the emoji picker and the shortcode popup into changes of
 * `desktop.composer_input`, leaving insertion, refocusing and searching to the `emoji::`
 * functions. The optional `emoji_picker` is itself the open state: closing resets it, and keys,
 * tabs and categories do nothing while it is empty. Key handling reports back through KeyOutcome,
 * so the caller decides about stopping the event and rendering. Grid movement works on the rows
 * alone and touches no state.
 */
#include "handlers/emoji_picker.hpp"

#include <algorithm>
#include <utility>

#include "composer_input/composer_input.hpp"
#include "handlers/surfaces.hpp"

namespace marvek::desktop::handlers {

// The reset destroys the picker, so a reference into it held by a caller is dead once this
// returns. Focus moves only when a composer exists.
void close_emoji_picker(state::Desktop& desktop, ui::Window& window,
                        ui::Context<state::Desktop>& cx) {
  desktop.composer_input.emoji_picker.reset();
  if (desktop.composer) desktop.composer.read(cx.app()).focus(window);
}

void emoji_backdrop_mouse_down(state::Desktop& desktop, const ui::MouseDownEvent& event,
                               ui::Window& window, ui::Context<state::Desktop>& cx) {
  if (event.button == ui::MouseButton::Left) close_emoji_picker(desktop, window, cx);
}

KeyOutcome emoji_picker_key(state::Desktop& desktop, const ui::KeyDownEvent& event,
                            ui::Window& window, ui::Context<state::Desktop>& cx) {
  auto& picker = desktop.composer_input.emoji_picker;
  if (!picker) return {};
  const ui::Keystroke& key = event.keystroke;
  const ui::Modifiers& mods = key.modifiers;
  if (key.key == "escape") {
    // An open tone chooser takes the first Escape for itself and stops it there; otherwise the
    // same press would close the picker too.
    if (picker->tone_chooser_open) {
      picker->tone_chooser_open = false;
      emoji::refocus_picker(desktop, window, cx);
      return {true, true};
    }
    // The Escape goes on, so the window's own Escape chain still sees it.
    close_emoji_picker(desktop, window, cx);
    return {};
  }
  // A one-character key with Control and without Alt or Super ends here whether or not it closed
  // anything, so Ctrl+A never reaches the search. Ctrl+Alt+. fails this test and is turned away by
  // the next one.
  if (key.key.size() == 1 && mods.control && !mods.alt && !mods.super) {
    if (key.key == "." || key.key == ";") close_emoji_picker(desktop, window, cx);
    return {};
  }
  // An empty `key_char` marks a key that types nothing, such as an arrow. Enter is named
  // separately because it can carry "\n" as its text, which would otherwise go into the query.
  if (mods.control || mods.alt || mods.super || key.key_char.empty() || picker->tab != kEmojiTab ||
      picker->tone_chooser_open || key.key == "enter") {
    return {};
  }
  if (!picker->search_input) return {};
  ui::App& app = cx.app();
  picker->search_input.read(app).focus(window);
  // The typed text takes the place of whatever the field has selected. The refresh has to follow
  // the update, since the results depend on the new query, and the stop in the outcome reflects
  // that the character has already been used.
  picker->search_input.update(app,
                              [&](ui::kit::TextField& field, ui::Context<ui::kit::TextField>& fcx) {
                                field.replace_selection(key.key_char, fcx);
                              });
  emoji::refresh_results(desktop, cx);
  return {true, true};
}

void open_tone_chooser(state::Desktop& desktop, ui::Window& window,
                       ui::Context<state::Desktop>& cx) {
  auto& picker = desktop.composer_input.emoji_picker;
  if (!picker) return;
  picker->tone_chooser_open = true;
  emoji::refocus_picker(desktop, window, cx);
}

void choose_skin_tone(state::Desktop& desktop, std::uint64_t tone, ui::Window& window,
                      ui::Context<state::Desktop>& cx) {
  // The tone is stored even with no picker open, so it outlasts the picker; a tone of 7 becomes 5.
  desktop.composer_input.skin_tone = std::min<std::uint64_t>(tone, 5);
  if (auto& picker = desktop.composer_input.emoji_picker) picker->tone_chooser_open = false;
  emoji::refocus_picker(desktop, window, cx);
}

void choose_emoji_tab(state::Desktop& desktop, std::uint8_t tab) {
  auto& picker = desktop.composer_input.emoji_picker;
  if (!picker) return;
  picker->tab = tab;
  // A chooser left open would make emoji_picker_key refuse typed text after the switch back to the
  // emoji tab.
  picker->tone_chooser_open = false;
}

void choose_category(state::Desktop& desktop, std::string_view title, ui::Window& window,
                     ui::Context<state::Desktop>& cx) {
  if (desktop.composer_input.emoji_picker) emoji::jump_to_section(desktop, title, window, cx);
}

void emoji_cell_click(state::Desktop& desktop, const emoji::Emoji& emoji,
                      const ui::ClickEvent& event, ui::Window& window,
                      ui::Context<state::Desktop>& cx) {
  // Shift is read from the press that began the click, so letting go of it before the button comes
  // up still counts as a Shift+click.
  emoji::pick_emoji(desktop, emoji, event.down.modifiers.shift, window, cx);
}

bool emoji_cell_key(state::Desktop& desktop, const emoji::Emoji& emoji,
                    const ui::KeyDownEvent& event, ui::Window& window,
                    ui::Context<state::Desktop>& cx) {
  if (!is_activation_key(event)) return false;
  emoji::pick_emoji(desktop, emoji, false, window, cx);
  return true;
}

// Tries a step inside the row first, then scans for the next row that has emoji. Reading order and
// vertical movement share the scans and differ only in the column they land on.
std::optional<GridCell> emoji_grid_step(const std::vector<emoji::EmojiRow>& rows, std::size_t row,
                                        std::size_t column, std::string_view key) {
  // A heading counts as zero emoji, which makes it both an invalid start and a row the scans pass
  // over. The index is unchecked, so the test of `row` below must come before the first call.
  const auto emojis_in = [&](std::size_t at) -> std::size_t {
    const auto* line = std::get_if<emoji::row::Emojis>(&rows[at]);
    return line != nullptr ? line->emojis.size() : 0;
  };
  if (row >= rows.size() || column >= emojis_in(row)) return std::nullopt;
  const bool left = key == ui::keys::kLeft;
  const bool right = key == ui::keys::kRight;
  const bool up = key == ui::keys::kUp;
  const bool down = key == ui::keys::kDown;
  if (left && column > 0) return GridCell{row, column - 1};
  if (right && column + 1 < emojis_in(row)) return GridCell{row, column + 1};
  if (left || up) {
    // The test runs before the decrement, so a scan from row 0 ends at once instead of wrapping
    // the unsigned index. Left enters the row at its last cell; Up from column 7 into a row of
    // three lands on column 2.
    for (std::size_t at = row; at-- > 0;) {
      if (const std::size_t n = emojis_in(at); n > 0) {
        return GridCell{at, left ? n - 1 : std::min(column, n - 1)};
      }
    }
  } else if (right || down) {
    for (std::size_t at = row + 1; at < rows.size(); ++at) {
      if (const std::size_t n = emojis_in(at); n > 0) {
        return GridCell{at, right ? 0 : std::min(column, n - 1)};
      }
    }
  }
  return std::nullopt;
}

void shortcode_row_click(state::Desktop& desktop, std::size_t index, ui::Window& window,
                         ui::Context<state::Desktop>& cx) {
  const auto& completion = desktop.composer_input.shortcode_completion;
  if (!completion || index >= completion->suggestions.size()) return;
  // The range is copied and `chosen` refers to the emoji behind the suggestion's pointer, so
  // neither relies on the completion outliving the call below.
  const auto [start, end] = completion->range;
  const emoji::Emoji& chosen = *completion->suggestions[index].emoji;
  emoji::apply_shortcode_completion(desktop, start, end, chosen, window, cx);
}

std::vector<emoji::EmojiRow> picker_rows_in(const state::Desktop& desktop, std::size_t start,
                                            std::size_t end) {
  const auto& picker = desktop.composer_input.emoji_picker;
  if (!picker) return {};
  const std::size_t count = picker->rows.size();
  // With 10 rows, a request for 8 to 14 yields rows 8 and 9, while 12 to 14 collapses to 10 to 10
  // and yields none. The result is a copy, independent of later changes to the picker.
  start = std::min(start, count);
  end = std::min(end, count);
  if (start >= end) return {};
  return {picker->rows.begin() + static_cast<std::ptrdiff_t>(start),
          picker->rows.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace marvek::desktop::handlers
