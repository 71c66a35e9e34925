/*
 * Builds the element for one row of an open menu, choosing its shape by the alternative the item
 * holds. menu_row hands an action to action_row, lays out a volume row around the shared level
 * slider, and draws notes and separators as plain boxes that take no keys. Choosing an action does
 * not run code stored in the item: the focusable wrapper passes the request number and the item id
 * to the context's callback. Several helpers visit the same volume target, each for a different
 * result, so a new kind of target has to be considered in each of them.
 */
#include "view/elements/menu_row.hpp"

#include <fmt/format.h>

#include <cmath>
#include <memory>
#include <utility>

#include "ui/color.hpp"
#include "ui/elements.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "view/elements/level_slider.hpp"

namespace marvek::desktop::menus {
namespace {

// In each pair of these colours the light theme's value comes first and the dark theme's second.
const ui::ThemedColor kActionText{ui::rgb(27, 33, 48), ui::rgb(232, 235, 242)};
const ui::ThemedColor kDestructiveText{ui::rgb(168, 34, 42), ui::rgb(255, 107, 114)};
const ui::ThemedColor kHoverAccent{ui::rgb(59, 91, 219), ui::rgb(91, 124, 250)};
const ui::ThemedColor kDestructiveHover{ui::rgb(198, 43, 52), ui::rgb(242, 84, 91)};
const ui::ThemedColor kCheckedBackground{ui::rgb(211, 217, 226), ui::rgb(44, 52, 67)};
const ui::ThemedColor kIcon{ui::rgb(71, 80, 102), ui::rgb(154, 164, 183)};
const ui::ThemedColor kDestructiveIcon{ui::rgb(168, 34, 42), ui::rgb(255, 107, 114)};
const ui::ThemedColor kNoteText{ui::rgb(93, 102, 120), ui::rgb(148, 159, 178)};
const ui::ThemedColor kCaption{ui::rgb(71, 80, 102), ui::rgb(154, 164, 183)};
const ui::ThemedColor kSeparator{ui::rgb(201, 207, 217), ui::rgb(53, 62, 78)};
// The hover tint is the accent, faint.
constexpr float kHoverAlpha = 0.14f;
// Shared by the icon and by the blank spacer of an unchecked row, so that both take the same width
// and the labels line up.
constexpr float kIconSize = 15.0f;

// The target's part of a row key. The prefix keeps targets of different kinds apart: a user and a
// server that both have the key "a" give "user:a" and "server:a". Each alternative needs its own
// line here, as the lambda would otherwise end without returning a string.
std::string volume_key_text(const VolumeTarget& target) {
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, volume::User>) return "user:" + t.key;
        if constexpr (std::is_same_v<T, volume::Presence>) return fmt::format("presence:{}", t.key);
        if constexpr (std::is_same_v<T, volume::Server>) return "server:" + t.key;
      },
      target);
}

ui::AnyElement action_row(ui::Window& window, const MenuRowContext& context, std::size_t index,
                          const item::Action& a, const std::string& key) {
  // Resolved to a plain colour while the row is built, because the hover callback further down
  // captures the finished value and only lowers its alpha.
  const ui::Hsla hover = (a.destructive ? kDestructiveHover : kHoverAccent).resolve();
  // An unchecked item gets an empty box instead of its icon. Checked (1) and not checkable (2)
  // items both show the icon; what tells them apart is the background set below for 1. In a
  // video-quality menu the icon takes the text colour, even on a destructive row.
  ui::AnyElement lead =
      a.check == 0
          ? ui::AnyElement(ui::div().w(ui::px(kIconSize)).h(ui::px(kIconSize)).flex_shrink_0())
          : ui::AnyElement(ui::icon(a.icon)
                               .size(ui::px(kIconSize))
                               .tint(context.video_quality
                                         ? kActionText
                                         : (a.destructive ? kDestructiveIcon : kIcon)));
  // The row is only the visible part: colours, hover, icon and label. Its id is built from the row
  // key and so changes with the request, while the label inside is identified by its index in the
  // menu.
  ui::Div row = ui::div(ui::ElementId::named("menu-item:" + key))
                    .flex()
                    .flex_row()
                    .items_center()
                    .padding_y(ui::px(6))
                    .padding_x(ui::rem(0.5f))
                    .gap(ui::rem(0.5f))
                    .text_size(ui::rem(0.875f))
                    .min_w(ui::px(0))
                    .flex_shrink_0()
                    .cursor_pointer()
                    .rounded(ui::px(context.video_quality ? 0 : 5))
                    .text_color(a.destructive ? kDestructiveText : kActionText)
                    .when(a.check == 1, [](ui::Div& d) { std::move(d).bg(kCheckedBackground); })
                    .hover([hover](ui::StyleRefiner& s) { s.bg(hover.with_alpha(kHoverAlpha)); })
                    .child(lead)
                    .child(ui::div(ui::ElementId("menu-label", index))
                               .flex_1()
                               .min_w(ui::px(0))
                               .break_words()  // a long name stays inside the menu
                               .child(ui::text(a.label)));
  // The focusable wrapper runs the item on a click, Enter and Space (no modifier held). It is
  // the menu item assistive technology sees, so that the object it calls focused holds the keys.
  const auto activate = context.activate;
  // The number and the id are copied into the handler because it runs after this call has
  // returned, when the context and the item passed by reference may be gone.
  const std::uint64_t request = context.request.request;
  const std::string item_id = a.id;
  return ui::kit::focusable(
             window, ui::ElementId::named("menu-focus:" + key),
             [activate, request, item_id](const ui::ActivateEvent&, ui::Window& w, ui::App& app) {
               // The callback may be empty; then no item runs, and the window is still redrawn.
               if (activate) activate(request, item_id, w, app);
               w.refresh();
             })
      .role(ui::Role::MenuItem)
      .aria_label(a.label)
      .on_mouse_down(ui::MouseButton::Left,
                     [](const ui::MouseDownEvent&, ui::Window& w, ui::App&) {
                       // Never reaches the layer behind the menu.
                       w.stop_propagation();
                     })
      .child(std::move(row));
}

// A volume row's slider: a gain slider of the open menu whose default is unity.
ui::AnyElement volume_slider(ui::Window& window, const MenuRowContext& context,
                             const item::Volume& v, const std::string& key, std::string_view label,
                             bool managed) {
  // The request number goes into the slider's origin, which ties the slider to this menu. The last
  // value of the inner braces, 1.0, is the default level, that is 100 % or 0 dB. The item's
  // current volume and the managed flag are handed over as they are, beside the slider's own id,
  // such as "volume:12:user:u1".
  settings::LevelSliderSpec spec{
      settings::LevelSlider{settings::HoldOrigin{0, context.request.request},
                            level_target(v.target), settings::Curve::Gain, 1.0f},
      "volume:" + key, std::string(label), v.volume, managed};
  return settings::level_slider(spec, window, context.desktop);
}

}  // namespace

// The settings key under which the target's volume is known, used to ask whether it is managed.
// User "u1" gives "user_volumes.u1" and server "s" gives "server_volumes.s". Presence targets all
// share "presence_volumes" without their number, so this name cannot tell two of them apart;
// row_key can.
std::string transmission_key_name(const VolumeTarget& target) {
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, volume::User>) return "user_volumes." + t.key;
        if constexpr (std::is_same_v<T, volume::Presence>) return "presence_volumes";
        if constexpr (std::is_same_v<T, volume::Server>) return "server_volumes." + t.key;
      },
      target);
}

std::string_view volume_label(const VolumeTarget& target) {
  return std::holds_alternative<volume::Server>(target) ? "Server volume" : "Volume";
}

// Turns the menu's target into the slider's own target type with the same key. A presence target
// becomes a session volume, so its runtime number is carried along instead of a settings key.
settings::LevelTarget level_target(const VolumeTarget& target) {
  return std::visit(
      [](const auto& t) -> settings::LevelTarget {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, volume::User>) return settings::UserVolume{t.key};
        if constexpr (std::is_same_v<T, volume::Presence>) return settings::SessionVolume{t.key};
        if constexpr (std::is_same_v<T, volume::Server>) return settings::ServerVolume{t.key};
      },
      target);
}

std::string level_label(float volume) {
  // Written as a negated comparison so that NaN is caught together with zero and negative values;
  // none of them reaches the logarithm below.
  if (!(volume > 0)) return "Muted";
  // The decibels are 20 times the base-10 logarithm of the gain, with the sign always shown: 0.5
  // gives "50 % (-6.0 dB)" and 4 gives "400 % (+12.0 dB)".
  return fmt::format("{:.0f} % ({:+.1f} dB)", volume * 100.0f, 20.0f * std::log10(volume));
}

// With request 12, the action "copy" gives "12:copy" and presence user 7 gives "12:presence:7".
// Notes and separators all give just "12:", which is not unique within a menu, so menu_row does
// not use it for them.
std::string row_key(const MenuRequest& request, const MenuItem& item) {
  if (const auto* a = std::get_if<item::Action>(&item))
    return fmt::format("{}:{}", request.request, a->id);
  if (const auto* v = std::get_if<item::Volume>(&item))
    return fmt::format("{}:{}", request.request, volume_key_text(v->target));
  return fmt::format("{}:", request.request);
}

ui::AnyElement menu_row(ui::Window& window, const MenuRowContext& context, std::size_t index,
                        const MenuItem& item) {
  if (const auto* a = std::get_if<item::Action>(&item))
    return action_row(window, context, index, *a, row_key(context.request, item));
  if (const auto* v = std::get_if<item::Volume>(&item)) {
    const std::string key = row_key(context.request, item);
    const std::string settings_key = transmission_key_name(v->target);
    // Without a callback no key counts as managed. The test for an empty function has to come
    // first, as calling an empty std::function throws.
    const bool managed = context.is_managed_key && context.is_managed_key(settings_key);
    const std::string_view label = volume_label(v->target);
    // The caption and the value text stand on one line above the slider. The label takes the free
    // width and may shrink to nothing, which keeps the value at the right edge. The text shows the
    // item's volume as it was when this row was built.
    return ui::div()
        .flex()
        .flex_col()
        .padding_y(ui::rem(0.25f))
        .padding_x(ui::rem(0.5f))
        .gap(ui::rem(0.25f))
        .text_size(ui::rem(0.875f))
        .min_w(ui::px(0))
        .flex_shrink_0()
        .on_mouse_down(ui::MouseButton::Left,
                       [](const ui::MouseDownEvent&, ui::Window& w, ui::App&) {
                         // Dragging the slider never closes the menu.
                         w.stop_propagation();
                       })
        .child(ui::div()
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(ui::rem(0.5f))
                   .child(ui::icon("volume").size(ui::px(kIconSize)).tint(kCaption))
                   .child(ui::div(ui::ElementId("volume-label", index))
                              .flex_1()
                              .min_w(ui::px(0))
                              .child(ui::text(label)))
                   .child(ui::div(ui::ElementId("volume-value", index))
                              .text_size(ui::rem(0.75f))
                              .text_color(kCaption)
                              .child(ui::text(level_label(v->volume)))))
        .child(volume_slider(window, context, *v, key, label, managed));
  }
  if (const auto* n = std::get_if<item::Note>(&item)) {
    // A note has no focusable wrapper and no handler, so it cannot be activated. Its ids come from
    // the index, since its row key would equal that of any other note in the menu.
    return ui::div(ui::ElementId("menu-note", index))
        .padding_y(ui::px(6))
        .padding_x(ui::rem(0.5f))
        .flex_shrink_0()
        .child(ui::div(ui::ElementId("menu-note-text", index))
                   .text_size(ui::rem(0.75f))
                   .text_color(kNoteText)
                   .child(ui::text(n->text)));
  }
  // The alternative left over is the separator, a line one pixel high. A new kind of item without
  // a branch of its own above would be drawn as this line too.
  return ui::div().h(ui::px(1)).margin_y(ui::rem(0.25f)).flex_shrink_0().bg(kSeparator);
}

}  // namespace marvek::desktop::menus
