#include "composer_input/composer_input.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/unicode.hpp"
#include "client/chat/requests.hpp"
#include "client/client/status.hpp"
#include "emoji/shortcodes.hpp"
#include "link_preview/composer_preview.hpp"
#include "link_preview/draft_calls.hpp"
#include "servers/server_dialog.hpp"
#include "view/composer/handlers.hpp"

namespace marvek::desktop {

namespace {

using composer_input::ShortcodeCompletion;
using composer_input::ShortcodeSuggestion;
using emoji::Emoji;
using state::Desktop;
using TextField = ui::kit::TextField;

// The window the input's event came from: the one where it holds the focus, else the one the
// Desktop is the root of, else the first.
ui::Window* window_of(ui::App& app, const ui::Entity<TextField>& input, ui::EntityId desktop) {
  const ui::FocusId focus = input.read(app).focus_handle().id();
  for (const auto& window : app.windows()) {
    if (window->focused() == focus) return window.get();
  }
  for (const auto& window : app.windows()) {
    if (window->root().id() == desktop) return window.get();
  }
  return app.windows().empty() ? nullptr : app.windows().front().get();
}

// The completion check: the change typed exactly one ":" just before the caret, closing a
// known shortcode.
bool complete_typed_shortcode(Desktop& desktop, const std::string& previous,
                              const view::ComposerInputRead& now, ui::Window& window,
                              ui::Context<Desktop>& cx) {
  const std::size_t c = now.caret;
  const std::string& text = now.text;
  if (c < 1 || c > text.size() || text.size() != previous.size() + 1) return false;
  // ':' is one byte and never part of a longer character, so it lies on a boundary.
  if (text[c - 1] != ':') return false;
  if (text.compare(0, c - 1, previous, 0, c - 1) != 0) return false;
  if (text.compare(c, std::string::npos, previous, c - 1, std::string::npos) != 0) return false;
  const auto partial = shortcodes::partial_at_cursor(text, c - 1);
  if (!partial) return false;
  const Emoji* emoji = shortcodes::lookup_shortcode(partial->name);
  if (emoji == nullptr) return false;
  emoji::apply_shortcode_completion(desktop, partial->colon, c, *emoji, window, cx);
  return true;
}

void offer_suggestions(Desktop& desktop, const view::ComposerInputRead& now) {
  composer_input::ComposerInput& input = desktop.composer_input;
  const auto partial = shortcodes::partial_at_cursor(now.text, now.caret);
  if (!partial) {
    input.shortcode_dismissed_at.reset();
    return;
  }
  if (partial->name.size() < 2) return;
  if (input.shortcode_dismissed_at == partial->colon) return;
  input.shortcode_dismissed_at.reset();
  const auto matches = shortcodes::completion_list(partial->name);
  if (matches.empty()) return;
  ShortcodeCompletion completion;
  for (const auto& match : matches)
    completion.suggestions.push_back({match.emoji, match.shortcode});
  completion.range = {partial->colon, partial->caret};
  input.shortcode_completion = std::move(completion);
}

void composer_changed(Desktop& desktop, ui::Window& window, ui::Context<Desktop>& cx) {
  ui::App& app = cx.app();
  const std::string whole = desktop.composer ? desktop.composer.read(app).text() : std::string();
  const bool has_content = !unicode::trim_white_space(whole).empty();
  const std::uint64_t now = link_preview::monotonic_now_ms();
  client::client::expire_timed_state(desktop.client, now);
  client::chat::refresh_typing_state(desktop.client, has_content && !desktop.editing);
  link_preview::refresh_composer_preview(desktop, cx);

  const view::ComposerInputRead current = view::composer_read_input(app, desktop.composer);
  composer_input::ComposerInput& input = desktop.composer_input;
  const std::string previous = std::exchange(input.composer_text, current.text);
  input.shortcode_completion.reset();
  if (!current.plain) return;
  if (complete_typed_shortcode(desktop, previous, current, window, cx)) return;
  offer_suggestions(desktop, current);
}

void insert_at_caret(Desktop& desktop, std::string_view text, ui::Context<Desktop>& cx) {
  if (!desktop.composer) return;
  desktop.composer.update(cx.app(), [&](TextField& field, ui::Context<TextField>& fcx) {
    field.replace_selection(text, fcx);
  });
}

void focus_composer(Desktop& desktop, ui::Window& window, ui::Context<Desktop>& cx) {
  if (desktop.composer) desktop.composer.read(cx.app()).focus(window);
}

std::string field_text(ui::App& app, const ui::Entity<TextField>& field) {
  return field ? field.read(app).text() : std::string();
}

}  // namespace

namespace state {

void on_composer_event(Desktop& desktop, const InputEvent& event, ui::Window& window,
                       ui::Context<Desktop>& cx) {
  if (std::holds_alternative<input_event::Changed>(event)) {
    composer_changed(desktop, window, cx);
    return;
  }
  const auto* enter = std::get_if<input_event::Enter>(&event);
  if (enter == nullptr || enter->shift) return;  // the text area broke the line itself
  if (enter->secondary || desktop.settings.enter_sends) {
    if (desktop.calls.submit_composer) desktop.calls.submit_composer(desktop, window, cx);
    return;
  }
  (void)view::composer_insert_line_break(desktop, cx);
}

std::string message_limit_text(std::uint64_t kind, std::uint64_t value) {
  if (kind == 0) return fmt::format("Message exceeds the {} KiB client limit.", 256);
  if (kind == 1)
    return fmt::format("Message exceeds this server's {}-character text limit.", value);
  return fmt::format("Message exceeds this server's {}-character total HTML limit.", value);
}

void on_server_address_event(Desktop& desktop, const InputEvent& event, ui::Window&,
                             ui::Context<Desktop>& cx) {
  if (!std::holds_alternative<input_event::Changed>(event)) return;
  follow_address(desktop, cx);
}

void composer_text_replaced(Desktop& desktop, std::string_view text) {
  composer_input::ComposerInput& input = desktop.composer_input;
  input.composer_text = std::string(text);
  input.shortcode_completion.reset();
  input.shortcode_dismissed_at.reset();
}

}  // namespace state

namespace emoji {

void apply_shortcode_completion(Desktop& desktop, std::uint64_t start, std::uint64_t end,
                                const Emoji& emoji, ui::Window&, ui::Context<Desktop>& cx) {
  composer_input::ComposerInput& input = desktop.composer_input;
  input.shortcode_completion.reset();
  emoji::remember_recent(input.recent_emoji, emoji);
  const std::string text(emoji::emoji_text(emoji, input.skin_tone));
  if (!desktop.composer) return;
  desktop.composer.update(cx.app(), [&](TextField& field, ui::Context<TextField>& fcx) {
    field.edit(fcx, [&](ui::TextModel& model) {
      const auto size = static_cast<std::uint64_t>(model.text().size());
      model.select(static_cast<std::uint32_t>(std::min(start, size)),
                   static_cast<std::uint32_t>(std::min(end, size)));
      model.insert(text);
    });
  });
}

void open_picker(Desktop& desktop, ui::Window& window, ui::Context<Desktop>& cx) {
  ui::App& app = cx.app();
  composer_input::EmojiPicker picker;
  picker.search_input = app.new_entity<TextField>([](ui::Context<TextField>& fcx) {
    ui::kit::TextFieldOptions options;
    options.id = "emoji-search";
    options.placeholder = "Search emoji";
    options.label = "Search emoji";
    options.framed = false;  // the panel's search box is its frame
    return TextField(fcx, std::move(options));
  });
  picker.search_input.read(app).focus(window);
  composer_input::subscribe_input(desktop, picker.search_input, on_search_event,
                                  picker.subscriptions, cx);
  picker.rows = search("", desktop.composer_input.recent_emoji);
  desktop.composer_input.emoji_picker.reset();
  desktop.composer_input.emoji_picker.emplace(std::move(picker));
  cx.notify();
}

void on_search_event(Desktop& desktop, const InputEvent& event, ui::Window& window,
                     ui::Context<Desktop>& cx) {
  if (std::holds_alternative<input_event::Changed>(event)) {
    refresh_results(desktop, cx);
    cx.notify();
    return;
  }
  const auto* enter = std::get_if<input_event::Enter>(&event);
  if (enter == nullptr) return;
  auto& picker = desktop.composer_input.emoji_picker;
  if (picker) {
    for (const auto& row : picker->rows) {
      const auto* emoji_row = std::get_if<emoji::row::Emojis>(&row);
      if (emoji_row == nullptr || emoji_row->emojis.empty()) continue;
      const Emoji& first = *emoji_row->emojis.front();
      pick_emoji(desktop, first, enter->shift, window, cx);
      cx.notify();
      return;
    }
  }
  picker.reset();
  focus_composer(desktop, window, cx);
  cx.notify();
}

void pick_emoji(Desktop& desktop, const Emoji& emoji, bool keep_open, ui::Window& window,
                ui::Context<Desktop>& cx) {
  composer_input::ComposerInput& input = desktop.composer_input;
  emoji::remember_recent(input.recent_emoji, emoji);
  const std::string text(emoji::emoji_text(emoji, input.skin_tone));
  if (keep_open) {
    insert_at_caret(desktop, text, cx);
    refocus_picker(desktop, window, cx);
    return;
  }
  input.emoji_picker.reset();
  focus_composer(desktop, window, cx);
  insert_at_caret(desktop, text, cx);
}

void refocus_picker(Desktop& desktop, ui::Window& window, ui::Context<Desktop>& cx) {
  const auto& picker = desktop.composer_input.emoji_picker;
  if (!picker) return;
  if (picker->tone_chooser_open) {
    window.focus(desktop.picker_focus);
  } else if (picker->search_input) {
    picker->search_input.read(cx.app()).focus(window);
  }
}

void jump_to_section(Desktop& desktop, std::string_view title, ui::Window&,
                     ui::Context<Desktop>& cx) {
  auto& picker = desktop.composer_input.emoji_picker;
  if (!picker) return;
  ui::App& app = cx.app();
  if (!field_text(app, picker->search_input).empty()) {
    picker->search_input.update(
        app, [](TextField& field, ui::Context<TextField>& fcx) { field.set_text("", fcx); });
    refresh_results(desktop, cx);
  }
  if (!picker) return;
  for (std::size_t i = 0; i < picker->rows.size(); ++i) {
    const auto* header = std::get_if<emoji::row::Header>(&picker->rows[i]);
    if (header != nullptr && header->label == title) {
      *picker->scroll = composer_input::PickerScroll{i, 0, kScrollToTop};
      cx.notify();
      return;
    }
  }
}

void refresh_results(Desktop& desktop, ui::Context<Desktop>& cx) {
  auto& picker = desktop.composer_input.emoji_picker;
  if (!picker) return;
  const std::string query = field_text(cx.app(), picker->search_input);
  picker->rows = search(query, desktop.composer_input.recent_emoji);
  *picker->scroll = composer_input::PickerScroll{};
}

}  // namespace emoji

namespace view {
std::string read_input_text(ui::App& app, const ui::Entity<ui::kit::TextField>& input) {
  return field_text(app, input);
}
}  // namespace view

namespace composer_input {

void subscribe_input(Desktop&, const ui::Entity<TextField>& input, InputHandler handler,
                     std::vector<ui::Subscription>& into, ui::Context<Desktop>& cx) {
  const ui::EntityId self = cx.entity_id();
  into.push_back(cx.subscribe<ui::InputChanged>(
      input, [handler, self](Desktop& d, ui::Entity<TextField> field, const ui::InputChanged&,
                             ui::Context<Desktop>& c) {
        if (ui::Window* window = window_of(c.app(), field, self)) {
          handler(d, input_event::Changed{}, *window, c);
        }
      }));
  into.push_back(cx.subscribe<ui::InputSubmitted>(
      input, [handler, self](Desktop& d, ui::Entity<TextField> field, const ui::InputSubmitted& e,
                             ui::Context<Desktop>& c) {
        if (ui::Window* window = window_of(c.app(), field, self)) {
          handler(d, input_event::Enter{e.secondary, e.shift}, *window, c);
        }
      }));
}

void install_composer_input(Desktop& desktop, ui::Context<Desktop>& cx) {
  if (!desktop.calls.refresh_composer_preview) {
    desktop.calls.refresh_composer_preview = link_preview::refresh_composer_preview;
  }
  if (!desktop.calls.apply_preview_result) {
    desktop.calls.apply_preview_result = [](Desktop& d, client::native::PreviewReady&& ready) {
      link_preview::apply_preview_ready(d, std::move(ready), link_preview::monotonic_now_ms());
    };
  }
  link_preview::install_composer_preview(desktop);
  link_preview::set_link_preview_mode(
      desktop.composer_preview.draft,
      static_cast<std::uint8_t>(desktop.settings.link_previews.mode),
      link_preview::monotonic_now_ms());
  if (desktop.composer) {
    subscribe_input(desktop, desktop.composer, state::on_composer_event,
                    desktop.composer_input.subscriptions, cx);
  }
}

}  // namespace composer_input

}  // namespace marvek::desktop
