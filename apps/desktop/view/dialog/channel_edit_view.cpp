/*
 * Builds the body of the channel edit dialog: name, description, position and user limit, then an
 * error line if there is one, and the save button. The inputs are entities owned by the edit
 * state, so the typed text outlives each rebuild of these elements. Callbacks reach the Desktop
 * through a weak handle and do not keep it alive.
 */
#include "view/dialog/channel_edit_view.hpp"

#include <string>

#include "handlers/channel_edit.hpp"
#include "view/elements/first_focus.hpp"
#include "view/notices/buttons.hpp"
#include "view/root/handlers.hpp"
#include "view/server_dialog/server_dialog_view.hpp"

namespace marvek::desktop::dialogs {
namespace {

using namespace ui;

const view::ButtonLook kSave{{rgb(59, 91, 219), rgb(91, 124, 250)},
                             {rgb(47, 75, 194), rgb(111, 140, 255)},
                             {rgb(255, 255, 255), rgb(255, 255, 255)}};
const ThemedColor kError{rgb(168, 34, 42), rgb(255, 107, 114)};

}  // namespace

AnyElement labeled_input(std::string_view id, std::string_view label,
                         const Entity<kit::TextField>& input) {
  // The label is copied into a string of its own, so the caller's view need not outlive the call.
  return view::server_dialog::labelled_field(id, std::string(label), input);
}

AnyElement channel_edit_body(const state::dialog::ChannelEdit& edit, Window& window,
                             const WeakEntity<state::Desktop>& weak) {
  // This runs on every build of the body, so the helper has to tell the first draw from later
  // ones; otherwise focus would jump back to the name while another field is in use.
  view::focus_on_first_draw(edit.name_input, window, window.app());
  const auto half = [](AnyElement field) {
    // Equal shares need the zero minimum width: a flex item is by default no narrower than its
    // content, so the longer caption could push its half wider than the other.
    return div().flex_1().min_w(px(0)).child(std::move(field));
  };
  return div()
      .flex()
      .flex_col()
      .gap(rem(1.0f))
      .padding_x(rem(1.5f))
      .padding_bottom(rem(1.5f))
      .child(labeled_input("channel-name-field", "NAME", edit.name_input))
      .child(
          // A text area only so that the description keeps its lines: Tab goes on to the next
          // field, as from the other inputs, rather than typing a tab.
          div()
              .capture_action<input::Indent>([weak](const input::Indent&, Window& w, App& app) {
                (void)weak.update(app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
                  // The capture handler sits on the wrapper, so it sees Tab before the text area
                  // inside does. The update's result is dropped, which makes a failed update
                  // silent.
                  view::walk_tab_stops(d, true, w, cx);
                });
              })
              .child(labeled_input("channel-description-field", "DESCRIPTION",
                                   edit.description_input)))
      .child(
          // Bottom-aligned: the longer caption wraps, and the two inputs still share a line.
          div()
              .flex()
              .flex_row()
              .items_end()
              .gap(rem(0.75f))
              .child(half(labeled_input("channel-position-field", "POSITION", edit.position_input)))
              .child(half(labeled_input("channel-max-users-field", "MAXIMUM USERS (0 = unlimited)",
                                        edit.max_users_input))))
      .when(edit.error.has_value(),
            [&](Div& body) {
              // Added only while the edit holds an error; the status role lets assistive
              // technology announce it.
              body.child(div("channel-edit-error")
                             .text_size(rem(0.875))
                             .text_color(kError)
                             .role(Role::Status)
                             .child(*edit.error));
            })
      .child(div().flex().flex_row().justify_end().child(
          view::look_button("save-channel", "Save channel", kSave, window, weak,
                            [](state::Desktop& s, Window& w, Context<state::Desktop>& cx) {
                              save_channel_edit(s, w, cx.app());
                              // Follows the save so that whatever it left in the state, such as a
                              // new error, gets drawn.
                              cx.notify();
                            })));
}

}  // namespace marvek::desktop::dialogs
