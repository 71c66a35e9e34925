#pragma once

// What the Desktop keeps for the composer's input: the text as last seen, the shortcode popup,
// the recently used emoji and the skin tone, and the emoji picker while it is open.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "emoji/search.hpp"
#include "ui/kit/text/text_field.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::composer_input {

struct ShortcodeSuggestion {
  const emoji::Emoji* emoji = nullptr;  // a record of the built-in dataset
  std::string_view shortcode;           // one of its shortcodes
};
inline constexpr std::size_t kMaxSuggestions = 8;

// The open shortcode popup: its suggestions in display order, the range from the opening colon
// to the caret, and the selected suggestion.
struct ShortcodeCompletion {
  std::vector<ShortcodeSuggestion> suggestions;
  std::pair<std::uint64_t, std::uint64_t> range{};
  std::uint64_t selected = 0;
};

// The row the result list is to bring into view, an offset and the request word.
struct PickerScroll {
  std::uint64_t row = 0;
  std::uint64_t offset = 0;
  std::uint16_t request = 0;
};

struct EmojiPicker {
  std::vector<emoji::EmojiRow> rows;
  ui::Entity<ui::kit::TextField> search_input;  // placeholder "Search emoji"
  std::vector<ui::Subscription> subscriptions;  // the search field's; dropped with the record
  std::shared_ptr<PickerScroll> scroll = std::make_shared<PickerScroll>();
  bool tone_chooser_open = false;
  std::uint8_t tab = 0;
};

struct ComposerInput {
  std::string composer_text;
  std::optional<ShortcodeCompletion> shortcode_completion;
  std::optional<std::uint64_t> shortcode_dismissed_at;
  std::vector<const emoji::Emoji*> recent_emoji;  // most recent first, at most 18
  std::uint64_t skin_tone = 0;
  std::optional<EmojiPicker> emoji_picker;
  std::vector<ui::Subscription> subscriptions;  // the composer's, for the Desktop's life
};

}  // namespace marvek::desktop::composer_input
