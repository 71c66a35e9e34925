/*
 * Carries the channel edit dialog from its filled inputs to the command sent on save. When inputs
 * are filled, their texts are remembered as fills, tied to the input's id; on save, a text equal
 * to its fill counts as untouched and is left out of the command. While the dialog is open, each
 * applied batch of client events may refill the description, as long as the user has not changed
 * it. The fills live in the app's globals, not in the dialog, so each use first checks that the id
 * belongs to the dialog at hand.
 */
#include "handlers/channel_edit.hpp"

#include <algorithm>
#include <charconv>
#include <utility>
#include <variant>
#include <vector>

#include "base/unicode.hpp"
#include "client/events/rules.hpp"
#include "composer_input/composer_input.hpp"
#include "handlers/dialog_openers.hpp"
#include "legacy-html/lib.hpp"
#include "state/action_scopes.hpp"
#include "state/apply_events.hpp"
#include "state/dialog_origin.hpp"

namespace marvek::desktop::dialogs {
namespace {

// Takes one optional sign and then digits only, so "+-5", a lone "-" and " 5" give nothing. The
// plus is removed here because from_chars does not accept one. A value out of range for T gives
// nothing as well, such as 4294967296 for 32 unsigned bits.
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

struct DescriptionFillRecord {
  DescriptionFill fill;
};

struct FieldFillRecord {
  FieldFill fill;
};

}  // namespace

std::optional<std::int32_t> parse_position(std::string_view text) {
  return parse_number<std::int32_t>(text, true);
}

// A leading plus is accepted, but a minus is not taken as a sign and then fails the digit check,
// so "-1" gives nothing.
std::optional<std::uint32_t> parse_max_users(std::string_view text) {
  return parse_number<std::uint32_t>(text, false);
}

// Leaves a field unset where there is nothing to send: a blank name, a name equal to the current
// one once trimmed, or a number that does not parse. The description is set in every case, even
// when empty, so the caller has to reset it if it was not edited.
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

// Nothing means that the description is not known, which differs from a known empty one. An empty
// text counts as unknown when the cache holds a hash for the channel; a cache entry of another
// generation is ignored, and then the empty text stands.
std::optional<std::string> known_description(const state::Desktop& desktop, std::size_t row,
                                             std::uint32_t channel) {
  if (row >= desktop.client.servers.size()) return std::nullopt;
  const client::client::ServerEntry& entry = desktop.client.servers[row];
  const auto* conversation = client::client::rules::channel_conversation(entry, channel);
  if (conversation == nullptr) return std::nullopt;
  if (conversation->description.empty()) {
    const auto cache = desktop.client.channel_cache.find(entry.id);
    if (cache != desktop.client.channel_cache.end() &&
        cache->second.generation == entry.generation) {
      const auto hashed = cache->second.channels.find(channel);
      if (hashed != cache->second.channels.end() && hashed->second.hash) return std::nullopt;
    }
  }
  return conversation->description;
}

DescriptionFill& description_fill(ui::App& app) {
  return app.global_or_default<DescriptionFillRecord>().fill;
}

// Two forms are kept: the input's text tells whether the user edited it, and `source` tells
// whether the server's description has changed since.
void remember_description_fill(ui::App& app, const ui::Entity<ui::kit::TextField>& input,
                               std::optional<std::string> source) {
  // The text as the input holds it, so that an untouched input compares equal.
  description_fill(app) = {input.id(), view::read_input_text(app, input), std::move(source)};
}

// Compares contents, so typing something and undoing it counts as no edit. With no fill for this
// input the text counts as edited.
bool description_was_edited(ui::App& app, const state::dialog::ChannelEdit& edit,
                            std::string_view text) {
  const DescriptionFill& fill = description_fill(app);
  return fill.input != edit.description_input.id() || text != fill.text;
}

FieldFill& field_fill(ui::App& app) { return app.global_or_default<FieldFillRecord>().fill; }

// The id of the name input stands for all three inputs, which are filled together.
void remember_field_fill(ui::App& app, const state::dialog::ChannelEdit& edit) {
  field_fill(app) = {edit.name_input.id(), view::read_input_text(app, edit.name_input),
                     view::read_input_text(app, edit.position_input),
                     view::read_input_text(app, edit.max_users_input)};
}

void refill_channel_edit_description(state::Desktop& desktop, ui::App& app) {
  if (!desktop.dialog) return;
  const auto* edit = std::get_if<state::dialog::ChannelEdit>(&desktop.dialog->kind);
  if (edit == nullptr) return;
  DescriptionFill& fill = description_fill(app);
  if (fill.input != edit->description_input.id()) return;
  const auto row = state::dialog_row(desktop, *desktop.dialog);
  if (!row) return;
  std::optional<std::string> current = known_description(desktop, *row, edit->channel);
  // An unknown description never overwrites the input, and an unchanged one needs no refill.
  if (!current || current == fill.source) return;
  // What the user typed stands.
  if (view::read_input_text(app, edit->description_input) != fill.text) return;
  const std::string text = legacy_html::to_plain_text(*current, U'\n');
  edit->description_input.update(
      app, [&](ui::kit::TextField& field, ui::Context<ui::kit::TextField>& f) {
        field.set_text(text, f);
      });
  // Has to follow set_text, since it reads the text back from the input. With the old fill left in
  // place, the new text would look like the user's edit, which would block later refills and be
  // sent on save.
  remember_description_fill(app, edit->description_input, std::move(current));
}

// Wraps the handler that is already set, or state::apply_client_events if there is none, so
// anything installed earlier keeps running.
void install_channel_edit_intake(state::DesktopCalls& calls) {
  auto pump = calls.apply_client_events
                  ? std::move(calls.apply_client_events)
                  : decltype(calls.apply_client_events)(state::apply_client_events);
  calls.apply_client_events =
      [pump = std::move(pump)](state::Desktop& d, std::vector<client::native::ClientEvent>&& batch,
                               ui::Context<state::Desktop>& cx) {
        // The batch is applied first because the refill reads the description from the updated
        // state.
        pump(d, std::move(batch), cx);
        refill_channel_edit_description(d, cx.app());
      };
}

namespace {

ChannelEditTexts read_texts(ui::App& app, const state::dialog::ChannelEdit& edit) {
  return {view::read_input_text(app, edit.name_input),
          view::read_input_text(app, edit.description_input),
          view::read_input_text(app, edit.position_input),
          view::read_input_text(app, edit.max_users_input)};
}

// Whether the save stops at a number the user changed that does not parse; the empty text
// leaves the field as the server has it.
bool refuse_unparsed_numbers(state::dialog::ChannelEdit& edit, const ChannelEditTexts& texts,
                             ui::Window& window, ui::App& app) {
  // Without a fill for this dialog both numbers are checked, touched or not.
  const FieldFill& fill = field_fill(app);
  const bool filled = fill.name_input == edit.name_input.id();
  const auto refuses = [&](const std::string& text, const std::string& filled_text, auto parse) {
    // A number that was filled in and left alone cannot block the save, even if it would not
    // parse.
    if (filled && text == filled_text) return false;
    const std::string_view trimmed = unicode::trim_white_space(text);
    return !trimmed.empty() && !parse(trimmed);
  };
  const ui::Entity<ui::kit::TextField>* refused = nullptr;
  // The position is checked first, so when both numbers are bad only its error is shown and its
  // input gets the focus.
  if (refuses(texts.position, fill.position, parse_position)) {
    edit.error = std::string(kPositionError);
    refused = &edit.position_input;
  } else if (refuses(texts.max_users, fill.max_users, parse_max_users)) {
    edit.error = std::string(kMaxUsersError);
    refused = &edit.max_users_input;
  }
  if (refused == nullptr) return false;
  if (*refused) refused->read(app).focus(window);
  return true;
}

}  // namespace

// Runs in a fixed order: read the texts, refuse bad numbers while the dialog is still open, close
// it, then build the command and strip what was not changed. A dialog of another kind, or one
// whose server row is gone, closes with nothing sent.
void save_channel_edit(state::Desktop& desktop, ui::Window& window, ui::App& app) {
  if (!desktop.dialog) return;
  auto* open = std::get_if<state::dialog::ChannelEdit>(&desktop.dialog->kind);
  const ChannelEditTexts texts = open != nullptr ? read_texts(app, *open) : ChannelEditTexts{};
  if (open != nullptr && refuse_unparsed_numbers(*open, texts, window, app)) return;
  // Taken out first: the dialog closes whether or not anything is sent.
  state::Dialog taken = std::move(*desktop.dialog);
  // Moving the dialog out does not clear the member; this does. It also ends the use of `open`,
  // which pointed into the old dialog, so the edit is looked up again in `taken`.
  desktop.dialog.reset();
  const auto* edit = std::get_if<state::dialog::ChannelEdit>(&taken.kind);
  if (edit == nullptr) return;
  const auto row = state::dialog_row(desktop, taken);
  if (!row) return;
  // Stays empty when the channel is no longer known, and then any name that is not blank counts as
  // different.
  std::string_view current_name;
  if (*row < desktop.client.servers.size()) {
    const auto& entry = std::as_const(desktop.client.servers[*row]);
    if (const auto* channel = client::client::rules::channel_conversation(entry, edit->channel)) {
      current_name = channel->title;
    }
  }
  session::connection::command::EditChannel command =
      channel_edit_command(edit->channel, texts, current_name);
  // Only what the user changed goes; the server keeps the rest as it has it now.
  if (!description_was_edited(app, *edit, texts.description)) command.description.reset();
  // Cleared only after the check for an edit, which would otherwise find no fill and count the
  // description as edited.
  if (description_fill(app).input == edit->description_input.id()) description_fill(app) = {};
  if (const FieldFill& fields = field_fill(app); fields.name_input == edit->name_input.id()) {
    // Compares with the text filled in, not with the current name. If the dialog opened with "Old"
    // and the channel has since become "New", an untouched "Old" differs from the current name and
    // was put in the command; resetting it keeps the save from undoing the rename.
    if (texts.name == fields.name) command.name.reset();
    if (texts.position == fields.position) command.position.reset();
    if (texts.max_users == fields.max_users) command.max_users.reset();
    // `fields` refers to this same record, so it is emptied only after the three comparisons.
    field_fill(app) = {};
  }
  // A named object, so that the scope of the dialog's origin lasts through the send below.
  const state::OriginScope scope(desktop, taken.origin);
  (void)menus::send_to_server(desktop, *row, std::move(command));
}

}  // namespace marvek::desktop::dialogs
