#pragma once

// The composer's handlers: the six capture-phase actions of its text area (Tab, Enter, Down,
// Up, Escape, paste), which run before the text area and stop the action when they take it;
// the two text-area updates the composer input uses; and the buttons and the strip-metadata
// toggle of the input row and the image options.

#include <cstdint>
#include <string>
#include <vector>

#include "attachments/records.hpp"
#include "state/desktop.hpp"
#include "ui/text/text_input.hpp"
#include "ui/ui.hpp"
#include "view/composer/composer_state.hpp"

namespace marvek::desktop::view {

inline constexpr std::string_view kPastedImageName = "Pasted image {}";
// A second paste of the same image within this time is the same paste.
inline constexpr auto kImagePasteDebounce = std::chrono::seconds(2);

// Each returns whether it took the action (the text area then never sees it).
bool composer_indent(state::Desktop& desktop, ui::Window& window, ui::Context<state::Desktop>& cx);
bool composer_enter(state::Desktop& desktop, const ui::input::Enter& enter, ui::Window& window,
                    ui::Context<state::Desktop>& cx);
bool composer_down(state::Desktop& desktop, ui::Context<state::Desktop>& cx);
bool composer_up(state::Desktop& desktop, ui::Window& window, ui::Context<state::Desktop>& cx);
bool composer_escape(state::Desktop& desktop, ui::Window& window, ui::Context<state::Desktop>& cx);
bool composer_paste(state::Desktop& desktop, ComposerViewState& kept,
                    ui::Context<state::Desktop>& cx);

// The smallest "Pasted image {n}" (n from 1) that no attachment of `list` is named.
std::string pasted_image_name(const std::vector<attachments::Attachment>& list);

// The text area's text, the caret (the end of an input-method composition while one runs, else
// the moving end of the selection) and whether the caret is plain (no selection, no
// composition).
struct ComposerInputRead {
  std::string text;
  std::uint32_t caret = 0;
  bool plain = true;
};
ComposerInputRead composer_read_input(ui::App& app, const ui::Entity<ui::kit::TextField>& input);
// "\n" over the selection; whether it ran.
bool composer_insert_line_break(state::Desktop& desktop, ui::Context<state::Desktop>& cx);

// The input row's buttons and the image options' check box.
void open_attachment_chooser(state::Desktop& desktop, ui::Window& window,
                             ui::Context<state::Desktop>& cx);
void toggle_emoji_picker(state::Desktop& desktop, ui::Window& window,
                         ui::Context<state::Desktop>& cx);
void send_message(state::Desktop& desktop, ui::Window& window, ui::Context<state::Desktop>& cx);
void toggle_strip_metadata(state::Desktop& desktop, ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::view
