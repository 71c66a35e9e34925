/*
 * Builds the add/edit form as one column of elements from two pieces of Desktop state: the form
 * data in `server_dialog` and the login status in the root view's layer. `server_dialog_content`
 * reads both when it renders and changes neither. Changes go through the handlers passed to the
 * switch and the footer buttons, which act on the Desktop and then call `cx.notify()` so that the
 * view renders again. `title` and `primary_label` derive their texts from the same state and also
 * work while no dialog is open.
 */
#include "view/server_dialog/server_dialog_view.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "handlers/dialog_frames.hpp"
#include "ui/kit/text/text_field.hpp"
#include "view/notices/buttons.hpp"

namespace marvek::desktop::view::server_dialog {
namespace {

using namespace ui;
using client::client::ServerEntry;

// In each pair the light theme's colour comes first, the dark theme's second.
const ThemedColor kMuted{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kCredential{rgb(93, 102, 120), rgb(148, 159, 178)};
const ThemedColor kError{rgb(168, 34, 42), rgb(255, 107, 114)};
const ThemedColor kInputBackground{rgb(230, 232, 236), rgb(15, 18, 24)};
const ThemedColor kInputBorder{rgb(225, 228, 234), rgb(38, 45, 58)};
const ThemedColor kAccent{rgb(59, 91, 219), rgb(91, 124, 250)};
const ThemedColor kSwitchOff{rgb(201, 207, 217), rgb(53, 62, 78)};
// The footer's buttons: Remove and Cancel plain, the one that saves in the accent.
const ButtonLook kPlain{{rgb(255, 255, 255), rgb(28, 33, 43)},
                        {rgb(230, 233, 238), rgb(35, 42, 54)},
                        {rgb(71, 80, 102), rgb(154, 164, 183)}};
// The first pair is the fill, the second the fill under the pointer. The first repeats the values
// of `kAccent`, so a new accent has to be set in both places.
const ButtonLook kPrimary{{rgb(59, 91, 219), rgb(91, 124, 250)},
                          {rgb(47, 75, 194), rgb(111, 140, 255)},
                          {white(), white()}};

// Opacity of the parts a managed server locks. It changes the look alone; what holds the switch is
// the check in `toggle_auto_connect`.
constexpr float kDimmed = 0.5f;

// Changes ASCII letters only, without a locale: 'p' (112) becomes 112 - 97 + 65 = 80, 'P'. Other
// bytes pass through as they are, so multi-byte UTF-8 characters stay whole.
std::string upper(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return out;
}

// Null while adding, and also when the edited server has left the list. The lookup goes by id, so
// a changed order of the list does no harm. The result points into `d.client.servers` and must not
// be kept across a change to that list.
const ServerEntry* edited_entry(const state::Desktop& d) {
  if (!d.server_dialog || !d.server_dialog->server_id) return nullptr;
  const auto& servers = d.client.servers;
  const auto it = std::ranges::find(servers, *d.server_dialog->server_id, &ServerEntry::id);
  return it == servers.end() ? nullptr : &*it;
}

// The text's box starts from a zero basis and may shrink to nothing, so a long text wraps beside
// the icon instead of widening the row. `id` names the text alone, without the icon.
Div note(std::string_view id, std::string_view icon_name, std::string_view text,
         ThemedColor colour) {
  return div()
      .flex()
      .flex_row()
      .items_start()
      .gap(rem(0.5))
      .text_size(rem(0.75))
      .text_color(colour)
      .child(icon(icon_name).size(px(14)).tint(colour))
      .child(div().flex_grow().flex_shrink().flex_basis(px(0)).min_w(px(0)).child(
          div(ElementId::named(id)).child(std::string(text))));
}

// The switch row: a click, Enter or Space toggles it; a managed server's row ignores them.
AnyElement auto_connect_row(const servers::ServerDialog& dialog, Window& window,
                            const WeakEntity<state::Desktop>& weak) {
  constexpr std::string_view kLabel = "Connect when Marvek starts";
  const bool on = dialog.auto_connect;
  auto knob = div().w(px(14)).h(px(14)).rounded_full().bg(white());
  // The track is 32 px wide with 2 px of padding on each side, which leaves 28 px for the 14 px
  // knob: it moves 14 px between off and on. The height fits the same way, 14 + 2 + 2 = 18.
  auto track = div()
                   .w(px(32))
                   .h(px(18))
                   .flex_shrink_0()
                   .flex()
                   .flex_row()
                   .items_center()
                   .padding_x(px(2))
                   .rounded_full()
                   .bg(on ? kAccent : kSwitchOff);
  track = on ? std::move(track).justify_end().child(std::move(knob))
             : std::move(track).justify_start().child(std::move(knob));
  // The knob's place and the track's colour say nothing to a screen reader, so the row carries the
  // role, the label and the checked state itself.
  Div row = div("server-auto-connect")
                .flex()
                .flex_row()
                .items_center()
                .gap(rem(0.75))
                .cursor_pointer()
                .role(Role::CheckBox)
                .aria_label(kLabel)
                .aria_checked(on)
                .child(div()
                           .flex()
                           .flex_col()
                           .flex_grow()
                           .flex_shrink()
                           .flex_basis(px(0))
                           .min_w(px(0))
                           .gap(px(2))
                           .child(div("toggle-label")
                                      .text_size(rem(0.875))
                                      .font_weight(500)
                                      .child(std::string(kLabel)))
                           .child(div("toggle-detail")
                                      .text_size(rem(0.75))
                                      .text_color(kMuted)
                                      .child("You join muted and deafened until you unmute.")))
                .child(std::move(track));
  // The handler captures nothing and works on the Desktop it is given. `dialog` refers to state
  // that may be gone by the time the row is pressed.
  return three_way(std::move(row), "server-auto-connect", window, weak,
                   [](state::Desktop& d, Window&, Context<state::Desktop>& cx) {
                     toggle_auto_connect(d);
                     cx.notify();
                   });
}

// Why the dialog was opened for the user again, after a refused login.
std::optional<Div> login_status(const state::Desktop& d) {
  // The status lives in the layer, not in `server_dialog`, so it can be shown with or without a
  // form. An empty text counts as no status and adds no element.
  const auto& layer = d.root_view.layers.server_dialog;
  if (!layer || layer->status.empty()) return std::nullopt;
  // A server's reason can hold a word wider than the dialog.
  return div("server-dialog-status")
      .min_w(px(0))
      .break_words()
      .text_size(rem(0.875))
      .role(Role::Status)
      .child(layer->status);
}

// Needs an open dialog: `server_dialog` is dereferenced unchecked, and `server_dialog_content` has
// returned before this call when there is none.
AnyElement footer(const state::Desktop& d, Window& window, const WeakEntity<state::Desktop>& weak) {
  const servers::ServerDialog& dialog = *d.server_dialog;
  Div row = dialog_footer(div("server-dialog-footer"))
                .flex_wrap()
                .items_center()
                .margin_top(rem(1.5))
                .min_w(px(0));
  // A server being added has no id and nothing to remove, and a managed one is not the user's to
  // remove. The growing spacer after the button takes the free width, which pushes Cancel and the
  // saving button to the other end.
  if (dialog.server_id && !dialog.managed) {
    row = std::move(row)
              .child(look_button("remove-server", "Remove saved server", kPlain, window, weak,
                                 [](state::Desktop& desktop, Window&, Context<state::Desktop>& cx) {
                                   handlers::remove_saved_server(desktop, cx);
                                   cx.notify();
                                 }))
              .child(div().flex_grow().flex_shrink().flex_basis(px(0)));
  }
  return std::move(row)
      .child(look_button("cancel-server", "Cancel", kPlain, window, weak,
                         [](state::Desktop& desktop, Window&, Context<state::Desktop>& cx) {
                           handlers::cancel_server_form(desktop);
                           cx.notify();
                         }))
      .child(look_button("save-connect", primary_label(d), kPrimary, window, weak,
                         [](state::Desktop& desktop, Window&, Context<state::Desktop>& cx) {
                           handlers::save_server_form(desktop, cx);
                           cx.notify();
                         }));
}

}  // namespace

std::string primary_label(const state::Desktop& d) {
  if (!d.server_dialog || !d.server_dialog->server_id) return "Add and connect";
  const ServerEntry* entry = edited_entry(d);
  // Connecting counts like connected here. A missing entry falls through to the last return, as a
  // disconnected one does.
  if (entry != nullptr && entry->connection != ServerEntry::Connection::Disconnected) {
    return "Save";
  }
  return "Save and connect";
}

std::string title(const state::Desktop& d) {
  return d.server_dialog && d.server_dialog->server_id ? "Server settings" : "Add a server";
}

// The managed check sits here because the row keeps its handler for a managed server too. Only the
// dialog's own flag changes; the server's entry in the list is not touched.
void toggle_auto_connect(state::Desktop& d) {
  if (!d.server_dialog || d.server_dialog->managed) return;
  d.server_dialog->auto_connect = !d.server_dialog->auto_connect;
}

// `id` names the whole group, so its text holds the label and the input's text together. With an
// empty `input` the box is still drawn, just without a field in it.
Div labelled_field(std::string_view id, std::string label, const Entity<kit::TextField>& input) {
  Div box = div()
                .padding_y(px(9))
                .padding_x(rem(0.75))
                .rounded(px(6))
                .border(px(1))
                .border_color(kInputBorder)
                .bg(kInputBackground);
  if (input) box = std::move(box).child(ui::view(input));
  return div(ElementId::named(id))
      .flex()
      .flex_col()
      .gap(px(6))
      .child(div("field-label")
                 .text_size(rem(0.75))
                 .font_weight(700)
                 .text_color(kMuted)
                 .child(std::move(label)))
      .child(std::move(box));
}

Div server_form_field(std::string_view id, std::string_view label,
                      const Entity<kit::TextField>& input) {
  return labelled_field(id, upper(label), input);
}

Div server_dialog_content(const state::Desktop& d, Window& window,
                          const WeakEntity<state::Desktop>& weak) {
  Div column = div("server-form-column").flex().flex_col();
  // This return has to come before the dereference below. A login status is still shown then, as
  // the column's only child.
  if (!d.server_dialog) {
    if (std::optional<Div> status = login_status(d))
      return std::move(column).child(std::move(*status));
    return column;
  }
  const servers::ServerDialog& dialog = *d.server_dialog;
  // Applied to the address, port, name and user name fields and to the switch. The password stays
  // at full opacity, since it can be entered for a managed server as well.
  const float dim = dialog.managed ? kDimmed : 1.0f;

  // The title is the frame's.
  auto header =
      div().flex().flex_col().padding_x(rem(1.5)).padding_bottom(rem(1)).gap(rem(0.25)).child(
          div("dialog-subtitle")
              .text_size(rem(0.875))
              .text_color(kMuted)
              .child(std::string(kSubtitle)));

  // The host field takes the width that the port's fixed 110 px and the gap leave over, and it is
  // the one that gives way when the dialog is narrow.
  auto address_row =
      div()
          .flex()
          .flex_row()
          .gap(rem(0.75))
          .child(div().flex_grow().flex_shrink().flex_basis(px(0)).min_w(px(0)).child(
              server_form_field("server-host-field", "Hostname or IP address",
                                dialog.address_input)))
          .child(div().w(px(110)).flex_shrink_0().child(
              server_form_field("server-port-field", "Port", dialog.port_input)));
  auto fields =
      div()
          .flex()
          .flex_col()
          .gap(rem(1))
          .opacity(dim)
          .child(std::move(address_row))
          .child(server_form_field("server-name-field", "Server name", dialog.name_input))
          .child(server_form_field("server-username-field", "Username", dialog.username_input));

  Div form = div()
                 .flex()
                 .flex_col()
                 .padding_x(rem(1.5))
                 .gap(rem(1))
                 .child(std::move(fields))
                 .child(server_form_field("server-password-field", "Password (optional)",
                                          dialog.password_input))
                 .child(div().opacity(dim).child(auto_connect_row(dialog, window, weak)));
  if (dialog.managed) {
    form = std::move(form).child(note("managed-server-note", "lock", kManagedNote, kMuted));
  }
  form = std::move(form).child(note("credential-note", "shield", kCredentialNote, kCredential));
  // The error of a save and the login status below are independent, so both can show at once, the
  // error first.
  if (dialog.error) {
    form = std::move(form).child(div("server-form-error")
                                     .min_w(px(0))
                                     .break_words()
                                     .text_size(rem(0.875))
                                     .text_color(kError)
                                     .role(Role::Status)
                                     .child(*dialog.error));
  }
  if (std::optional<Div> status = login_status(d)) form = std::move(form).child(std::move(*status));
  return std::move(column)
      .child(std::move(header))
      .child(std::move(form))
      .child(footer(d, window, weak));
}

}  // namespace marvek::desktop::view::server_dialog
