#include "view/dialog/channel_edit_view.hpp"

#include <string>

#include "handlers/channel_edit.hpp"
#include "view/notices/buttons.hpp"

namespace marvek::desktop::dialogs {
namespace {

using namespace ui;

const ThemedColor kMuted{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kInputBorder{rgb(225, 228, 234), rgb(38, 45, 58)};
const ThemedColor kInputBackground{rgb(230, 232, 236), rgb(15, 18, 24)};
const view::ButtonLook kSave{{rgb(59, 91, 219), rgb(91, 124, 250)},
                             {rgb(47, 75, 194), rgb(111, 140, 255)},
                             {rgb(255, 255, 255), rgb(255, 255, 255)}};

}  // namespace

AnyElement labeled_input(std::string_view id, std::string_view label,
                         const Entity<kit::TextField>& input) {
  Div box = div()
                .border(px(1))
                .border_color(kInputBorder)
                .rounded(px(6))
                .padding_x(rem(0.75f))
                .padding_y(px(9))
                .bg(kInputBackground);
  if (input) box = std::move(box).child(ui::view(input));
  return div(ElementId::named(id))
      .flex()
      .flex_col()
      .gap(px(6))
      .child(
          div().text_size(rem(0.75f)).font_weight(700).text_color(kMuted).child(std::string(label)))
      .child(std::move(box));
}

AnyElement channel_edit_body(const state::dialog::ChannelEdit& edit, Window& window,
                             const WeakEntity<state::Desktop>& weak) {
  const auto half = [](AnyElement field) {
    return div().flex_1().min_w(px(0)).child(std::move(field));
  };
  return div()
      .flex()
      .flex_col()
      .gap(rem(1.0f))
      .padding_x(rem(1.5f))
      .padding_bottom(rem(1.5f))
      .child(labeled_input("channel-name-field", "NAME", edit.name_input))
      .child(labeled_input("channel-description-field", "DESCRIPTION", edit.description_input))
      .child(
          div()
              .flex()
              .flex_row()
              .gap(rem(0.75f))
              .child(half(labeled_input("channel-position-field", "POSITION", edit.position_input)))
              .child(half(labeled_input("channel-max-users-field", "MAXIMUM USERS (0 = unlimited)",
                                        edit.max_users_input))))
      .child(div().flex().flex_row().justify_end().child(
          view::look_button("save-channel", "Save channel", kSave, window, weak,
                            [](state::Desktop& s, Window&, Context<state::Desktop>& cx) {
                              save_channel_edit(s, cx.app());
                              cx.notify();
                            })));
}

}  // namespace marvek::desktop::dialogs
