/*
 * Builds one server's rail tile in two stages. First tile_look reduces the Desktop to plain values
 * such as label, opacity and badge text; then server_tile turns these, with the corner radius and
 * ring levels read from server_tile_animations, into an element tree. Building only reads the
 * Desktop, and changes come later from event handlers that go through the weak entity. Those
 * handlers keep the server's id, not its row, and look the row up again when they need it, since
 * the list may have changed since the tile was built.
 */
#include "view/tile/server_tile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>

#include "client/client/status.hpp"
#include "rail/rail.hpp"
#include "selection/selection.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "view/animation.hpp"
#include "view/drag/ghosts.hpp"
#include "view/elements/avatar.hpp"
#include "voice/status.hpp"

namespace marvek::desktop::view {

namespace {

using client::client::ServerEntry;
using voice::VoiceStatus;

// Each pair holds the light theme's colour first and the dark theme's second. blend needs a single
// colour, so its callers resolve() the pairs beforehand.
const ui::ThemedColor kPill{ui::rgb(27, 33, 48), ui::rgb(232, 235, 242)};
const ui::ThemedColor kSelectedAvatar{ui::rgb(59, 91, 219), ui::rgb(91, 124, 250)};
const ui::ThemedColor kBase{ui::rgb(230, 232, 236), ui::rgb(15, 18, 24)};
const ui::ThemedColor kBadgeDisc{ui::rgb(233, 236, 240), ui::rgb(38, 44, 56)};
const ui::ThemedColor kLiveGreen{ui::rgb(19, 128, 79), ui::rgb(60, 207, 142)};
const ui::ThemedColor kRingIdle{ui::rgb(93, 102, 120), ui::rgb(148, 159, 178)};
const ui::ThemedColor kIconIdle{ui::rgb(71, 80, 102), ui::rgb(154, 164, 183)};
const ui::ThemedColor kUnreadRed{ui::rgb(198, 43, 52), ui::rgb(242, 84, 91)};

// Indexed by encryption status, 0 to 3. The order is fixed by encryption_badge, which draws the
// closed lock for 3, and entry 0 also serves any status beyond the table.
constexpr std::array<std::string_view, 4> kEncryptionTexts = {
    "Encryption status unknown", "No end-to-end encryption; transport encryption only",
    "MLS not established", "MLS end-to-end encryption established"};

// A + (B − A) × clamp(t) per RGB channel.
ui::Hsla blend(ui::Hsla a, ui::Hsla b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  const ui::Rgba8 x = ui::to_rgba8(a);
  const ui::Rgba8 y = ui::to_rgba8(b);
  auto mix = [t](std::uint8_t p, std::uint8_t q) {
    // q - p is computed as int, so a falling channel gives a negative step instead of wrapping.
    // The cast truncates, so 0.5 is added to round: from 93 to 19 at t = 0.5 it is 93 - 37 + 0.5 =
    // 56.5, stored as 56.
    return static_cast<std::uint8_t>(std::clamp(p + (q - p) * t + 0.5f, 0.0f, 255.0f));
  };
  // Only the three colour channels are carried over; an alpha in a or b plays no part in the
  // result.
  return ui::rgb(mix(x.r, y.r), mix(x.g, y.g), mix(x.b, y.b));
}

// Vertical offset of a tile that is sliding to its place after a reordering. A server without an
// entry in tile_bumps gets 0 and stays where layout put it.
float bump_of(const state::Desktop& d, std::string_view id, ui::Instant now) {
  const auto it = d.tile_bumps.find(id);
  return it == d.tile_bumps.end() ? 0.0f : rail::slide_displacement(it->second, now);
}

// Finds the server's present index by a linear search. Handlers call it when they fire, and
// nullopt tells them that the server has left the list, in which case they must not index it.
std::optional<std::size_t> row_of(const state::Desktop& d, std::string_view id) {
  for (std::size_t i = 0; i < d.client.servers.size(); ++i) {
    if (d.client.servers[i].id == id) return i;
  }
  return std::nullopt;
}

ui::AnyElement encryption_badge(std::uint8_t status) {
  // The disc hangs 4 px over the tile's lower right corner. Only status 3 shows the closed lock;
  // unknown (0) looks the same as no encryption here, and only the label tells them apart.
  return ui::div()
      .absolute()
      .right(ui::px(-4))
      .bottom(ui::px(-4))
      .w(ui::px(20))
      .h(ui::px(20))
      .rounded_full()
      .bg(kBase)
      .flex()
      .items_center()
      .justify_center()
      .child(ui::icon(status == 3 ? "lock" : "unlock").size(ui::px(12)).tint(kIconIdle));
}

// y fades the microphone badge and z the headphones one, each from idle colours at 0 towards green
// at 1. Without a badge to show it returns nullopt and the caller adds no child.
std::optional<ui::AnyElement> voice_badge(VoiceStatus status, std::size_t row, float y, float z) {
  const voice::VoiceBadge badge = voice::voice_badge_of(status);
  if (badge == voice::VoiceBadge::None) return std::nullopt;
  // These defaults stand for any badge other than Microphone and Listening, and ignore both
  // levels.
  std::string_view name = "headphones-off";
  ui::Hsla icon_color = kIconIdle.resolve();
  ui::Hsla disc = kBadgeDisc.resolve();
  if (badge == voice::VoiceBadge::Microphone) {
    // The glyph cannot fade, so it switches once y passes one half, while the colours below change
    // gradually. At exactly 0.5 it is still "mic-off".
    name = y > 0.5f ? "mic" : "mic-off";
    icon_color = blend(kIconIdle.resolve(), ui::white(), y);
    disc = blend(kBadgeDisc.resolve(), kLiveGreen.resolve(), y);
  } else if (badge == voice::VoiceBadge::Listening) {
    name = "headphones";
    icon_color = blend(kIconIdle.resolve(), ui::white(), z);
    // The listening disc stops at 85% of the way to green, so it stays paler than the
    // microphone's. In the light theme its red channel ends at 233 - 214 × 0.85, which rounds to
    // 51.
    disc = blend(kBadgeDisc.resolve(), kLiveGreen.resolve(), 0.85f * z);
  }
  // A 16 px disc centred in a 20 px one leaves a 2 px rim in the base colour, which sets the badge
  // off from the avatar.
  return ui::AnyElement(ui::div(ui::ElementId("voice-badge", row))
                            .absolute()
                            .left(ui::px(-4))
                            .bottom(ui::px(-4))
                            .w(ui::px(20))
                            .h(ui::px(20))
                            .rounded_full()
                            .bg(kBase)
                            .flex()
                            .items_center()
                            .justify_center()
                            .child(ui::div()
                                       .w(ui::px(16))
                                       .h(ui::px(16))
                                       .rounded_full()
                                       .bg(disc)
                                       .flex()
                                       .items_center()
                                       .justify_center()
                                       .child(ui::icon(name).size(ui::px(12)).tint(icon_color))));
}

// Starts a rail drag of `id` once the press becomes a drag: the drag record, then the ghost.
void arm_rail_drag(ui::Window& window, ui::Point down, ui::WeakEntity<state::Desktop> weak,
                   std::string id) {
  // The callback runs after the mouse-down handler has returned, so it owns copies of the weak
  // handle and the id.
  window.arm_drag(down, down, [weak, id](ui::Window& w, ui::App& app, ui::Point offset) {
    std::optional<rail::Ghost> ghost;
    (void)weak.update(app, [&](state::Desktop& live, ui::Context<state::Desktop>& cx) {
      live.rail_scroll_animation.stop();
      rail::begin_server_drag(live, id, w.now());
      ghost = rail::ghost_of(live, id);
      cx.notify();
    });
    // The ghost stays empty if the update did not run, for instance because the Desktop is gone;
    // then no drag is started.
    if (!ghost) return;
    w.start_drag<rail::RailPayload>(
        rail::RailPayload{id},
        [ghost = *ghost](const rail::RailPayload&, ui::Window&, ui::App&) {
          // Drawn from the copy taken when the drag began, not from the Desktop of the current
          // frame.
          return rail::ghost_element(ghost);
        },
        offset);
  });
}

}  // namespace

std::string unread_badge_text(std::uint64_t count) {
  // Zero would give "0"; tile_look calls this only for a positive total and otherwise leaves the
  // text empty, which hides the badge.
  return count >= 100 ? std::string("99+") : fmt::format("{}", count);
}

std::uint64_t tile_unread_total(const ServerEntry& entry) {
  std::uint64_t total = 0;
  for (const auto& c : entry.conversations) {
    // A conversation with unread messages but no has_unread adds nothing here, though it still
    // turns the pill on in tile_look.
    if (c.has_unread) total += c.unread;
  }
  return total;
}

ui::Hsla tile_avatar_color(std::string_view name) {
  return ui::hsla(avatar_hue(name), 0.45f, 0.42f, 1.0f);
}

std::string_view encryption_status_text(std::uint8_t status) {
  // The check keeps a status such as 7 from reading past the table; it reads as unknown. The
  // returned view points at string literals, so it stays valid for the whole run.
  return status < kEncryptionTexts.size() ? kEncryptionTexts[status] : kEncryptionTexts[0];
}

TileLook tile_look(const state::Desktop& d, std::optional<std::size_t> selected_row,
                   std::size_t row, ui::Instant now, bool pointer_over) {
  (void)now;
  // The row is not checked, so the caller must pass one below servers.size().
  const ServerEntry& s = d.client.servers[row];
  TileLook look;
  look.selected = selected_row && *selected_row == row;
  const auto status = voice::voice_status_of(d.client.voice_list, s, d.push_to_mute_held);
  // Stored as a plain byte and cast back to VoiceStatus by server_tile when it picks the badge.
  look.voice_status = static_cast<std::uint8_t>(status);
  // The label is always name, connection, encryption, separated by "; ". The voice text follows
  // only when there is one, so the label never ends in a bare separator.
  look.label = fmt::format("{}; {}; {}", s.name, client::client::connection_status_text(s),
                           encryption_status_text(s.encryption_status));
  if (const std::string voice_text = voice::tile_voice_status_text(status, s);
      !voice_text.empty()) {
    look.label = fmt::format("{}; {}", look.label, voice_text);
  }
  if (const std::uint64_t total = tile_unread_total(s); total > 0) {
    look.unread_text = unread_badge_text(total);
  }
  // Looks at the raw unread counts, not at has_unread: a conversation with 4 unread that does not
  // want attention gives a pill but no number.
  look.pill = look.selected ||
              std::ranges::any_of(s.conversations, [](const auto& c) { return c.unread > 0; });
  const bool connected = s.connection == ServerEntry::Connection::Connected;
  // The order of the tests is the priority. A pressed tile stays at 0.18 even under the pointer,
  // and a disconnected one rises from 0.6 to 1 while hovered. Other tiles keep the default of 1.
  if (d.tile_marks.pressed_server == s.id) {
    look.opacity = 0.18f;
  } else if (d.tile_marks.hovered_server == s.id && pointer_over) {
    look.opacity = 1.0f;
  } else if (!connected && !look.selected) {
    look.opacity = 0.6f;
  }
  look.avatar = look.selected ? kSelectedAvatar.resolve() : tile_avatar_color(s.name);
  return look;
}

ui::AnyElement server_tile(const state::Desktop& d, std::optional<std::size_t> selected_row,
                           std::size_t row, ui::Window& window,
                           ui::WeakEntity<state::Desktop> weak) {
  const ui::Instant now = window.now();
  const ServerEntry& s = d.client.servers[row];
  // Where the tile was laid out last frame, for whether the pointer still rests on it.
  struct LastBounds {
    // Shared between the stored element state and the after-layout handler: the handler writes the
    // new bounds through the pointer, and the next build reads them here.
    std::shared_ptr<ui::Bounds> bounds = std::make_shared<ui::Bounds>();
  };
  // Keyed by server id rather than row, so the bounds stay with the server when the rail is
  // reordered.
  const auto last = window
                        .element_state<LastBounds>(ui::ElementId::key("server-hover:{}", s.id),
                                                   [] { return LastBounds{}; })
                        .bounds;
  const TileLook look =
      tile_look(d, selected_row, row, now, last->contains(window.mouse_position()));
  // One radius shapes the tile, the icon and the ring, so they stay aligned while it animates.
  const float r = tile_corner_radius(d.server_tile_animations, s.id, look.selected, now);
  const IndicatorLevels levels = tile_animation_values(d.server_tile_animations, s.id, now);
  // Copied because s refers into the Desktop, while the handlers below run after this build is
  // over.
  const std::string id = s.id;
  const ui::ElementId tile_id = ui::ElementId::key("server-tile:{}", s.id);

  auto select = [weak, id](const ui::ActivateEvent&, ui::Window& w, ui::App& app) {
    (void)weak.update(app, [&](state::Desktop& live, ui::Context<state::Desktop>& cx) {
      // A server that has gone in the meantime leaves the selection as it was.
      if (const auto at = row_of(live, id)) state::select_server_row(live, *at, w, cx);
      cx.notify();
    });
  };
  ui::Div tile =
      ui::kit::focusable(window, tile_id, select)
          .relative()
          .w(ui::px(48))
          .h(ui::px(48))
          .flex_shrink_0()
          .flex()
          .items_center()
          .justify_center()
          .rounded(ui::px(r))
          .bg(look.avatar)
          .cursor_pointer()
          .text_color(ui::white())
          .font_weight(700)
          .opacity(look.opacity)
          .role(ui::Role::Button)
          .aria_label(look.label)
          .aria_checked(look.selected)
          .hover([pressed = look.opacity < 0.5f](ui::StyleRefiner& st) {
            // Below 0.5 can only mean the pressed value 0.18, as the others are 0.6 and 1. Without
            // this test the hover style would bring a pressed tile back to full opacity. A new
            // opacity under 0.5 in tile_look would count as pressed too.
            if (!pressed) st.opacity(1.0f);
          })
          .on_after_layout([last](const ui::Bounds& b, ui::Window&, ui::App&) { *last = b; })
          .on_mouse_move([weak, id](const ui::MouseMoveEvent&, ui::Window&, ui::App& app) {
            (void)weak.update(app, [&](state::Desktop& live, ui::Context<state::Desktop>& cx) {
              // Mouse moves arrive in streams; returning early avoids a redraw for each one within
              // the same tile.
              if (live.tile_marks.hovered_server == id) return;
              live.tile_marks.hovered_server = id;
              cx.notify();
            });
          })
          .on_mouse_down(ui::MouseButton::Right,
                         [weak, id](const ui::MouseDownEvent& e, ui::Window& w, ui::App& app) {
                           (void)weak.update(
                               app, [&](state::Desktop& live, ui::Context<state::Desktop>& cx) {
                                 const auto at = row_of(live, id);
                                 if (!at) return;
                                 // The menu opener is a replaceable callback and may be unset, so
                                 // it is tested before the call.
                                 if (live.calls.open_target_menu) {
                                   live.calls.open_target_menu(live, *at, 4, 0, e.position, cx);
                                 }
                                 cx.notify();
                               });
                           // Stops the right press here even if no menu opened, so that elements
                           // around the tile do not act on it as well.
                           w.stop_propagation();
                         })
          .on_mouse_down(ui::MouseButton::Left,
                         [weak, id](const ui::MouseDownEvent& e, ui::Window& w, ui::App&) {
                           // The press only arms the drag; a press that never becomes one is left
                           // to the focusable as a click.
                           arm_rail_drag(w, e.position, weak, id);
                         })
          .on_key_down([weak, id](const ui::KeyDownEvent& e, ui::Window& w, ui::App& app) {
            const ui::Keystroke& k = e.keystroke;
            // The modifiers must match exactly, so adding Alt or Super, or leaving out Shift,
            // makes it no move.
            const bool chord =
                k.modifiers.control && k.modifiers.shift && !k.modifiers.alt && !k.modifiers.super;
            if ((k.key == ui::keys::kUp || k.key == ui::keys::kDown) && chord) {
              (void)weak.update(app, [&](state::Desktop& live, ui::Context<state::Desktop>& cx) {
                rail::move_server_by(live, id, k.key == ui::keys::kUp ? -1 : 1, w, false, w.now(),
                                     cx);
              });
              // Only the move chord is kept from outer handlers; other keys travel on.
              w.stop_propagation();
              return;
            }
            // Enter and Space select with any modifiers (the focusable takes the plain ones).
            if ((k.key == ui::keys::kEnter || k.key == ui::keys::kSpace) && k.modifiers.any()) {
              (void)weak.update(app, [&](state::Desktop& live, ui::Context<state::Desktop>& cx) {
                if (const auto at = row_of(live, id)) state::select_server_row(live, *at, w, cx);
                cx.notify();
              });
            }
          });

  const auto icon = d.server_extras.find(s.id);
  // The end() test must come before icon->second is read. Initials are drawn if icons are switched
  // off, the server has no entry, or its entry has no icon.
  if (d.settings.server_icons && icon != d.server_extras.end() && icon->second.icon) {
    tile.child(ui::img(icon->second.icon).w(ui::px(48)).h(ui::px(48)).rounded(ui::px(r)));
  } else {
    tile.child(ui::text(avatar_initials(s.name)));
  }
  // x is the ring's opacity and y its way from grey to green. An all but invisible ring is not
  // built at all.
  if (levels.x > 0.01f) {
    // 56 px at an offset of -4 surrounds the 48 px tile by 4 px on each side, and the radius grows
    // by the same 4 so that both curves run parallel.
    tile.child(ui::div()
                   .absolute()
                   .top(ui::px(-4))
                   .left(ui::px(-4))
                   .w(ui::px(56))
                   .h(ui::px(56))
                   .rounded(ui::px(r + 4))
                   .border(ui::px(2))
                   .border_color(blend(kRingIdle.resolve(), kLiveGreen.resolve(), levels.y))
                   .opacity(levels.x));
  }
  tile.child(encryption_badge(s.encryption_status));
  if (auto badge =
          voice_badge(static_cast<VoiceStatus>(look.voice_status), row, levels.y, levels.z)) {
    tile.child(std::move(*badge));
  }
  if (!look.unread_text.empty()) {
    // The minimum width keeps a single digit round, while "99+" widens the badge into a capsule.
    tile.child(ui::div(ui::ElementId("tile-unread", row))
                   .absolute()
                   .top(ui::px(-6))
                   .right(ui::px(-6))
                   .h(ui::px(20))
                   .min_w(ui::px(20))
                   .padding_x(ui::px(4))
                   .rounded_full()
                   .border(ui::px(2))
                   .border_color(kBase)
                   .bg(kUnreadRed)
                   .flex()
                   .items_center()
                   .justify_center()
                   .text_size(ui::rem(0.75f))
                   .font_weight(700)
                   .text_color(ui::white())
                   .child(ui::text(look.unread_text)));
  }

  // Both positions centre the pill in the 64 px slot (48 plus 8 of padding above and below): (64 -
  // 36) / 2 = 14 when selected and (64 - 10) / 2 = 27 otherwise. A change to the tile's size or
  // padding must change them too.
  auto pill = ui::div()
                  .absolute()
                  .left(ui::px(0))
                  .w(ui::px(4))
                  .h(ui::px(look.selected ? 36 : 10))
                  .top(ui::px(look.selected ? 14 : 27))
                  .rounded_tr(ui::px(4))
                  .rounded_br(ui::px(4))
                  .bg(kPill)
                  .when(!look.pill, [](ui::Div& p) { std::move(p).display_none(); });
  // The slot is the positioned parent of the pill, and its top offset carries pill and tile
  // together through a slide.
  return ui::div(ui::ElementId::key("server-slot:{}", s.id))
      .w_full()
      .padding(ui::px(8))
      .flex()
      .flex_row()
      .justify_center()
      .relative()
      .top(ui::px(bump_of(d, s.id, now)))
      .child(std::move(pill))
      .child(std::move(tile));
}

}  // namespace marvek::desktop::view
