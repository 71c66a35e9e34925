/*
 * Opens the user, connection, registered-user, ban-list and channel-edit dialogs by replacing the
 * Desktop's single `dialog` record. Each opener checks the server row first and stores an origin
 * captured from that entry, so that later actions can tell whether the connection is still the
 * same. Those that need fresh data also ask the server for it, and a failed send becomes that
 * server's status line without keeping the dialog closed. Some steps depend on order: the
 * statistics request reads the dialog just stored, and the channel inputs must be filled before
 * their contents are remembered.
 */
#include "handlers/dialog_openers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "client/client/status.hpp"
#include "client/direct/direct.hpp"
#include "client/native/delivery.hpp"
#include "handlers/channel_edit.hpp"
#include "handlers/dialog_frames.hpp"
#include "legacy-html/lib.hpp"
#include "profile_comment/comment_record.hpp"
#include "state/action_scopes.hpp"

namespace marvek::desktop::menus {
namespace {

namespace command = session::connection::command;
using client::client::ServerEntry;

// Without a target the origin names just the connection; a user or channel target narrows it.
state::ActionOrigin origin_of(const ServerEntry& entry, state::OriginTarget target = {}) {
  return state::capture_origin(entry, target);
}

// A single line, or a text area where Enter breaks the line.
ui::Entity<ui::kit::TextField> edit_input(ui::App& app, std::string_view id,
                                          std::string_view placeholder, std::string text,
                                          bool multi_line = false) {
  auto input = app.new_entity<ui::kit::TextField>([&](ui::Context<ui::kit::TextField>& f) {
    ui::kit::TextFieldOptions options;
    options.id = std::string(id);
    options.placeholder = std::string(placeholder);
    // The placeholder serves as the label too, so the field keeps a name once text hides the
    // placeholder.
    options.label = std::string(placeholder);
    options.multi_line = multi_line;
    return ui::kit::TextField(f, std::move(options));
  });
  // The text is set in a second step because `set_text` needs the context of a field that already
  // exists.
  input.update(app, [&](ui::kit::TextField& field, ui::Context<ui::kit::TextField>& f) {
    field.set_text(text, f);
  });
  return input;
}

}  // namespace

// True means the command was handed over, not that the server has acted on it. A row out of range
// returns false with no status line, as there is no entry to put one on.
bool send_to_server(state::Desktop& desktop, std::size_t row,
                    session::connection::SessionCommand command) {
  if (row >= desktop.client.servers.size()) return false;
  ServerEntry& entry = desktop.client.servers[row];
  // Both the handle and its runtime are checked, since both are dereferenced below.
  if (!desktop.client_handle || !desktop.client_handle->runtime()) {
    client::client::set_server_status(entry,
                                      client::native::DeliveryError::not_connected().message());
    return false;
  }
  auto sent = client::native::send_server_command(*desktop.client_handle->runtime(), entry.id,
                                                  std::move(command));
  if (!sent) {
    client::client::set_server_status(entry, sent.error().message());
    return false;
  }
  return true;
}

// Does nothing unless the server is connected and still lists the session, so a menu row for a
// user who has left opens no dialog.
void open_user_info(state::Desktop& desktop, std::size_t row, std::uint32_t session, ui::App& app) {
  if (row >= desktop.client.servers.size()) return;
  const ServerEntry& entry = desktop.client.servers[row];
  if (entry.connection != ServerEntry::Connection::Connected || !entry.users.contains(session))
    return;
  // Must be stored before the refresh below, which is given no session and works from the open
  // dialog.
  desktop.dialog = state::Dialog{origin_of(entry, state::OriginTarget::user(session)),
                                 state::dialog::UserInfo{row, session}};
  handlers::refresh_user_stats(desktop);
  // The callback is optional; without it the dialog opens with no identity check requested.
  if (desktop.calls.request_identity_check)
    desktop.calls.request_identity_check(desktop, row, session, false);
  // Null when no rendered comment is available, which is passed on as no text.
  const profile_comment::RenderedComment* shown =
      profile_comment::shown_comment(profile_comment::comment_record(app), desktop, row, session);
  client::client::open_user_details(
      desktop.client, row, session,
      shown != nullptr ? std::optional<std::string>(shown->text) : std::nullopt);
}

// Needs no live connection: any existing row opens, and nothing is sent.
void open_connection_info(state::Desktop& desktop, std::size_t row) {
  if (row >= desktop.client.servers.size()) return;
  desktop.dialog =
      state::Dialog{origin_of(desktop.client.servers[row]), state::dialog::ServerInfo{row}};
}

namespace {

// Drops the cached list, asks for it again and opens its dialog, even when the ask is refused.
template <class List, class Kind>
void open_list(state::Desktop& desktop, std::size_t row, List ServerEntry::*list,
               session::connection::SessionCommand query, Kind kind) {
  // Checked here as well as in `send_to_server`, because the cached list is reset through the row
  // before anything is sent.
  if (row >= desktop.client.servers.size()) return;
  (desktop.client.servers[row].*list).reset();
  (void)send_to_server(desktop, row, std::move(query));
  // Reached after a refused query too: the dialog then has no cached list, and the refusal is in
  // the server's status line.
  desktop.dialog = state::Dialog{origin_of(desktop.client.servers[row]), kind};
}

}  // namespace

void open_registered_users(state::Desktop& desktop, std::size_t row) {
  open_list(desktop, row, &ServerEntry::registered_users, command::QueryRegisteredUsers{},
            state::dialog::RegisteredUsers{row});
}

void open_ban_list(state::Desktop& desktop, std::size_t row) {
  open_list(desktop, row, &ServerEntry::ban_list, command::QueryBanList{},
            state::dialog::BanList{row});
}

void open_channel_edit(state::Desktop& desktop, std::size_t row, std::uint32_t channel,
                       ui::App& app) {
  if (row >= desktop.client.servers.size()) return;
  ServerEntry& entry = desktop.client.servers[row];
  using Kind = client::client::ConversationTarget::Kind;
  // Matches the kind as well as the id, since a number alone does not say that the target is a
  // channel.
  const auto conversation = std::ranges::find_if(entry.conversations, [&](const auto& c) {
    return c.target.kind == Kind::Channel && c.target.id == channel;
  });
  if (conversation == entry.conversations.end()) return;
  state::dialog::ChannelEdit edit;
  edit.name_input = edit_input(app, "channel-name", "Channel name", conversation->title);
  // A text area: a single line would join the paragraphs of the converted description.
  edit.description_input =
      edit_input(app, "channel-description", "Channel description",
                 legacy_html::to_plain_text(conversation->description, U'\n'), true);
  // What the input shows stands for the description only when the model knows it.
  dialogs::remember_description_fill(app, edit.description_input,
                                     dialogs::known_description(desktop, row, channel));
  edit.position_input =
      edit_input(app, "channel-position", "Position", fmt::format("{}", conversation->position));
  edit.max_users_input = edit_input(app, "channel-max-users", "Maximum users",
                                    fmt::format("{}", conversation->max_users));
  // Has to follow the filling of the inputs, because it takes the form as it stands now.
  dialogs::remember_field_fill(app, edit);
  edit.server_index = row;
  edit.channel = channel;
  state::ActionOrigin origin = origin_of(entry, state::OriginTarget::channel(channel));
  // Without a client handle the form still opens, filled from what the model holds.
  if (desktop.client_handle) {
    // Lives to the end of this block, so the description request is sent while the scope for this
    // origin is in force.
    const state::OriginScope scope(desktop, origin);
    client::native::client_command::RequestBlobs blobs;
    blobs.description_channels = {channel};
    auto sent = desktop.client_handle->send_client_command(entry.id, std::move(blobs));
    if (!sent) client::client::set_server_status(entry, sent.error().message());
  }
  // The origin is moved only here, after the scope that was built from it has ended.
  desktop.dialog = state::Dialog{std::move(origin), std::move(edit)};
}

}  // namespace marvek::desktop::menus
