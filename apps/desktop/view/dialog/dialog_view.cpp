/*
 * Draws the open dialog as a title, a body and a width inside the shared frame. render_dialog asks
 * dialog_parts for those three, and dialog_parts chooses by the dialog's kind after checking that
 * what the kind shows is still there. When it is not, nothing is drawn, but the stored dialog is
 * not cleared by this code; that is left to revalidation and the close handlers. Most kinds find
 * their server through state::dialog_row on each draw instead of relying on the row cached in the
 * dialog.
 */
#include "view/dialog/dialog_view.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <variant>

#include "acl_handlers/editor_inputs.hpp"
#include "client/names.hpp"
#include "handlers/dialog_frames.hpp"
#include "identity_handlers/identity.hpp"
#include "state/dialog_origin.hpp"
#include "view/acl_editor/editor_view.hpp"
#include "view/acl_editor/retained_view.hpp"
#include "view/dialog/channel_edit_view.hpp"
#include "view/dialog/comment_box.hpp"
#include "view/dialog/frame.hpp"
#include "view/dialog/info_rows.hpp"
#include "view/dialog/lists.hpp"
#include "view/elements/avatar.hpp"
#include "view/identity/identity_views.hpp"
#include "view/layers/layers.hpp"
#include "view/menus/menu_layer.hpp"
#include "view/notices/buttons.hpp"

namespace marvek::desktop::dialogs {
namespace {

using namespace ui;

const ThemedColor kMuted{rgb(71, 80, 102), rgb(154, 164, 183)};

const view::ButtonLook kNeutral{{rgb(233, 236, 240), rgb(38, 44, 56)},
                                {rgb(211, 217, 226), rgb(44, 52, 67)},
                                {rgb(27, 33, 48), rgb(232, 235, 242)}};

// The top has no padding. A caller may set the gap again, as the profile and the connection rows
// do, and the later value then counts.
Div body_column() {
  return div().flex().flex_col().gap(rem(0.75f)).padding_x(rem(1.5f)).padding_bottom(rem(1.5f));
}

// The caller must pass a valid server row and a session that is still among its users: the row is
// not checked here, and at() throws for a missing session.
AnyElement user_info_body(state::Desktop& d, std::size_t server_index,
                          const state::ActionOrigin& origin, std::uint32_t session, Window& window,
                          App& app, const WeakEntity<state::Desktop>& weak) {
  const client::client::ServerEntry& entry = d.client.servers[server_index];
  const client::client::UserRecord& user = entry.users.at(session);
  // One name feeds the heading, the initials and the avatar's colour, so giving a user a nickname
  // changes all three together.
  const std::string name = client::names::nickname_or_name(user, d.settings.nicknames);
  // In this row the circle must not shrink and the name must be able to. flex_shrink_0 keeps the
  // avatar 56 px wide, and a minimum width of 0 lets the name become narrower than its longest
  // word, without which a long name would push past the dialog's edge.
  Div body = body_column().gap(rem(1.0f)).child(
      div()
          .flex()
          .flex_row()
          .items_center()
          .gap(rem(0.75f))
          .child(div()
                     .w(px(56))
                     .h(px(56))
                     .flex_shrink_0()
                     .rounded(px(9999))
                     .bg(hsla(view::avatar_hue(name), 0.45f, 0.42f, 1.0f))
                     .flex()
                     .items_center()
                     .justify_center()
                     .text_size(rem(1.25f))
                     .font_weight(700)
                     .text_color(rgb(255, 255, 255))
                     .child(div("info-avatar").child(view::avatar_initials(name))))
          // A name longer than the dialog breaks inside its word.
          .child(div("info-name")
                     .min_w(px(0))
                     .break_words()
                     .text_size(rem(1.125f))
                     .font_weight(600)
                     .child(name)));
  // Only a registered user gets the identity section. The comparison with own_session tells it
  // whether the profile is the viewer's own.
  if (user.registered_id) {
    body = std::move(body).child(::marvek::identity::render_peer_identity(
        d, server_index, session, entry.own_session == session, origin, window, weak));
  }
  if (std::optional<AnyElement> comment = comment_box(d, server_index, session, app, weak)) {
    body = std::move(body).child(std::move(*comment));
  }
  Div rows = div().flex().flex_col();
  for (const InfoRow& row : user_info_rows(entry, session, d.settings)) {
    rows = std::move(rows).child(info_row(row));
  }
  return std::move(body)
      .child(std::move(rows))
      .child(div().flex().flex_row().child(
          view::look_button("refresh-stats", "Refresh", kNeutral, window, weak,
                            [](state::Desktop& s, Window&, Context<state::Desktop>& cx) {
                              // The handler receives only the desktop, so it works on the state at
                              // the time of the click, not on the user this button was drawn for.
                              handlers::refresh_user_stats(s);
                              cx.notify();
                            })));
}

AnyElement connection_body(const state::Desktop& d, std::size_t server_index) {
  Div body = body_column().gap(rem(0));
  for (const InfoRow& row :
       connection_rows(d.client.servers, server_index, d.settings.voice_bitrate)) {
    body = std::move(body).child(info_row(row));
  }
  return body;
}

// The width is in pixels. The profile and the identity alarm take the default of 520, while the
// lists and the connection use 560 and the permission editors 760.
struct Drawn {
  std::string title;
  AnyElement body;
  float width = 520;
};

// Needs d.dialog to be set. The order of the branches matters: the identity alarm and a detached
// permissions editor can be drawn without a row from dialog_row, so they come before the common
// check that gives up when there is none.
std::optional<Drawn> dialog_parts(state::Desktop& d, Window& window, App& app,
                                  const WeakEntity<state::Desktop>& weak) {
  const state::Dialog& dialog = *d.dialog;
  const auto& servers = d.client.servers;
  if (const auto* info = std::get_if<state::dialog::UserInfo>(&dialog.kind)) {
    const auto row = state::dialog_row(d, dialog);
    if (!row) return std::nullopt;
    return Drawn{"Profile",
                 user_info_body(d, *row, dialog.origin, info->session, window, app, weak)};
  }
  if (const auto* alarm = std::get_if<state::dialog::IdentityAlarm>(&dialog.kind)) {
    // The alarm goes by its cached row with only a range check and does not consult the dialog's
    // origin. It stays drawable as long as the server's trust entry holds an alarm reason.
    if (alarm->server_index >= servers.size()) return std::nullopt;
    const auto& entry = servers[alarm->server_index];
    const auto trust = d.server_trust.find(entry.id);
    if (trust == d.server_trust.end() || !trust->second.alarm_reason) return std::nullopt;
    return Drawn{fmt::format("Your identity on {}", entry.name),
                 body_column().child(::marvek::identity::render_identity_alarm(
                     d, alarm->server_index, window, weak))};
  }
  if (const auto* permissions = std::get_if<state::dialog::ChannelPermissions>(&dialog.kind)) {
    if (!permissions->editor) return std::nullopt;
    const state::AclEditor& editor = *permissions->editor;
    std::shared_ptr<acl_editor::EditorView> view = acl_editor::editor_record(app);
    // Live only while the connection and the channel are; a detached editor shows its draft.
    const auto row = editor.detached ? std::nullopt : state::dialog_row(d, dialog);
    if (row) {
      // If the live editor has nothing to draw, the dialog draws nothing either; it does not fall
      // back to the retained draft below.
      std::optional<AnyElement> body = acl_editor::render_editor(d, window, app, weak, view);
      if (!body) return std::nullopt;
      return Drawn{
          fmt::format("Permissions \u00b7 {}", channel_label(servers[*row], permissions->channel)),
          std::move(*body), 760};
    }
    // The label recorded when the editor opened: the channel may be gone by now.
    const std::string& recorded = view->editor == editor.generation ? view->channel_label : "";
    // The recorded label counts only if its generation matches this editor's, since the record may
    // still describe another one. Otherwise the title uses the number, for instance "Retained
    // permissions · channel 12".
    return Drawn{
        fmt::format("Retained permissions \u00b7 {}",
                    recorded.empty() ? fmt::format("channel {}", permissions->channel) : recorded),
        acl_editor::render_retained(d, editor, window, weak), 760};
  }
  // The server-level and channel-edit kinds show only while what they act on is still there.
  const auto row = state::dialog_row(d, dialog);
  if (!row) return std::nullopt;
  const client::client::ServerEntry& entry = servers[*row];
  if (std::holds_alternative<state::dialog::ServerInfo>(dialog.kind)) {
    return Drawn{"Connection", connection_body(d, *row), 560};
  }
  if (std::holds_alternative<state::dialog::RegisteredUsers>(dialog.kind)) {
    return Drawn{"Registered users", registered_users_body(entry, dialog.origin, window, weak),
                 560};
  }
  if (std::holds_alternative<state::dialog::BanList>(dialog.kind)) {
    return Drawn{"Ban list", ban_list_body(entry, dialog.origin, window, weak), 560};
  }
  // Reached only after the other kinds have been ruled out. std::get throws for anything but a
  // channel edit, so a new dialog kind needs its own branch above.
  const auto& edit = std::get<state::dialog::ChannelEdit>(dialog.kind);
  return Drawn{fmt::format("Edit {}", channel_label(entry, edit.channel)),
               channel_edit_body(edit, window, weak), 520};
}

}  // namespace

// Searches the conversations for the channel's title. One whose key starts with "direct:" is
// passed over even if its kind and id match. With a channel 4 titled "Lobby" the result is
// "Lobby"; for an id that is not found, such as 9, it is "channel 9".
std::string channel_label(const client::client::ServerEntry& entry, std::uint32_t channel) {
  for (const auto& conversation : entry.conversations) {
    if (conversation.target.kind == client::client::ConversationTarget::Kind::Channel &&
        conversation.target.id == channel && !conversation.key.starts_with("direct:")) {
      return conversation.title;
    }
  }
  return fmt::format("channel {}", channel);
}

std::optional<AnyElement> render_dialog(state::Desktop& d, Window& window, App& app,
                                        const WeakEntity<state::Desktop>& weak) {
  if (!d.dialog) return std::nullopt;
  std::optional<Drawn> parts = dialog_parts(d, window, app, weak);
  if (!parts) return std::nullopt;
  // Taken at drawing time and copied into the close callback, so that close_frame is told which
  // dialog was on screen when the button was drawn, even if another has been opened since.
  const handlers::DrawnDialog drawn = handlers::capture_drawn_dialog(d);
  // The title is moved out of the parts here and the body further down, so neither may be read
  // from them afterwards. A dialog without an editor passes 0 as its editor number.
  FrameSpec spec{view::kPanelKey, "Details", std::move(parts->title), parts->width,
                 drawn.editor.value_or(0)};
  // The prompt and the speak question draw over the dialog in frames of their own.
  spec.shared_scroll = !view::frame_drawn_above(d, view::overlay_bit::kDialog);
  return dialog_frame(d, window, app, weak, std::move(spec), std::move(parts->body),
                      [drawn](state::Desktop& s, Window&, Context<state::Desktop>& cx) {
                        handlers::close_frame(s, menus::open_surfaces(cx.app()),
                                              handlers::Frame::Panel, drawn, cx);
                      });
}

}  // namespace marvek::desktop::dialogs
