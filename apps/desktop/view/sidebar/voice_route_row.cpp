/*
 * Builds one route's row from nested elements: a place button on top, and under it a line with the
 * status, an optional bitrate, an optional alert button and the disconnect button. The buttons
 * share one focus helper and differ in the handler they call. Their callbacks outlive this build,
 * so each holds the desktop weakly and keeps its own copy of the route's target. The id string
 * made from that target keeps the elements and focus state of different rows apart.
 */
#include "view/sidebar/voice_route_row.hpp"

#include <fmt/format.h>

#include <string>

#include "handlers/finder_search.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "view/elements/icon_button.hpp"
#include "view/helpers.hpp"
#include "view/settings/settings_window.hpp"
#include "view/steps/tooltips.hpp"

namespace marvek::desktop::view {
namespace {

using namespace ui;

// The one route status that turns the place and the status text green; with other values the place
// has its normal colour and the status the secondary one.
constexpr std::uint8_t kSpeaking = 19;

const ThemedColor kSpeakingText{rgb(19, 128, 79), rgb(60, 207, 142)};
// The pairs match by position: the first place text is dark over a light hover fill, the second
// light over a dark one, so change a text colour together with its fill.
const ThemedColor kPlaceText{rgb(27, 33, 48), rgb(232, 235, 242)};
const ThemedColor kPlaceHover{rgb(230, 233, 238), rgb(35, 42, 54)};
const ThemedColor kSecondary{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kWarning{rgb(143, 91, 0), rgb(240, 178, 50)};
const ThemedColor kButtonHover{rgb(211, 217, 226), rgb(44, 52, 67)};

// Where the keyboard is: a ring inside the button's own edges, which the scrolling list would
// cut outside them. The focus is kept under a key of the route's own, because the buttons' ids
// are scoped under their row and the focus is made before that scope exists.
Div with_focus(Div button, Window& window, const std::string& key) {
  // The key finds the same handle again on the next frame, so it must be stable for a button and
  // differ between buttons.
  const FocusHandle handle = kit::focus_state(window, ElementId::named(key));
  button = kit::reveal_on_focus(std::move(button), handle).relative().track_focus(handle);
  // The ring is a child that exists only while the button has the focus; relative() above makes
  // the button the box it is placed in.
  if (handle.is_focused(window)) button = std::move(button).child(kit::inset_focus_ring());
  return button;
}

// The element id repeats in each row, so the focus key adds the route's ids: "disconnect" in route
// "s-3-0" is kept under "voice-disconnect-s-3-0".
Div control_button(Window& window, const std::string& ids, const ElementId& id,
                   std::string_view icon_name, const ThemedColor& colour, std::string tip) {
  return with_focus(icon_button_box(id, icon_name, std::move(tip),
                                    IconButtonLook{.tint = colour, .hover = kButtonHover}),
                    window, fmt::format("voice-{}-{}", id.name(), ids));
}

// A state text in a wrapper that shares the line, with its own text as the tooltip, so that a
// cut text can still be read.
Div state_text(const ElementId& id, std::string text, const ThemedColor& colour) {
  // A minimum width of 0 lets the wrapper become narrower than its text, without which the
  // ellipsis would not appear.
  auto wrapper = div(ElementId::key("{}-tip", id.name()))
                     .flex_grow(1)
                     .flex_shrink(1)
                     .flex_basis(px(0))
                     .min_w(px(0))
                     .child(div(id)
                                .text_color(colour)
                                .whitespace_nowrap()
                                .overflow_hidden()
                                .text_ellipsis()
                                .child(text));
  // The child above took a copy of the text, so the original can be moved into the tooltip here,
  // but not before.
  return std::move(wrapper).tooltip(tooltips::text_tip(std::move(text)));
}

}  // namespace

// Gives only the bare part, without a prefix: server "s", generation 3 and no own user make
// "s-3-0". Callers add "voice-route-" or "voice-place-" in front.
std::string voice_route_id(const voice::VoiceTarget& target) {
  return fmt::format("{}-{}-{}", target.server_id, target.generation,
                     target.own_user ? target.own_user->first : 0);
}

AnyElement voice_route_row(const VoiceRoute& route, Window& window,
                           const WeakEntity<state::Desktop>& weak) {
  const std::string ids = voice_route_id(route.target);
  const std::string_view status = audio_status_label(route.status);
  const bool speaking = route.status == kSpeaking;

  // One string serves as both the element's id and its focus key.
  const std::string place_id = fmt::format("voice-place-{}", ids);
  auto place =
      div(ElementId::named(place_id))
          .w_full()
          .min_w(px(0))
          .flex_shrink_0()
          .cursor_pointer()
          .rounded(px(4))
          .text_color(speaking ? kSpeakingText : kPlaceText)
          .hover([](StyleRefiner& s) { s.bg(kPlaceHover.resolve()); })
          .role(Role::Button)
          .aria_label(fmt::format("Go to {}", route.label))
          .on_activate([weak, target = route.target](const ActivateEvent&, Window&, App& app) {
            (void)weak.update(app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
              // Nothing is notified here; the two buttons below do so when their handlers return
              // true.
              handlers::voice_place_open(d, target, cx);
            });
          })
          .child(div("label").whitespace_nowrap().overflow_hidden().text_ellipsis().child(
              route.label));
  place = with_focus(std::move(place), window, place_id)
              .tooltip(tooltips::text_tip(fmt::format("Go to {}", route.label)));

  auto texts =
      div()
          .flex()
          .flex_col()
          .flex_grow(1)
          .flex_shrink(1)
          .flex_basis(px(0))
          .min_w(px(0))
          .min_h(px(0))
          .gap(px(2))
          .text_size(rem(0.75))
          .child(state_text("status", std::string(status), speaking ? kSpeakingText : kSecondary));
  // A route without a bitrate gets no second text, so the column is then one line high.
  if (route.bitrate) {
    texts.child(
        state_text("bitrate", marvek::settings::voice_bitrate_summary(*route.bitrate), kSecondary));
  }

  auto line = div().flex().flex_row().w_full().min_w(px(0)).gap(rem(0.5)).items_end().child(
      std::move(texts));
  if (route.audio_issue) {
    line.child(
        control_button(
            window, ids, "audio-issue", "alert", kWarning,
            fmt::format("{}: {}; open audio settings", route.server_name, *route.audio_issue))
            .on_activate([weak, target = route.target](const ActivateEvent&, Window&, App& app) {
              (void)weak.update(app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
                // Re-renders only if the handler reports true.
                if (handlers::voice_audio_issue(d, target, cx)) cx.notify();
              });
            }));
  }
  // The wrapper does not shrink, so in a narrow sidebar the state texts are cut and the disconnect
  // button keeps its size.
  line.child(div().flex_shrink_0().min_w(px(0)).child(
      control_button(window, ids, "disconnect", "hang-up", kSecondary,
                     fmt::format("Disconnect from {} (voice and chat)", route.server_name))
          .on_activate([weak, target = route.target](const ActivateEvent&, Window&, App& app) {
            (void)weak.update(app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
              if (handlers::voice_hang_up(d, target)) cx.notify();
            });
          })));

  // The label joins place and status, so a screen reader can tell the rows apart without going
  // through their children.
  return div(ElementId::key("voice-route-{}", ids))
      .flex()
      .flex_col()
      .gap(px(2))
      .w_full()
      .min_w(px(0))
      .flex_shrink_0()
      .aria_label(fmt::format("{}: {}", route.label, status))
      .child(std::move(place))
      .child(std::move(line));
}

}  // namespace marvek::desktop::view
