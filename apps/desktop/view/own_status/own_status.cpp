/*
 * Builds the panel that shows the user's own avatar, name and audio status for one server, with
 * settings, mute and deafen buttons. The server entry is reduced to a status code, which picks the
 * status text and the avatar's state. Presses go back through a weak Desktop handle, which changes
 * the state and notifies. For mute and deafen, one progress value from 0 to 1 drives the icon
 * tint, the red background and the length of the slash, so the three stay in step during a
 * transition.
 */
#include "view/own_status/own_status.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "settings/view.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "view/elements/avatar.hpp"
#include "view/helpers.hpp"
#include "view/steps/tooltips.hpp"
#include "voice/targets.hpp"

namespace marvek::desktop::view {
namespace {

using namespace ui;
using client::client::ServerEntry;

const ThemedColor kPanelBg{rgb(234, 236, 240), rgb(18, 21, 28)};
const ThemedColor kPanelBorder{rgb(225, 228, 234), rgb(38, 45, 58)};
const ThemedColor kSecondary{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kHover{rgb(211, 217, 226), rgb(44, 52, 67)};
const ThemedColor kOnRed{rgb(198, 43, 52), rgb(242, 84, 91)};

constexpr float kButton = 32.0f;
constexpr float kIcon = 18.0f;

// A tab stop: the action runs on a click, and on Enter or Space while the button holds the focus.
template <class F>
Div icon_button(Window& window, const ElementId& id, std::string_view label, F action) {
  // The button shows only an icon, so the label serves as both its accessible name and its
  // tooltip.
  return kit::focusable(window, id, std::move(action))
      .w(px(kButton))
      .h(px(kButton))
      .rounded(px(6))
      .flex_shrink_0()
      .flex()
      .items_center()
      .justify_center()
      .cursor_pointer()
      .role(Role::Button)
      .aria_label(label)
      .tooltip(tooltips::text_tip(std::string(label)));
}

// The renderer has no line primitive: the 2 px stroke is laid as 2 px squares every half pixel.
void paint_stroke(Window& w, const Segment& s, Hsla color) {
  const float dx = s.to.x - s.from.x;
  const float dy = s.to.y - s.from.y;
  // At least one step, since a very short segment would truncate to 0 and make t below 0/0. A full
  // slash in an 18 px box is about 20.4 px long, which gives 40 steps and 41 squares, both ends
  // included.
  const int steps = std::max(1, static_cast<int>(std::hypot(dx, dy) * 2.0f));
  for (int i = 0; i <= steps; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(steps);
    QuadPrim q;
    // Subtracting 1 centres the 2 px square on the point of the line.
    q.bounds = Bounds{{s.from.x + dx * t - 1.0f, s.from.y + dy * t - 1.0f}, {2.0f, 2.0f}};
    q.background = color;
    w.paint_quad(q);
  }
}

AnyElement voice_button(const ElementId& id, bool requested, const AnimatedValue& animation,
                        std::string_view on_label, std::string_view off_label,
                        std::string_view icon_name, voice::Toggle toggle,
                        const std::optional<voice::VoiceTarget>& target, Instant now,
                        Window& window, const WeakEntity<state::Desktop>& weak) {
  const float p = own_voice_progress(animation, requested, now);
  // The label names what a press will do, not the current state: a muted user sees "Unmute".
  const std::string_view label = requested ? on_label : off_label;
  const Hsla red = kOnRed.resolve();
  const Hsla tint = own_voice_icon_color(p);
  auto button = icon_button(
      window, id, label, [weak, target, toggle](const ActivateEvent&, Window& w, App& app) {
        // Runs before the target check, so a press with no voice target is still consumed here and
        // doesn't reach the elements around the button.
        w.stop_propagation();
        if (!target) return;
        (void)weak.update(app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
          voice::toggle_voice_on(d, *target, toggle, cx);
          cx.notify();
        });
      });
  if (p > 0) button.bg(red.with_alpha(own_voice_background_alpha(p)));
  // The hover colour switches once, past the halfway point, while the resting background fades.
  // Its alpha of 72/255 is stronger than the resting maximum of 46/255, so hovering still shows on
  // a red button.
  const Hsla hovered = p > 0.5f ? red.with_alpha(72.0f / 255) : kHover.resolve();
  button.hover([hovered](StyleRefiner& s) { s.bg(hovered); });
  auto box = div().relative().w(px(kIcon)).h(px(kIcon));
  // The tint is already resolved for the current theme, so both halves of the pair get the same
  // colour.
  box.child(icon(icon_name).size(px(kIcon)).tint(ThemedColor{tint, tint}));
  box.child(canvas([](Bounds, Window&, App&) {},
                   [p, tint](Bounds b, Window& w, App&) { draw_mute_slash(b, tint, p, w); })
                .absolute()
                .inset(px(0)));
  button.child(std::move(box));
  return button;
}

}  // namespace

// The first matching test wins, so the order of the tests is the priority and the codes don't rise
// with it: a connected server with "e2ee/1" gives 5 before opus_support can give 3 or 4. Moving a
// test changes which status is shown when several apply.
std::uint8_t audio_status_code(const std::vector<std::string>& voice_servers,
                               const ServerEntry& entry, bool push_to_mute_held) {
  using C = ServerEntry::Connection;
  if (entry.connection == C::Disconnected) return 0;
  if (entry.connection == C::Connecting) return entry.reconnect_text ? 2 : 1;
  if (std::ranges::find(entry.capabilities, "e2ee/1") != entry.capabilities.end()) return 5;
  if (entry.opus_support == 2) return 3;
  if (entry.opus_support == 0) return 4;
  const session::connection::UserRecord* own = nullptr;
  if (entry.own_session) {
    if (const auto it = entry.users.find(*entry.own_session); it != entry.users.end()) {
      own = &it->second;
    }
  }
  // True when the server's record of the user agrees with both local flags. Without a record it is
  // false. After a local mute, for example, the code is 12 while the record still says unmuted,
  // and 11 once it catches up, if no earlier test matches.
  const bool confirmed =
      own != nullptr && own->self_muted == entry.self_mute && own->self_deafened == entry.self_deaf;
  if (entry.self_deaf) return confirmed ? 6 : 7;
  if (own != nullptr && own->deafened) return 8;
  if (std::ranges::find(voice_servers, entry.id) == voice_servers.end()) return confirmed ? 9 : 10;
  if (own != nullptr && own->muted) return 13;
  if (own != nullptr && own->suppressed) return 14;
  // Strictly below: a limit of exactly 30000 passes on. This comes before the self-mute test, so a
  // muted user on a low limit gets 15, not 11 or 12.
  if (entry.server_config && entry.server_config->max_bandwidth &&
      *entry.server_config->max_bandwidth < 30'000) {
    return 15;
  }
  if (entry.self_mute) return confirmed ? 11 : 12;
  if (!confirmed) return 16;
  if (push_to_mute_held) return 17;
  // own_session is safe to dereference here: confirmed needs a user record, and that is looked up
  // only when own_session is set.
  return entry.marked_sessions.contains(*entry.own_session) ? 19 : 18;
}

float own_voice_progress(const AnimatedValue& animation, bool requested, Instant now) {
  // With no transition started, the value jumps straight to the end that matches the requested
  // state.
  if (!animation.start) return requested ? 1.0f : 0.0f;
  return animated_value(animation, now);
}

float own_voice_background_alpha(float progress) {
  if (progress <= 0) return 0;
  // Full progress gives 46/255, about 0.18, and half gives 23/255, about 0.09. The clamp keeps the
  // alpha valid if progress goes beyond 1.
  return std::clamp(46.0f * progress, 0.0f, 255.0f) / 255.0f;
}

Hsla own_voice_icon_color(float progress) {
  const Rgba8 a = to_rgba8(kSecondary.resolve());
  const Rgba8 b = to_rgba8(kOnRed.resolve());
  const float t = std::clamp(progress, 0.0f, 1.0f);
  const auto mix = [t](std::uint8_t x, std::uint8_t y) {
    // Mixes each channel in 8-bit steps, rounding halves up: from 71 to 198 at t = 0.5 is 134.5,
    // stored as 135. The clamp on t keeps the result inside the byte range.
    return static_cast<std::uint8_t>(std::lround(x + (static_cast<float>(y) - x) * t));
  };
  return rgb(mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b));
}

// Starts a tenth of the width in from the top left and grows towards the lower right. For an 18 px
// box at the origin it runs from (1.8, 1.8) to (9, 9) at half progress and to (16.2, 16.2) at
// full. Both axes use the width, so the box is taken to be square.
std::optional<Segment> own_voice_slash(Bounds box, float progress) {
  if (progress <= 0) return std::nullopt;
  const float w = box.size.width;
  const Point from{box.origin.x + 0.1f * w, box.origin.y + 0.1f * w};
  return Segment{from, {from.x + 0.8f * w * progress, from.y + 0.8f * w * progress}};
}

void draw_mute_slash(Bounds box, Hsla color, float progress, Window& window) {
  if (const std::optional<Segment> s = own_voice_slash(box, progress)) {
    paint_stroke(window, *s, color);
  }
}

AnyElement own_status_panel(const state::Desktop& d, std::size_t server_row,
                            const std::vector<VoiceRoute>& routes, Window& window,
                            const WeakEntity<state::Desktop>& weak) {
  // server_row must be a valid index; it isn't checked.
  const ServerEntry& entry = d.client.servers[server_row];
  std::optional<session::connection::UserRecord> own;
  if (entry.own_session) {
    if (const auto it = entry.users.find(*entry.own_session); it != entry.users.end()) {
      own = it->second;
    }
  }
  // Until the user's own record is known, the name comes from the bookmark.
  const std::string name = own ? own->name : entry.bookmark.username;
  const std::uint8_t code = audio_status_code(d.client.voice_list, entry, d.push_to_mute_held);
  const std::string_view status = audio_status_label(code);
  // Takes the first route for this server. With none, the mute and deafen buttons are still drawn
  // but do nothing when pressed.
  std::optional<voice::VoiceTarget> target;
  for (const VoiceRoute& r : routes) {
    if (r.target.server_id == entry.id) {
      target = r.target;
      break;
    }
  }

  auto identity = div()
                      .flex()
                      .flex_row()
                      .items_center()
                      .gap(rem(0.5))
                      .flex_grow(1)
                      .flex_shrink(1)
                      .flex_basis(px(96))
                      .min_w(px(0));
  identity.child(avatar_element(name, code == 19, "own-avatar", 0,
                                cached_avatar(d.server_extras, entry.id, own), 34));
  // The zero minimum width lets this column shrink below its text, which is what allows a long
  // name to end in an ellipsis instead of pushing the buttons out.
  identity.child(
      div()
          .flex()
          .flex_col()
          .flex_grow(1)
          .flex_shrink(1)
          .flex_basis(px(0))
          .min_w(px(0))
          .child(div("own-name")
                     .text_size(rem(0.875))
                     .font_weight(600)
                     .whitespace_nowrap()
                     .overflow_hidden()
                     .text_ellipsis()
                     .child(name))
          .child(div("audio-status-line")
                     .text_size(rem(0.75))
                     .text_color(kSecondary)
                     .aria_label(fmt::format("Audio status for {}: {}", entry.name, status))
                     .tooltip(tooltips::text_tip(
                         fmt::format("{}: {}\n{}", entry.name, status, entry.voice_status)))
                     .child(div("audio-status").child(std::string(status)))));

  auto buttons =
      div().flex().flex_row().items_center().gap(rem(0.25)).flex_shrink_0().max_w(full());
  buttons.child(icon_button(window, "open-settings", "Settings",
                            [weak](const ActivateEvent&, Window& w, App& app) {
                              w.stop_propagation();
                              (void)weak.update(app,
                                                [](state::Desktop& s, Context<state::Desktop>& cx) {
                                                  state::open_settings(s, cx);
                                                  cx.notify();
                                                });
                            })
                    .text_color(kSecondary)
                    .hover([](StyleRefiner& s) { s.bg(kHover.resolve()); })
                    .child(icon("settings").size(px(kIcon)).tint(kSecondary)));
  // Mute and deafen appear only while connected; the settings button is present in every state.
  if (entry.connection == ServerEntry::Connection::Connected) {
    const Instant now = window.now();
    // Index 0 holds the mute transition and index 1 the deafen transition.
    const auto& anim = d.root_view.own_voice_transitions;
    buttons.child(voice_button("mute", entry.self_mute, anim[0], "Unmute", "Mute", "mic",
                               voice::Toggle::Mute, target, now, window, weak));
    buttons.child(voice_button("deafen", entry.self_deaf, anim[1], "Undeafen", "Deafen",
                               "headphones", voice::Toggle::Deafen, target, now, window, weak));
  }

  return div("own-status")
      .flex()
      .flex_row()
      .items_center()
      .w_full()
      .min_h(px(56))
      .min_w(px(0))
      .flex_shrink_0()
      .padding(rem(0.5))
      .gap(rem(0.5))
      .bg(kPanelBg)
      .border_top(px(1))
      .border_color(kPanelBorder)
      .child(std::move(identity))
      .child(std::move(buttons));
}

}  // namespace marvek::desktop::view
