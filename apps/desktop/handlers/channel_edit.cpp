#include "handlers/channel_edit.hpp"

#include <algorithm>
#include <charconv>
#include <utility>
#include <variant>

#include "base/unicode.hpp"
#include "client/events/rules.hpp"
#include "composer_input/composer_input.hpp"
#include "handlers/dialog_openers.hpp"
#include "state/dialog_origin.hpp"

namespace marvek::desktop::dialogs {
namespace {

template <class T>
std::optional<T> parse_number(std::string_view text, bool negative_allowed) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || (negative_allowed && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parsed with its sign so that the most negative value still fits.
  std::string signed_text = negative ? "-" : "";
  signed_text += text;
  T value{};
  const auto [end, error] =
      std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (error != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int32_t> parse_position(std::string_view text) {
  return parse_number<std::int32_t>(text, true);
}

std::optional<std::uint32_t> parse_max_users(std::string_view text) {
  return parse_number<std::uint32_t>(text, false);
}

session::connection::command::EditChannel channel_edit_command(std::uint32_t channel,
                                                               const ChannelEditTexts& texts,
                                                               std::string_view current_name) {
  session::connection::command::EditChannel edit;
  edit.channel = channel;
  if (const std::string_view name = unicode::trim_white_space(texts.name);
      !name.empty() && name != current_name) {
    edit.name = std::string(name);
  }
  edit.description = texts.description;
  edit.position = parse_position(unicode::trim_white_space(texts.position));
  edit.max_users = parse_max_users(unicode::trim_white_space(texts.max_users));
  return edit;
}

void save_channel_edit(state::Desktop& desktop, ui::App& app) {
  if (!desktop.dialog) return;
  // Taken out first: the dialog closes whether or not anything is sent.
  state::Dialog taken = std::move(*desktop.dialog);
  desktop.dialog.reset();
  const auto* edit = std::get_if<state::dialog::ChannelEdit>(&taken.kind);
  if (edit == nullptr) return;
  const auto row = state::dialog_row(desktop, taken);
  if (!row) return;
  const ChannelEditTexts texts{view::read_input_text(app, edit->name_input),
                               view::read_input_text(app, edit->description_input),
                               view::read_input_text(app, edit->position_input),
                               view::read_input_text(app, edit->max_users_input)};
  std::string_view current_name;
  if (*row < desktop.client.servers.size()) {
    const auto& entry = std::as_const(desktop.client.servers[*row]);
    if (const auto* channel = client::client::rules::channel_conversation(entry, edit->channel)) {
      current_name = channel->title;
    }
  }
  (void)menus::send_to_server(desktop, *row,
                              channel_edit_command(edit->channel, texts, current_name));
}

}  // namespace marvek::desktop::dialogs
