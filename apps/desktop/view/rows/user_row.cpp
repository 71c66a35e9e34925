/*
 * Builds the sidebar row of one user and the texts, flags and measures it is drawn from. user_row
 * reads the desktop state once per call: the flags pick the icons and colours, and a move in
 * progress changes the label and the opacity. Its event handlers keep no reference to that state;
 * they hold the server's id and the user's session, and look the server up again in the live state
 * through the weak entity when an event arrives. A mouse drag and a keyboard move share the one
 * user_drag record, told apart by by_mouse and dropped_at.
 */
#include "view/rows/user_row.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "base/unicode.hpp"
#include "client/chat/checks.hpp"
#include "moves/user_move.hpp"
#include "selection/selection.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "ui/kit/scroll/scroll_area.hpp"
#include "view/drag/ghosts.hpp"
#include "view/elements/avatar.hpp"
#include "view/elements/rows.hpp"
#include "view/helpers.hpp"
#include "view/sidebar/channel_row.hpp"

namespace marvek::desktop::view {

namespace {

using client::client::ServerEntry;
using client::client::UserRecord;

// Each pair holds the value for a light background first and the one for a dark background second:
// this text is near black, then near white. The order must be the same in every pair here.
const ui::ThemedColor kOwnText{ui::rgb(27, 33, 48), ui::rgb(232, 235, 242)};
const ui::ThemedColor kOtherText{ui::rgb(71, 80, 102), ui::rgb(154, 164, 183)};
const ui::ThemedColor kHoverBg{ui::rgb(230, 233, 238), ui::rgb(35, 42, 54)};
// Equal to kOwnText, so hovering the own row changes only its background. A talking user's name
// takes this colour too, which makes it stand out in other users' rows but not in the own one.
const ui::ThemedColor kHoverText{ui::rgb(27, 33, 48), ui::rgb(232, 235, 242)};
const ui::ThemedColor kRed{ui::rgb(198, 43, 52), ui::rgb(242, 84, 91)};
const ui::ThemedColor kGrey{ui::rgb(93, 102, 120), ui::rgb(148, 159, 178)};
const ui::ThemedColor kHeart{ui::rgb(194, 24, 91), ui::rgb(238, 110, 168)};
const ui::ThemedColor kStar{ui::rgb(143, 91, 0), ui::rgb(240, 178, 50)};

// Null means no key or no entry; an entry with an empty text still gives a pointer. A user without
// a hash therefore has neither nickname nor friend mark. The pointer leads into the map and lasts
// only as long as that entry.
const std::string* map_value(const std::map<std::string, std::string>& map,
                             const std::optional<std::string>& key) {
  if (!key) return nullptr;
  const auto it = map.find(*key);
  return it == map.end() ? nullptr : &it->second;
}

// The move of this user on this server, if one is in progress.
const moves::UserDrag* move_of(const state::Desktop& d, const ServerEntry& entry,
                               std::uint32_t session) {
  // Session numbers are compared together with the server id, since two servers can each have a
  // user with the same session.
  if (!d.user_drag || d.user_drag->server_id != entry.id || d.user_drag->session != session) {
    return nullptr;
  }
  return &*d.user_drag;
}

// True only while the channel is still being chosen: a mouse drag never counts, and a keyboard
// move stops counting once dropped_at is set. The key handler in user_row makes the same test on
// the live state, so a change here belongs there as well.
bool keyboard_move(const moves::UserDrag* drag) {
  return drag != nullptr && !drag->dropped_at && !drag->by_mouse;
}

// Looks through the server's conversations for the channel's title. The kind is checked as well as
// the id, because a conversation of another kind may carry the same number. Without a match the
// number itself is shown, as in "channel 12".
std::string channel_name(const ServerEntry& entry, std::uint32_t channel) {
  for (const auto& c : entry.conversations) {
    if (c.target.kind == client::client::ConversationTarget::Kind::Channel &&
        c.target.id == channel) {
      return c.title;
    }
  }
  return fmt::format("channel {}", channel);
}

// Turns a server id back into its present index. Handlers go through this instead of capturing the
// index, which would point at another server once the list changes; no result means the server is
// gone.
std::optional<std::size_t> row_of(const state::Desktop& d, std::string_view id) {
  for (std::size_t i = 0; i < d.client.servers.size(); ++i) {
    if (d.client.servers[i].id == id) return i;
  }
  return std::nullopt;
}

// Without an id the result is the bare icon and a given tip is dropped, as the tooltip hangs on
// the holder element that carries the id. The tip is copied into shared storage that the tooltip
// callback owns, so the caller's text may go away.
ui::AnyElement status_icon(std::optional<ui::ElementId> id, std::string_view name, float size,
                           const ui::ThemedColor& color, std::optional<std::string> tip) {
  auto icon = ui::icon(name).size(ui::px(size)).tint(color);
  if (!id) return icon;
  auto holder = ui::div(*id).flex_shrink_0().flex().items_center().child(icon);
  if (tip) {
    holder = std::move(holder).tooltip(
        [text = std::make_shared<const std::string>(*tip)](ui::Window& w, ui::App&) {
          return dialogs::tooltip_element(dialogs::Tooltip{text}, w.viewport_size());
        });
  }
  return holder;
}

}  // namespace

// Muted and deafened each join what was set on the user with what the user set; user_row looks at
// the record again to colour the two apart. Friendship is looked up by the user's hash, not by
// name, so it survives a rename.
UserRowFlags user_row_flags(const state::Desktop& d, const ServerEntry& entry,
                            const UserRecord& user) {
  UserRowFlags f;
  f.self = entry.own_session == user.session;
  f.talking = entry.marked_sessions.contains(user.session);
  f.muted = user.muted || user.self_muted;
  f.deafened = user.deafened || user.self_deafened;
  f.cant_speak = user.suppressed;
  f.friend_ = map_value(d.settings.friends, user.hash) != nullptr;
  // The mask is that of the channel the user is in now. When there is none the user counts as not
  // movable, and the own user never is, whatever the mask says.
  const auto mask = client::chat::channel_mask(entry, user.channel);
  f.movable = !f.self && mask && (*mask & client::chat::kMovePermission) != 0;
  return f;
}

std::string shown_name(const state::Desktop& d, const UserRecord& user) {
  const std::string* nick = map_value(d.settings.nicknames, user.hash);
  return nick ? *nick : user.name;
}

std::string full_name(const state::Desktop& d, const UserRecord& user) {
  const std::string* nick = map_value(d.settings.nicknames, user.hash);
  // Each name is set apart: an override in one would reverse the other and the brackets.
  return nick ? fmt::format("{} ({})", unicode::isolated_bidi(*nick),
                            unicode::isolated_bidi(user.name))
              : user.name;
}

// The friends map stores a name per hash. If "ann" was stored and the user is now called "anna",
// the text is "Friend, added as ann"; while both agree it is just "Friend".
std::string friend_text(const state::Desktop& d, const UserRecord& user) {
  const std::string* stored = map_value(d.settings.friends, user.hash);
  if (stored == nullptr || *stored == user.name) return "Friend";
  return fmt::format("Friend, added as {}", *stored);
}

// The row's spoken label. While a keyboard move of this user is choosing, instructions replace the
// usual text, and they name a channel only once has_target is set. Otherwise the states are strung
// together, for example "ann, friend, talking, muted". "can't speak here" takes the place of
// "muted", just as its icon does in user_row.
std::string user_row_label(const state::Desktop& d, const ServerEntry& entry,
                           const UserRecord& user) {
  const moves::UserDrag* drag = move_of(d, entry, user.session);
  if (keyboard_move(drag)) {
    if (drag->has_target) {
      return fmt::format("Move {} to {}: Enter moves, Escape cancels", full_name(d, user),
                         channel_name(entry, drag->target_channel));
    }
    return fmt::format("Move {}: Up or Down chooses a channel", full_name(d, user));
  }
  const UserRowFlags f = user_row_flags(d, entry, user);
  return fmt::format("{}{}{}{}{}", full_name(d, user), f.friend_ ? ", friend" : "",
                     f.talking ? ", talking" : "",
                     f.cant_speak ? ", can't speak here" : (f.muted ? ", muted" : ""),
                     f.deafened ? ", deafened" : "");
}

float user_row_indent(std::uint32_t depth) {
  // The test before the subtraction keeps depth 0 from wrapping round to a huge unsigned number.
  // Depths 0 and 1 both give 50, depth 3 gives 50 + 28 = 78, and from depth 11 on the indent stays
  // at 190, so deep trees still leave room for the name.
  const std::uint32_t steps = std::min<std::uint32_t>(depth > 0 ? depth - 1 : 0, 10);
  return 50.0f + 14.0f * static_cast<float>(steps);
}

float user_row_opacity(const state::Desktop& d, const ServerEntry& entry, std::uint32_t session) {
  // Mouse and keyboard moves both dim the row, unlike the label, which changes for keyboard moves
  // alone.
  const moves::UserDrag* drag = move_of(d, entry, session);
  if (drag == nullptr) return 1.0f;
  return drag->dropped_at ? 0.7f : 0.4f;
}

ui::AnyElement user_row(const state::Desktop& d, std::size_t server_row, const UserRecord& user,
                        std::uint32_t depth, bool focused, ui::Window& window,
                        ui::WeakEntity<state::Desktop> weak) {
  // server_row must be a valid index into the server list; it is not checked. It serves this call
  // only, and the handlers below capture server_id in its place.
  const ServerEntry& entry = d.client.servers[server_row];
  const UserRowFlags f = user_row_flags(d, entry, user);
  const std::uint32_t session = user.session;
  const std::string server_id = entry.id;
  const std::string name = shown_name(d, user);
  // The second test catches a nickname equal to the real name: the row looks the same, but the
  // tooltip still appears and shows both.
  const bool nicknamed = name != user.name || map_value(d.settings.nicknames, user.hash);
  const ui::Instant now = window.now();
  // Where the row was laid out this frame: the keyboard menu opens below it, the ghost is as wide.
  auto bounds = std::make_shared<ui::Bounds>();

  auto row =
      ui::div(ui::ElementId("user-row", session))
          .relative()
          .top(ui::px(sidebar_bump_offset(d.row_slides, 1, session, now)))
          .flex()
          .flex_row()
          .items_center()
          .gap(ui::rem(0.5f))
          .h(ui::px(30))
          .flex_shrink_0()
          .min_w(ui::px(0))
          .padding_right(ui::rem(0.5f))
          .padding_left(ui::px(user_row_indent(depth)))
          .rounded(ui::px(6))
          .cursor_pointer()
          .text_color(f.self ? kOwnText : kOtherText)
          .opacity(user_row_opacity(d, entry, session))
          .hover([](ui::StyleRefiner& s) { s.bg(kHoverBg).text_color(kHoverText); })
          .role(ui::Role::Button)
          .aria_label(user_row_label(d, entry, user))
          .on_after_layout([bounds](const ui::Bounds& b, ui::Window&, ui::App&) { *bounds = b; })
          .on_click([weak, server_id, session](const ui::ClickEvent&, ui::Window&, ui::App& app) {
            (void)weak.update(app, [&](state::Desktop& live, ui::Context<state::Desktop>& cx) {
              // If the server has gone since the row was drawn, the click opens nothing and only
              // asks for a repaint.
              if (const auto at = row_of(live, server_id)) {
                state::open_user_conversation(live, *at, session, cx);
              }
              cx.notify();
            });
          })
          .on_mouse_down(
              ui::MouseButton::Right,
              [weak, server_id, session](const ui::MouseDownEvent& e, ui::Window& w, ui::App& app) {
                (void)weak.update(app, [&](state::Desktop& live, ui::Context<state::Desktop>& cx) {
                  const auto at = row_of(live, server_id);
                  // The menu callback may be unset, so it is tested before each call.
                  if (at && live.calls.open_target_menu) {
                    live.calls.open_target_menu(live, *at, 2, session, e.position, cx);
                  }
                  cx.notify();
                });
                // Keeps the press from also reaching handlers of the elements around the row.
                w.stop_propagation();
              })
          // The keys of a keyboard move of this user come first; its Enter also sets the
          // one-shot flag that the keyboard click below consumes, so the same Enter opens
          // nothing.
          .on_key_down([weak, server_id, session, bounds](const ui::KeyDownEvent& e, ui::Window& w,
                                                          ui::App& app) {
            const ui::Keystroke& k = e.keystroke;
            (void)weak.update(app, [&](state::Desktop& live, ui::Context<state::Desktop>& cx) {
              const auto at = row_of(live, server_id);
              // Leaves without stopping the event, so the key can still be handled further out.
              if (!at) return;
              const bool moving = live.user_drag && live.user_drag->server_id == server_id &&
                                  live.user_drag->session == session &&
                                  !live.user_drag->dropped_at && !live.user_drag->by_mouse;
              // This must come before the navigation below: during a move, Up and Down choose a
              // channel and must not reach the code that moves the selection. Keys with a modifier
              // skip this block, so Shift+F10 still opens the menu.
              if (moving && !k.modifiers.any()) {
                if (k.key == ui::keys::kEnter) {
                  // There is no return after the drop. Enter runs on to the click branch at the
                  // end of this handler, and the flag set here is what stops it from opening the
                  // conversation.
                  live.move_upkeep.keyboard_drop = true;
                  moves::drop_user(live, w.now(), cx);
                }
                if (k.key == ui::keys::kDown || k.key == ui::keys::kUp) {
                  moves::hover_channel(live, k.key == ui::keys::kDown ? 1 : -1);
                  w.stop_propagation();
                  cx.notify();
                  return;
                }
              }
              if (k.key == "menu" || (k.key == "f10" && k.modifiers.shift)) {
                if (live.calls.open_target_menu) {
                  // The menu opens at the row's lower edge, 24 in from its left: a row at left 10,
                  // top 100 with height 30 gives the point (34, 130).
                  live.calls.open_target_menu(
                      live, *at, 2, session,
                      {bounds->left() + 24, bounds->top() + bounds->size.height}, cx);
                }
                w.stop_propagation();
                cx.notify();
                return;
              }
              if (!k.modifiers.any() && tree_step_navigation(live, *at, 1, session, k.key, w)) {
                w.stop_propagation();
                cx.notify();
                return;
              }
              if (!k.modifiers.any() && (k.key == ui::keys::kLeft || k.key == ui::keys::kRight)) {
                // Just one of the two runs: the callback when it is set, else the tree navigation.
                if (live.calls.select_channel_row) {
                  live.calls.select_channel_row(live, *at, 1, session, k.key == ui::keys::kRight,
                                                cx);
                } else {
                  tree_arrow_navigation(live, *at, 1, session, k.key == ui::keys::kRight, w);
                }
                w.stop_propagation();
                cx.notify();
                return;
              }
              // The keyboard click: the flag set by a move's Enter swallows it once.
              if (k.key != ui::keys::kEnter && k.key != ui::keys::kSpace) return;
              // Modifiers are not tested here, so Shift+Enter opens the conversation as well.
              w.stop_propagation();
              if (std::exchange(live.move_upkeep.keyboard_drop, false)) {
                cx.notify();
                return;
              }
              state::open_user_conversation(live, *at, session, cx);
              cx.notify();
            });
          });
  // The sidebar has a single focus handle, and the selected row is the one that tracks it. If more
  // than one row were passed as focused, they would compete for the same handle.
  if (focused) {
    row = ui::kit::reveal_on_focus(std::move(row).track_focus(d.sidebar_focus_handle),
                                   d.sidebar_focus_handle);
  }
  // Being selected is not enough for the ring: the handle must also hold the window's focus, so
  // the ring goes away while the user works elsewhere.
  if (focused && d.sidebar_focus_handle.is_focused(window)) {
    row = std::move(row).shadow(ui::kit::focus_ring_shadow());
  }
  if (nicknamed) {
    row = std::move(row).tooltip(
        [text = std::make_shared<const std::string>(full_name(d, user))](ui::Window& w, ui::App&) {
          return dialogs::tooltip_element(dialogs::Tooltip{text}, w.viewport_size());
        });
  }
  if (f.movable) {
    row = std::move(row).on_mouse_down(
        ui::MouseButton::Left, [weak, server_id, session, bounds, depth](
                                   const ui::MouseDownEvent& e, ui::Window& w, ui::App&) {
          // The press itself changes no state. The move begins in the callback given here, so a
          // plain click on a movable row can still open the conversation.
          w.arm_drag(
              e.position, e.position,
              [weak, server_id, session, bounds](ui::Window& win, ui::App& app, ui::Point offset) {
                // Filled inside the update and read after it. It stays empty when the desktop
                // entity or the server is gone or begin_user_drag refuses, and then no drag starts
                // in the window either.
                std::optional<moves::Ghost> ghost;
                (void)weak.update(app, [&](state::Desktop& live, ui::Context<state::Desktop>& cx) {
                  const auto at = row_of(live, server_id);
                  if (!at || !moves::begin_user_drag(live, *at, session, true)) return;
                  const ServerEntry& dragged = live.client.servers[*at];
                  // Looked up afresh, since the user may have left since the press; the ghost then
                  // has an empty name and no avatar.
                  const auto who = dragged.users.find(session);
                  moves::Ghost g;
                  g.name = who != dragged.users.end() ? shown_name(live, who->second) : "";
                  if (who != dragged.users.end()) {
                    g.avatar = find_server_member(live.server_extras, server_id, who->second);
                  }
                  // A width of zero means no layout has been recorded, and the ghost keeps its
                  // default width.
                  if (bounds->size.width > 0) g.width = bounds->size.width;
                  ghost = std::move(g);
                  cx.notify();
                });
                if (!ghost) return;
                win.start_drag<moves::UserPayload>(
                    moves::UserPayload{server_id, session},
                    [ghost = *ghost](const moves::UserPayload&, ui::Window&, ui::App&) {
                      return moves::ghost_element(ghost);
                    },
                    offset);
              });
          (void)depth;
        });
  }

  row.child(avatar_element(name, f.talking, "user-avatar", session,
                           find_server_member(d.server_extras, server_id, user), 22));
  // A zero basis and zero minimum width let the name take the space left over and be clipped when
  // it is long, instead of pushing the status icons out of the row.
  row.child(ui::div(ui::ElementId("user-name", session))
                .flex_1()
                .flex_basis(ui::px(0))
                .min_w(ui::px(0))
                .overflow_hidden()
                .whitespace_nowrap()
                .text_size(ui::rem(0.875f))
                .when(f.talking, [](ui::Div& n) { std::move(n).text_color(kHoverText); })
                .child(ui::text(name)));
  if (f.friend_) {
    row.child(
        status_icon(ui::ElementId("friend", session), "heart", 14, kHeart, friend_text(d, user)));
  }
  if (user.recording) {
    row.child(status_icon(ui::ElementId("recording", session), "record", 12, kRed, "Recording"));
  }
  if (user.priority_speaker) {
    row.child(
        status_icon(ui::ElementId("priority", session), "star", 14, kStar, "Priority speaker"));
  }
  if (f.cant_speak) {
    row.child(status_icon(ui::ElementId("cant-speak", session), "mic-lock", 14, kRed,
                          "Can't speak here"));
  }
  // Red marks a mute set on the user, grey one that is only the user's own; with both, red wins.
  // The icon has no id and so no tooltip, and the row's label carries the state in words. The
  // deafened icon follows the same rule.
  if (f.muted && !f.cant_speak) {
    row.child(status_icon(std::nullopt, "mic-off", 14, user.muted ? kRed : kGrey, std::nullopt));
  }
  if (f.deafened) {
    row.child(status_icon(std::nullopt, "headphones-off", 14, user.deafened ? kRed : kGrey,
                          std::nullopt));
  }
  return row;
}

}  // namespace marvek::desktop::view
