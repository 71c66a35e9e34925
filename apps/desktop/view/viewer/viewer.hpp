#pragma once

// The image viewer (one picture enlarged over the dimmed window) and the emoji card (one
// emoji of a message: its picture, its name with the skin tone, the shortcodes that type it).
// The root view appends both above the dialogs while their state is set.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/root/root_state.hpp"
#include "view/viewer/viewer_state.hpp"

namespace marvek::desktop::viewer {

// A built-in image asset and how many bytes of the text it covers.
struct EmojiAsset {
  std::shared_ptr<const ui::Image> image;
  std::size_t covers = 0;
};
// The built-in assets that make up an emoji text, installed as an application global by the
// emoji data; without one every emoji is drawn as text.
struct EmojiAssets {
  std::function<std::vector<EmojiAsset>(std::string_view)> find;
};

// The picture box: enlarged at most twofold, never closer than 48 px to a side of a window of
// at least 160 px.
ui::Size viewer_picture_size(ui::Size viewport, std::uint32_t width, std::uint32_t height);

// Where the card is placed: below the point when it lies strictly above the middle of the
// window, else above it; `card` the card's size. Kept 8 px inside the window.
ui::Point emoji_card_origin(ui::Point anchor, ui::Size card, ui::Size viewport);

// The card's accessible label: "{name}, typed :{code}: or :{code}:".
std::string emoji_card_label(const emoji::Emoji& emoji, std::uint8_t tone);

void close_emoji_card(state::Desktop& desktop, ui::Window& window);
void close_image_viewer(state::Desktop& desktop);

// The layers, built while their root flags are set (the data may be missing, as in the stand-in
// tests: the card is then empty).
ui::AnyElement render_emoji_card(state::Desktop& desktop, ui::Window& window, ui::App& app,
                                 const ui::WeakEntity<state::Desktop>& handle);
ui::AnyElement render_image_viewer(state::Desktop& desktop, ui::Window& window,
                                   const view::CornerRadii& radii,
                                   const ui::WeakEntity<state::Desktop>& handle);

// Opens the card for an emoji clicked at `anchor` and gives it the focus.
void open_emoji_card(state::Desktop& desktop, const emoji::Emoji* emoji, std::uint8_t tone,
                     ui::Point anchor, ui::Window& window, ui::App& app);

}  // namespace marvek::desktop::viewer
