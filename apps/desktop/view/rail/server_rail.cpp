/*
 * Builds the rail column: a scrolling list of server tiles with unread badges over it, a separator
 * and the add button. server_rail works out rail_order once per build and uses it both for the
 * tiles and for rail_unread_marks, so a mark's position and the tile it stands for agree. The
 * marks go on to unread_divider, which calls back into jump_badge for a side that has something to
 * show. The event handlers run after the build has returned, so they hold the weak handle and
 * reach the state through weak.update. Drag, scroll offset and wheel animation live in
 * state::Desktop between frames.
 */
#include "view/rail/server_rail.hpp"

#include <algorithm>
#include <limits>

#include "rail/rail.hpp"
#include "scrolling/scroll_state.hpp"
#include "scrolling/wheel.hpp"
#include "selection/selection.hpp"
#include "selection/unread.hpp"
#include "servers/server_dialog.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "ui/kit/scroll/scrollbar.hpp"
#include "view/rail/unread_divider.hpp"
#include "view/shell/shell_state.hpp"
#include "view/sidebar/sidebar_model.hpp"
#include "view/steps/tooltips.hpp"
#include "view/tile/server_tile.hpp"

namespace marvek::desktop::view {
namespace {

using namespace ui;
using client::client::ServerEntry;
using unread::UnreadMark;

const ThemedColor kRailBg{rgb(230, 232, 236), rgb(15, 18, 24)};
const ThemedColor kSeparator{rgb(201, 207, 217), rgb(53, 62, 78)};
const ThemedColor kAddBg{rgb(233, 236, 240), rgb(38, 44, 56)};
const ThemedColor kAddAccent{rgb(19, 128, 79), rgb(60, 207, 142)};
// A single colour, not a pair, so the hovered icon is the same white on either value of
// kAddAccent.
const Hsla kAddIconHover = rgb(255, 255, 255);
const ThemedColor kBadge{rgb(59, 91, 219), rgb(91, 124, 250)};
const ThemedColor kMention{rgb(198, 43, 52), rgb(242, 84, 91)};

}  // namespace

// Positioned absolutely, so the parent must span the list, as the box in unread_divider does. The
// click handler keeps its own copy of the mark and jumps to the conversation the badge was built
// for, even if the marks have changed since.
AnyElement jump_badge(unread::BadgeKind kind, unread::Direction direction, const UnreadMark& mark,
                      const WeakEntity<state::Desktop>& weak) {
  const std::optional<unread::BadgeParts> parts = unread::jump_badge_parts(kind, direction, mark);
  auto badge =
      div(ElementId::named(parts->id))
          .absolute()
          .left(rem(0.25))
          .right(rem(0.25))
          .h(px(24))
          .flex()
          .items_center()
          .justify_center()
          .rounded(px(9999))
          .padding_y(px(2))
          .text_size(rem(0.75))
          .font_weight(700)
          .text_color(white())
          .bg(parts->mentions ? kMention : kBadge)
          .cursor_pointer()
          .role(Role::Button)
          .aria_label(parts->label)
          .on_activate([weak, mark, kind](const ActivateEvent&, Window& w, App& app) {
            // Keeps the click from also reaching elements around the badge.
            w.stop_propagation();
            (void)weak.update(app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
              // The rail's positions count from 1, the sidebar's rows from 0.
              const bool rail = kind == unread::BadgeKind::Servers;
              // A rail mark at position 26 becomes row 25; a sidebar mark at position 4 stays row
              // 4. The subtraction cannot wrap for marks from rail_unread_marks, whose positions
              // start at 1.
              unread::jump_to_unread(d, !rail, rail ? mark.position - 1 : mark.position, mark, cx);
            });
          })
          .child(parts->text);
  if (direction == unread::Direction::Above) {
    // Only one vertical edge is set, since the height is fixed; left and right insets give the
    // width.
    badge.top(rem(0.25));
  } else {
    badge.bottom(rem(0.25));
  }
  return badge;
}

// The result holds each row of the server list exactly once, whatever the id list contains. With
// servers a, b, c and ids c, x, a, c it is 2, 0, 1: x is unknown, the second c is a repeat, and b
// is appended.
std::vector<std::size_t> rail_order(const state::Desktop& d) {
  const auto& servers = d.client.servers;
  const std::vector<std::string>& ids = d.rail_drag ? d.rail_drag->order : d.client.saved_order;
  std::vector<std::size_t> rows;
  std::vector<bool> taken(servers.size(), false);
  for (const std::string& id : ids) {
    const auto it = std::ranges::find(servers, id, &ServerEntry::id);
    // The order may name a server that is not in the list; such an id takes no place.
    if (it == servers.end()) continue;
    const auto row = static_cast<std::size_t>(it - servers.begin());
    // Without this a repeated id would give the same server two tiles and shift the positions
    // after it.
    if (taken[row]) continue;
    taken[row] = true;
    rows.push_back(row);
  }
  // Picks up servers the order does not name, so that they still get a tile.
  for (std::size_t row = 0; row < servers.size(); ++row) {
    if (!taken[row]) rows.push_back(row);
  }
  return rows;
}

// The entries of `order` index the server list unchecked, so it must come from rail_order on the
// same state.
std::vector<UnreadMark> rail_unread_marks(const state::Desktop& d,
                                          const std::vector<std::size_t>& order) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::vector<UnreadMark> marks;
  for (std::size_t n = 0; n < order.size(); ++n) {
    const ServerEntry& s = d.client.servers[order[n]];
    std::optional<UnreadMark> mark;
    for (const auto& c : s.conversations) {
      if (c.unread == 0) continue;
      // The first unread conversation creates the mark and gives it its id; later ones only add to
      // it. The position is the server's place among all tiles, so servers without unread messages
      // leave gaps.
      if (!mark) mark = UnreadMark{s.id, c.id, n + 1, 0, false};
      // Tests for overflow before adding, as unsigned addition would wrap to a small number. With
      // a count of kMax - 1 and 3 more, kMax - 1 exceeds kMax - 3, so the count becomes kMax.
      mark->count = mark->count > kMax - c.unread ? kMax : mark->count + c.unread;
      // The mention flag is read from has_unread, and only for conversations whose unread count is
      // not zero.
      mark->mentions = mark->mentions || c.has_unread;
    }
    if (mark) marks.push_back(std::move(*mark));
  }
  return marks;
}

// The whole dialog state is replaced after the open call, so nothing typed into an earlier form
// carries over.
void open_add_server_dialog(state::Desktop& d, Window& window, Context<state::Desktop>& cx) {
  state::open_server_dialog(d, std::nullopt, window, cx);
  d.root_view.layers.server_dialog = ServerDialogState{std::nullopt, {}};
  cx.notify();
}

AnyElement server_rail(const state::Desktop& d, std::optional<std::size_t> selected, Window& window,
                       const WeakEntity<state::Desktop>& weak) {
  const std::vector<std::size_t> order = rail_order(d);
  const std::vector<UnreadMark> marks = rail_unread_marks(d, order);

  auto list = div("server-list")
                  .aria_label("Servers")
                  .size_full()
                  .flex()
                  .flex_col()
                  .overflow_y_scroll()
                  .track_scroll(d.rail_list_state);
  // These are rows of the server list, not places in the rail, which is how server_tile and
  // `selected` count too.
  for (const std::size_t row : order) {
    list.child(server_tile(d, selected, row, window, weak));
  }
  // In the capture phase: the list's own scrolling would take a line step at once.
  list.listen<ScrollWheelEvent>(
      [weak](const ScrollWheelEvent& e, Window& w, App& app) {
        (void)weak.update(app, [&](state::Desktop& s, Context<state::Desktop>& cx) {
          // Pixel input ends a running glide, so that two sources do not move the offset together.
          // A line step with a delta is animated; one without a delta passes on untouched.
          if (!e.in_lines) {
            // Pixel input is left to the list's own scrolling.
            s.rail_scroll_animation.stop();
          } else if (const std::optional<float> delta =
                         scrolling::wheel_delta(e, w.line_height())) {
            // Without this the list would scroll by the same step itself, on top of the animation.
            w.stop_propagation();
            scrolling::clamp_scroll(s.rail_scroll_animation, s.rail_list_state, *delta, true,
                                    w.now());
            cx.notify();
          }
          // Comes after the branches, so that it sees the animation as they left it, stopped or
          // running.
          scrolling::schedule_scroll_frame(s, w, cx);
        });
      },
      std::nullopt, DispatchPhase::Capture);
  // A press ends the glide, so the tiles do not slide away under the pointer. Capturing it means
  // this also happens when the press lands on a tile.
  list.capture_mouse_down(MouseButton::Left, [weak](const MouseDownEvent&, Window&, App& app) {
    (void)weak.update(app, [](state::Desktop& s, auto&) { s.rail_scroll_animation.stop(); });
  });
  list.on_mouse_move([weak](const MouseMoveEvent& e, Window& w, App& app) {
    (void)weak.update(app, [&](state::Desktop& s, Context<state::Desktop>& cx) {
      if (!s.rail_drag) return;
      // Read afresh on each move, because the list may have scrolled since the drag began.
      const rail::RailGeometry geometry{s.rail_list_state.bounds(), s.rail_list_state.offset().y};
      // Moves that return false cause no redraw, which keeps a drag from repainting on every mouse
      // event.
      if (rail::update_drag_order(s.rail_drag, s.tile_bumps, geometry, false, e.position.x,
                                  e.position.y, w.now())) {
        cx.notify();
      }
    });
  });
  list.on_mouse_up(MouseButton::Left, [weak](const MouseUpEvent&, Window&, App& app) {
    (void)weak.update(app, [&](state::Desktop& s, Context<state::Desktop>& cx) {
      if (!s.rail_drag) return;
      // A copy, because the drop call receives the whole state for change, including the drag that
      // owns this string.
      const std::string id = s.rail_drag->server_id;
      rail::drop_server_on_rail(s, id, cx);
    });
  });

  // Takes the height left by the separator and the button. The zero basis and minimum height let
  // it become shorter than its tiles, so the list scrolls instead of pushing the button out. The
  // scrollbar and divider are siblings of the list, so they stay put while it scrolls.
  auto area = div("server-list-area")
                  .relative()
                  .w_full()
                  .flex_grow(1)
                  .flex_shrink(1)
                  .flex_basis(px(0))
                  .min_h(px(0))
                  .child(std::move(list))
                  .child(kit::scrollbar("server-scrollbar", d.rail_list_state)
                             .colors({kRailBg.resolve(), kit::ScrollbarColors{}.thumb,
                                      kit::ScrollbarColors{}.thumb_hover})
                             .absolute()
                             .top(px(0))
                             .right(px(0))
                             .w(px(6))
                             .h_full());
  // The badges show what the divider's paint step measured in the last frame.
  area.child(unread_divider(unread::BadgeKind::Servers, unread_rows(marks, 1), d.rail_list_state,
                            UnreadRowBounds{rail::kRowHeight, nullptr, 1},
                            unread_divider_cell(window, unread::BadgeKind::Servers, ""), weak));

  // A tab stop: Enter or Space while it holds the focus opens the dialog as a click does. The
  // icon takes the text colour, the accent, and turns white on the accent background of hover.
  auto add =
      kit::focusable(window, "add-server",
                     [weak](const ActivateEvent&, Window& w, App& app) {
                       w.stop_propagation();
                       (void)weak.update(app, [&](state::Desktop& s, Context<state::Desktop>& cx) {
                         open_add_server_dialog(s, w, cx);
                       });
                     })
          .group("add-server")
          .w(px(48))
          .h(px(48))
          .flex_shrink_0()
          .rounded(px(24))
          .bg(kAddBg)
          .text_color(kAddAccent)
          .flex()
          .items_center()
          .justify_center()
          .cursor_pointer()
          .role(Role::Button)
          .aria_label("Add a server")
          .hover([](StyleRefiner& s) {
            // At rest the radius is half of the 48 px side, a circle; on hover it becomes a
            // rounded square.
            s.rounded(px(16));
            s.bg(kAddAccent.resolve());
            s.text_color(kAddIconHover);
          })
          .tooltip([](Window& w, App& app) { return tooltips::add_server_tooltip(w, app); })
          .child(icon("plus").size(px(22)));

  // The rail's background reaches the window's bottom left corner, so it must be rounded by the
  // same radius or it would stick out there.
  const float corner = d.root_view.window_corner_radii[3];
  return div("rail")
      .w(px(kRailColumnWidth))
      .h_full()
      .flex_shrink_0()
      .flex()
      .flex_col()
      .items_center()
      .padding_top(rem(0.75))
      .padding_bottom(rem(0.75))
      .gap(rem(0.5))
      .bg(kRailBg)
      .rounded_bl(px(corner))
      .child(std::move(area))
      .child(div("rail-separator")
                 .w(px(32))
                 .h(px(2))
                 .flex_shrink_0()
                 .rounded(px(9999))
                 .margin_y(rem(0.25))
                 .bg(kSeparator))
      .child(std::move(add));
}

}  // namespace marvek::desktop::view
