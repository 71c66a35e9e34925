#pragma once

// The composer's input handler (typing notices, the link-preview hook, shortcode completion and
// suggestions, Enter by preference), the emoji picker's search field, the server dialog's
// address field and reading a single-line input.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "composer_input/input_state.hpp"
#include "state/desktop.hpp"

namespace marvek::desktop {

// The four events a text input reports.
namespace input_event {
struct Changed {};
struct Enter {
  bool secondary = false;  // Ctrl (Cmd on macOS) was held
  bool shift = false;
};
struct FocusGained {};
struct FocusLost {};
}  // namespace input_event
using InputEvent = std::variant<input_event::Changed, input_event::Enter, input_event::FocusGained,
                                input_event::FocusLost>;

namespace state {

void on_composer_event(Desktop& desktop, const InputEvent& event, ui::Window& window,
                       ui::Context<Desktop>& cx);
// The program put `text` into the composer (a draft, an edit, the empty composer after a send),
// which reports no change: the old text's completion popup goes, and the next change is told
// apart from this text.
void composer_text_replaced(Desktop& desktop, std::string_view text);
// Kind 0: the client's 256 KiB limit; 1: the server's character limit; other: its HTML limit.
std::string message_limit_text(std::uint64_t kind, std::uint64_t value);

// The dialog's name follows its trimmed address until the user names the server.
void on_server_address_event(Desktop& desktop, const InputEvent& event, ui::Window& window,
                             ui::Context<Desktop>& cx);

}  // namespace state

namespace emoji {

// Replaces the composer's bytes [start, end) with the emoji, as the user would edit it. The
// emoji, a record of the dataset, goes to the front of the recently used list.
void apply_shortcode_completion(state::Desktop& desktop, std::uint64_t start, std::uint64_t end,
                                const Emoji& emoji, ui::Window& window,
                                ui::Context<state::Desktop>& cx);

void open_picker(state::Desktop& desktop, ui::Window& window, ui::Context<state::Desktop>& cx);
void on_search_event(state::Desktop& desktop, const InputEvent& event, ui::Window& window,
                     ui::Context<state::Desktop>& cx);
void pick_emoji(state::Desktop& desktop, const Emoji& emoji, bool keep_open, ui::Window& window,
                ui::Context<state::Desktop>& cx);
void refocus_picker(state::Desktop& desktop, ui::Window& window, ui::Context<state::Desktop>& cx);
void jump_to_section(state::Desktop& desktop, std::string_view title, ui::Window& window,
                     ui::Context<state::Desktop>& cx);
void refresh_results(state::Desktop& desktop, ui::Context<state::Desktop>& cx);

// The request word that asks the result list to put a row at its top.
inline constexpr std::uint16_t kScrollToTop = 256;

}  // namespace emoji

namespace view {
std::string read_input_text(ui::App& app, const ui::Entity<ui::kit::TextField>& input);
}  // namespace view

namespace composer_input {
// Subscribes the composer handler to the composer and puts in the link-preview defaults (the
// runtime's fetcher, the preview mode from the settings). Called once by the Desktop's
// construction.
void install_composer_input(state::Desktop& desktop, ui::Context<state::Desktop>& cx);
// Forwards a text input's events to a handler of the Desktop.
using InputHandler = void (*)(state::Desktop&, const InputEvent&, ui::Window&,
                              ui::Context<state::Desktop>&);
void subscribe_input(state::Desktop& desktop, const ui::Entity<ui::kit::TextField>& input,
                     InputHandler handler, std::vector<ui::Subscription>& into,
                     ui::Context<state::Desktop>& cx);
}  // namespace composer_input

}  // namespace marvek::desktop
