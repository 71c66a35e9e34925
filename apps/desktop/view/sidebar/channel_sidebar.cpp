#include "view/sidebar/channel_sidebar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "client/client/status.hpp"
#include "moves/user_move.hpp"
#include "scrolling/scroll_area.hpp"
#include "scrolling/scroll_state.hpp"
#include "scrolling/wheel.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "ui/kit/scroll/scrollbar.hpp"
#include "view/drag/drop_targets.hpp"
#include "view/elements/icon_button.hpp"
#include "view/own_status/own_status.hpp"
#include "view/rail/server_rail.hpp"
#include "view/rail/unread_divider.hpp"
#include "view/rows/badge.hpp"
#include "view/rows/direct_rows.hpp"
#include "view/rows/user_row.hpp"
#include "view/shell/shell_state.hpp"
#include "view/sidebar/channel_row.hpp"
#include "view/sidebar/voice_route_row.hpp"
#include "view/steps/tooltips.hpp"

namespace marvek::desktop::view {
namespace {

using namespace ui;
using client::client::ConversationRecord;
using client::client::ServerEntry;
using client::tree::ChannelRow;
using client::tree::ListenerRow;
using client::tree::TreeRow;
using client::tree::UserRow;

// The channel tree's top padding (rem) and the gap between its rows (px): the drag's hit test
// counts the rows from below them.
constexpr float kTreeTopPadding = 0.75f;
constexpr float kTreeGap = 2.0f;

const ThemedColor kSidebarBg{rgb(242, 243, 246), rgb(22, 26, 34)};
const ThemedColor kBorder{rgb(225, 228, 234), rgb(38, 45, 58)};
const ThemedColor kIcon{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kIconHover{rgb(211, 217, 226), rgb(44, 52, 67)};
const ThemedColor kListener{rgb(93, 102, 120), rgb(148, 159, 178)};
const ThemedColor kCardBg{rgb(234, 236, 240), rgb(18, 21, 28)};
const ThemedColor kVoiceOn{rgb(19, 128, 79), rgb(60, 207, 142)};
const std::array<ThemedColor, 3> kStateColor = {
    ThemedColor{rgb(93, 102, 120), rgb(148, 159, 178)},
    ThemedColor{rgb(143, 91, 0), rgb(240, 178, 50)},
    ThemedColor{rgb(19, 128, 79), rgb(60, 207, 142)},
};

// A tab stop: the action runs on a click, and on Enter or Space while the button holds the focus
// (as kit::focusable does; the box is the shared icon button).
template <class F>
Div heading_button(Window& window, const ElementId& id, std::string_view icon_name,
                   std::string_view label, F action) {
  const FocusHandle handle = kit::focus_state(window, id);
  Div button = icon_button_box(id, icon_name, std::string(label),
                               IconButtonLook{.tint = kIcon, .hover = kIconHover})
                   .track_focus(handle)
                   .on_activate(std::move(action));
  if (handle.is_focused(window)) button = std::move(button).shadow(kit::focus_ring_shadow());
  return kit::reveal_on_focus(std::move(button), handle);
}

AnyElement heading(const ServerEntry& entry, std::size_t server_index, Window& window,
                   const WeakEntity<state::Desktop>& weak) {
  const ThemedColor state_color = kStateColor[static_cast<std::size_t>(entry.connection) % 3];
  const ServerRef ref = server_ref(entry);
  auto title = div()
                   .flex()
                   .flex_col()
                   .flex_grow(1)
                   .flex_shrink(1)
                   .min_w(px(0))
                   // A long name was cut mid-word with nothing to read it whole by.
                   .child(div("server-heading")
                              .font_weight(700)
                              .whitespace_nowrap()
                              .overflow_hidden()
                              .text_ellipsis()
                              .tooltip(tooltips::text_tip(entry.name))
                              .child(entry.name))
                   .child(div()
                              .flex()
                              .flex_row()
                              .items_center()
                              .gap(rem(0.25))
                              .text_size(rem(0.75))
                              .text_color(state_color)
                              .min_w(px(0))
                              .child(div("connection-dot")
                                         .w(px(7))
                                         .h(px(7))
                                         .flex_shrink_0()
                                         .rounded(px(9999))
                                         .bg(state_color))
                              .child(div("connection")
                                         .flex_grow(1)
                                         .flex_shrink(1)
                                         .min_w(px(0))
                                         .overflow_hidden()
                                         .whitespace_nowrap()
                                         .text_ellipsis()
                                         .tooltip(tooltips::text_tip(
                                             client::client::connection_status_text(entry)))
                                         .child(short_connection_status(entry))));
  (void)server_index;
  auto settings =
      heading_button(window, "server-settings", "cog", "Server settings",
                     [weak, ref](const ActivateEvent&, Window& w, App& app) {
                       w.stop_propagation();
                       (void)weak.update(app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
                         const std::optional<std::size_t> row = resolve_server(d.client, ref);
                         if (!row || !d.calls.open_server_dialog) return;
                         d.calls.open_server_dialog(d, *row, w, cx);
                         cx.notify();
                       });
                     });
  // The menu opens under the bounds the button had when it was last laid out.
  auto painted = std::make_shared<Bounds>();
  auto menu =
      heading_button(
          window, "server-menu", "more", "Server options",
          [weak, ref, painted](const ActivateEvent&, Window& w, App& app) {
            w.stop_propagation();
            (void)weak.update(app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
              const std::optional<std::size_t> row = resolve_server(d.client, ref);
              if (!row || !d.calls.open_target_menu) return;
              // Through the server tree's opener, so the permission queries the rows need go out.
              const Point corner{painted->origin.x, painted->origin.y + painted->size.height};
              d.calls.open_target_menu(d, *row, 4, 0, corner, cx);
              cx.notify();
            });
          })
          .on_after_layout([painted](const Bounds& b, Window&, App&) { *painted = b; });
  return div("sidebar-heading")
      .flex()
      .flex_row()
      .items_center()
      .h(px(52))
      .flex_shrink_0()
      .border_bottom(px(1))
      .border_color(kBorder)
      .padding_left(rem(1))
      .padding_right(rem(0.5))
      .gap(rem(0.5))
      .child(std::move(title))
      .child(std::move(settings))
      .child(std::move(menu));
}

std::optional<AnyElement> voice_card(const std::vector<VoiceRoute>& routes, Window& window,
                                     const WeakEntity<state::Desktop>& weak) {
  const std::optional<VoiceCardSummary> card = voice_card_summary(routes);
  if (!card) return std::nullopt;
  auto rows = div().flex().flex_col().gap(rem(0.5)).text_size(rem(0.875));
  for (const std::size_t i : card->routes) rows.child(voice_route_row(routes[i], window, weak));
  // A scroll area of its own, so that the row Tab reaches comes into view; focusable itself, so
  // the keys stay in the card when a focused row goes with its server.
  const FocusHandle focus = kit::focus_state(window, "voice-destinations");
  auto list = scrolling::scroll_column("voice-destinations", "Voice destinations",
                                       window.viewport_size().height * 0.2f, window,
                                       AnyElement(std::move(rows)), &focus);
  if (focus.is_focused(window)) list = std::move(list).child(kit::inset_focus_ring());
  return AnyElement(
      div("voice-card")
          .w_full()
          .flex()
          .flex_col()
          .flex_shrink_0()
          .gap(rem(0.5))
          .padding_y(rem(0.5))
          .padding_x(rem(0.75))
          .border_top(px(1))
          .border_color(kBorder)
          .bg(kCardBg)
          .aria_label(card->label)
          .child(div()
                     .w_full()
                     .flex()
                     .flex_row()
                     .items_center()
                     .gap(rem(0.5))
                     .child(icon("signal").size(px(18)).tint(card->connected ? kVoiceOn : kIcon))
                     .child(div("voice-connection-status")
                                .font_weight(700)
                                .text_size(rem(0.875))
                                .flex_grow(1)
                                .min_w(px(0))
                                .child(card->title)))
          .child(std::move(list)));
}

// The heights the tree rows are laid out with (a channel row whose record is gone is an empty
// box; the tree's user and listener rows name users the entry holds).
float row_height(const ServerEntry& entry, const TreeRow& row) {
  if (const auto* c = std::get_if<ChannelRow>(&row)) {
    return c->conversation_index < entry.conversations.size() ? moves::kChannelRowHeight : 0.0f;
  }
  return std::holds_alternative<UserRow>(row) ? moves::kUserRowHeight : moves::kListenerRowHeight;
}

// Rows that came or went above the row the list showed first in the last frame move the list by
// as much. Not at the list's top (new rows there push the rest down), nor once the list moved
// since (a scroll, a jump, a reveal, a clamp), nor while a user move lays the rows out itself.
void keep_shown_rows(const state::Desktop& d, const ServerEntry& entry,
                     const std::vector<TreeRow>& rows, const std::vector<float>& heights) {
  const auto key_of =
      [&](const TreeRow& r) -> std::optional<std::pair<std::uint8_t, std::int64_t>> {
    if (const auto* c = std::get_if<ChannelRow>(&r)) {
      if (c->conversation_index >= entry.conversations.size()) return std::nullopt;
      return std::pair<std::uint8_t, std::int64_t>{0,
                                                   entry.conversations[c->conversation_index].id};
    }
    if (const auto* u = std::get_if<UserRow>(&r))
      return std::pair<std::uint8_t, std::int64_t>{1, u->session};
    return std::nullopt;
  };
  std::vector<float> tops(rows.size());
  float y = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    tops[i] = y;
    y += heights[i] + kTreeGap;
  }
  std::optional<SidebarAnchor>& anchor = *d.shell.sidebar_anchor;
  ScrollHandle list = d.sidebar_list_state;
  const float offset = list.offset().y;
  if (anchor && anchor->server == entry.id && anchor->offset == offset && offset < 0 &&
      !d.user_drag && !list.state().to_item) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto key = key_of(rows[i]);
      if (!key || key->first != anchor->kind || key->second != anchor->id) continue;
      const float moved = tops[i] - anchor->top;
      if (moved != 0) list.set_offset({list.offset().x, std::min(0.0f, offset - moved)});
      break;
    }
  }
  anchor.reset();
  const float shown = -list.offset().y - *d.move_upkeep.tree_rows_top;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto key = key_of(rows[i]);
    if (!key || heights[i] <= 0 || tops[i] + heights[i] <= shown) continue;
    anchor = SidebarAnchor{entry.id, key->first, key->second, tops[i], list.offset().y};
    break;
  }
}

// The tree rows a frame builds: those within a viewport's height of what the list shows (the
// offset may still move in this frame: a scroll step, an unread jump), the row holding the
// keyboard focus, and the rows around the one an unread jump scrolls to. The viewport bounds
// the list's height, so a growing window never shows an unbuilt row.
struct RowWindow {
  std::vector<float> heights;
  std::vector<bool> forced;
  std::size_t begin = 0, end = 0;
  bool includes(std::size_t i) const { return (i >= begin && i < end) || forced[i]; }
};

// The tree row that carries the sidebar's focus handle: the one the sidebar focus names, else
// the selected conversation's channel row, else the first channel row, so that Tab reaches the
// tree before any row was focused (or after the focused one went).
std::optional<std::size_t> focus_row(const state::Desktop& d, std::size_t server_index,
                                     const std::vector<TreeRow>& rows,
                                     std::size_t selected_conversation) {
  const ServerEntry& entry = d.client.servers[server_index];
  const auto channel_at = [&](std::size_t i) -> const ChannelRow* {
    const auto* c = std::get_if<ChannelRow>(&rows[i]);
    return c && c->conversation_index < entry.conversations.size() ? c : nullptr;
  };
  if (const auto& focus = d.shell.sidebar_focus; focus && focus->server_index == server_index) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (const ChannelRow* c = channel_at(i); c && focus->kind == 0) {
        if (entry.conversations[c->conversation_index].id == focus->id) return i;
      } else if (const auto* u = std::get_if<UserRow>(&rows[i]); u && focus->kind == 1) {
        if (static_cast<std::int64_t>(u->session) == focus->id && entry.users.contains(u->session))
          return i;
      }
    }
  }
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ChannelRow* c = channel_at(i);
    if (!c) continue;
    if (c->conversation_index == selected_conversation) return i;
    if (!first) first = i;
  }
  return first;
}

RowWindow row_window(const state::Desktop& d, const std::vector<TreeRow>& rows,
                     std::vector<float> heights, std::optional<std::size_t> focused,
                     Window& window) {
  RowWindow out;
  out.heights = std::move(heights);
  out.forced.assign(rows.size(), false);
  const float reach = window.viewport_size().height;
  float tree_end = *d.move_upkeep.tree_rows_top;
  for (const float h : out.heights) tree_end += h + kTreeGap;
  // An offset past what the rows now fill (the tree shrank while scrolled down) is clamped only
  // at layout, to no further than a viewport above the tree's end: built from there, the rows
  // the clamped view shows are there in the same frame.
  const float shown = std::min(-d.sidebar_list_state.offset().y, std::max(0.0f, tree_end - reach));
  const auto range_around = [&](float top, float bottom) {
    std::pair<std::size_t, std::size_t> range{rows.size(), rows.size()};
    float y = *d.move_upkeep.tree_rows_top;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const float next = y + out.heights[i] + kTreeGap;
      if (next >= top && range.first == rows.size()) range.first = i;
      if (y > bottom) {
        range.second = i;
        break;
      }
      y = next;
    }
    return range;
  };
  std::tie(out.begin, out.end) = range_around(shown - reach, shown + 2 * reach);
  const std::optional<std::size_t> jump = d.sidebar_list_state.state().to_item;
  if (jump && *jump >= 1 && *jump <= rows.size()) {
    float y = *d.move_upkeep.tree_rows_top;
    for (std::size_t i = 0; i + 1 < *jump; ++i) y += out.heights[i] + kTreeGap;
    const auto [from, to] = range_around(y - reach, y + reach);
    for (std::size_t i = from; i < to; ++i) out.forced[i] = true;
  } else if (jump && *jump > rows.size()) {
    // A jump to a direct conversation may show the tree's last rows above it.
    const auto [from, to] = range_around(tree_end - reach, tree_end);
    for (std::size_t i = from; i < to; ++i) out.forced[i] = true;
  }
  if (focused) out.forced[*focused] = true;
  return out;
}

// A run of rows left unbuilt: one box of their height with the gaps between them. The unread
// rows in it still record where they lie, for the unread divider.
struct SkippedRun {
  float height = 0;
  std::size_t rows = 0;
  std::vector<std::tuple<std::uint64_t, float, float>> marks;  // position, top, bottom in the run
  void add(float row, const unread::UnreadMark* mark) {
    if (rows > 0) height += kTreeGap;
    if (mark != nullptr) marks.emplace_back(mark->position, height, height + row);
    height += row;
    ++rows;
  }
};

AnyElement skipped_rows(SkippedRun run, const std::shared_ptr<MarkedRowLayout>& laid) {
  Div box = div().w_full().flex_shrink_0().h(px(run.height));
  if (!run.marks.empty()) {
    box.on_after_layout([laid, marks = std::move(run.marks)](const Bounds& b, Window&, App&) {
      for (const auto& [position, top, bottom] : marks) {
        laid->rows.push_back({position, b.top() + top, b.top() + bottom});
      }
    });
  }
  return box;
}
}  // namespace

std::string listener_label(const state::Desktop& d, const session::connection::UserRecord& user) {
  if (user.hash) {
    if (const auto it = d.settings.nicknames.find(*user.hash); it != d.settings.nicknames.end()) {
      return fmt::format("{} ({})", it->second, user.name);
    }
  }
  return user.name;
}

AnyElement listener_row(const state::Desktop& d, const session::connection::UserRecord& user,
                        std::uint32_t depth, std::uint32_t channel, Instant now) {
  const std::string label = listener_label(d, user);
  auto row = div(ElementId("listener-row", user.session))
                 .flex()
                 .flex_row()
                 .items_center()
                 .flex_shrink_0()
                 .h(px(26))
                 .padding_left(px(listener_indent(depth)))
                 .gap(rem(0.5))
                 .text_size(rem(0.875))
                 .text_color(kListener)
                 .aria_label(fmt::format("{} is listening", label))
                 .child(icon("ear").size(px(14)).tint(kListener))
                 .child(div(ElementId("listener-name", user.session))
                            .min_w(px(0))
                            .whitespace_nowrap()
                            .overflow_hidden()
                            .child(label));
  const float slide = row_slide_offset(d.row_slides, 2, user.session, channel, now);
  if (slide != 0) row.relative().top(px(slide));
  return row;
}

AnyElement channel_sidebar(const state::Desktop& d, std::size_t server_index,
                           std::size_t selected_conversation, const std::vector<VoiceRoute>& routes,
                           float width, bool sheet, Window& window,
                           const WeakEntity<state::Desktop>& weak) {
  const ServerEntry& entry = d.client.servers[server_index];
  const std::optional<std::uint32_t> own_channel = own_channel_marker(entry);
  // While a user move on this server has a chosen target, the rows show the user there until the
  // root view ends the move (the drag's hit test and the row slides count the rows so).
  std::optional<client::tree::MovePreview> preview;
  if (d.user_drag && d.user_drag->has_target && d.user_drag->server_id == entry.id) {
    preview = client::tree::MovePreview{d.user_drag->session, d.user_drag->target_channel};
  }
  const std::vector<TreeRow> rows = client::tree::build_channel_tree(entry, preview);
  std::vector<float> heights;
  heights.reserve(rows.size());
  for (const TreeRow& r : rows) heights.push_back(row_height(entry, r));
  keep_shown_rows(d, entry, rows, heights);
  const std::vector<unread::UnreadMark> marks = sidebar_unread_marks(entry, rows);
  const auto titles = std::make_shared<const ChannelTitles>(entry);
  const Instant now = window.now();

  auto list = div(ElementId::named(fmt::format("channel-tree:{}", entry.id)))
                  .aria_label("Channels")
                  .w_full()
                  .h_full()
                  .flex()
                  .flex_col()
                  .gap(px(kTreeGap))
                  .padding_top(rem(kTreeTopPadding))
                  .padding_right(rem(0.75))
                  .padding_bottom(rem(1))
                  .padding_left(rem(0.5))
                  .overflow_y_scroll()
                  .track_scroll(d.sidebar_list_state);
  // The rows begin below the list's top padding, the heading and the gap after it; a user drag
  // finds the channel under the pointer from there.
  // The list scrolls the row that takes the keyboard into view. Its first step rides on the
  // heading, so that the children keep the indices that unread jumps count.
  scrolling::RevealSteps reveal = scrolling::reveal_steps(d.sidebar_list_state);
  list.child(
      section_heading("channels-heading", "VOICE CHANNELS")
          .on_after_layout([cell = d.move_upkeep.tree_rows_top](const Bounds& b, Window& w, App&) {
            *cell = w.rem_size() * kTreeTopPadding + b.size.height + kTreeGap;
          })
          .child(std::move(reveal.first)));
  // Only the rows near what shows are built; the rest stand as one spacer per run.
  const std::optional<std::size_t> focused =
      focus_row(d, server_index, rows, selected_conversation);
  const RowWindow built = row_window(d, rows, std::move(heights), focused, window);
  // Where an unread jump asked to scroll: its child index among the built children.
  ScrollHandle::State& scroll = d.sidebar_list_state.state();
  std::optional<std::size_t> jump_target;
  const std::size_t jump = scroll.to_item.value_or(0);
  if (scroll.to_item && jump == 0) jump_target = 0;
  std::size_t children = 1;  // the heading
  SkippedRun skipped;
  const auto flush = [&] {
    if (skipped.rows == 0) return;
    list.child(skipped_rows(std::move(skipped), d.shell.sidebar_layout));
    skipped = {};
    ++children;
  };
  // Each built row sits in an entry that brings it into view when assistive technology asks
  // (a press on a row out of sight does), as an unread jump to the row would.
  const auto entry_of = [&](AnyElement row, std::string_view name, std::uint64_t number,
                            std::size_t index) {
    return div(ElementId(name, number))
        .flex_shrink_0()
        .on_accessible_action(AccessibleAction::ScrollIntoView,
                              [scroll = d.sidebar_list_state, index](Window& w, App&) {
                                scroll.state().to_item = index + 1;
                                w.refresh();
                              })
        .child(std::move(row));
  };
  // The channel a user or listener row belongs to: the nearest channel row above it.
  std::uint32_t current_channel = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TreeRow& r = rows[i];
    if (const auto* c = std::get_if<ChannelRow>(&r)) {
      if (c->conversation_index < entry.conversations.size()) {
        current_channel = entry.conversations[c->conversation_index].target.id;
      }
    }
    if (!built.includes(i)) {
      skipped.add(built.heights[i], mark_at(marks, i + 1));
      continue;
    }
    flush();
    if (jump == i + 1) jump_target = children;
    ++children;
    if (const auto* c = std::get_if<ChannelRow>(&r)) {
      if (c->conversation_index >= entry.conversations.size()) {
        list.child(div());
        continue;
      }
      list.child(entry_of(
          channel_row(d, server_index, *c, c->conversation_index == selected_conversation,
                      focused == i, own_channel, mark_at(marks, i + 1), titles, window, weak),
          "channel-entry", c->conversation_index, i));
    } else if (const auto* u = std::get_if<UserRow>(&r)) {
      const auto user = entry.users.find(u->session);
      list.child(user == entry.users.end()
                     ? AnyElement(div())
                     : AnyElement(entry_of(user_row(d, server_index, user->second, u->depth,
                                                    focused == i, window, weak),
                                           "user-entry", u->session, i)));
    } else if (const auto* l = std::get_if<ListenerRow>(&r)) {
      const auto user = entry.users.find(l->session);
      list.child(
          user == entry.users.end()
              ? AnyElement(div())
              : AnyElement(entry_of(listener_row(d, user->second, l->depth, current_channel, now),
                                    "listener-entry", l->session, i)));
    }
  }
  flush();
  // Past the tree the children follow one for one.
  if (jump > rows.size()) jump_target = children + (jump - rows.size() - 1);
  if (scroll.to_item) scroll.to_item = jump_target;
  const bool any_direct = std::ranges::any_of(entry.conversations, is_direct);
  if (any_direct) {
    list.child(div("direct-spacer").h(rem(0.75)).flex_shrink_0());
    list.child(section_heading("direct-heading", "DIRECT MESSAGES"));
    std::uint64_t position = rows.size() + 3;
    std::optional<std::int32_t> open;
    if (selected_conversation < entry.conversations.size()) {
      open = entry.conversations[selected_conversation].id;
    }
    for (AnyElement& row : direct_rows(d, server_index, open, window, weak)) {
      Div marked = div().flex_shrink_0().child(std::move(row));
      if (const auto* mark = mark_at(marks, position++)) {
        record_marked_row(marked, d.shell.sidebar_layout, mark->position);
      }
      list.child(std::move(marked));
    }
  }
  list.child(std::move(reveal.last));
  // In the capture phase: the list's own scrolling would take a line step at once.
  list.listen<ScrollWheelEvent>(
      [weak](const ScrollWheelEvent& e, Window& w, App& app) {
        if (!e.in_lines) return;
        const std::optional<float> delta = scrolling::wheel_delta(e, w.line_height());
        if (!delta) return;
        w.stop_propagation();
        (void)weak.update(app, [&](state::Desktop& s, Context<state::Desktop>& cx) {
          scrolling::clamp_scroll(s.sidebar_scroll_animation, s.sidebar_list_state, *delta, true,
                                  w.now());
          scrolling::schedule_scroll_frame(s, w, cx);
          cx.notify();
        });
      },
      std::nullopt, DispatchPhase::Capture);
  // A user dragged over the tree picks the channel under the pointer and moves there on release.
  list = tree_drop_target(std::move(list), weak);

  auto area = div("channel-list-area").relative().w_full().min_h(px(0));
  if (sheet) {
    // A column of a fixed height: the list then takes that height and scrolls its rows, as it
    // does in the window's sidebar, instead of growing to all its rows.
    area.h(px(window.viewport_size().height * 0.5f)).flex_shrink_0().flex().flex_col();
  } else {
    area.flex_grow(1).flex_shrink(1).flex_basis(px(0));
  }
  area.child(std::move(list));
  // The rows carrying a mark record where they were laid out; the divider's paint step reads
  // them in the same frame, and its badges show the last frame's summary.
  const std::shared_ptr<MarkedRowLayout>& laid = d.shell.sidebar_layout;
  laid->rows.clear();
  area.child(div("channel-scrollbar-strip")
                 .absolute()
                 .top(px(0))
                 .right(px(0))
                 .w(px(12))
                 .h_full()
                 .on_mouse_up(MouseButton::Left,
                              [weak](const MouseUpEvent&, Window&, App& app) {
                                (void)weak.update(app, [](state::Desktop& s, auto&) {
                                  s.scroll_areas.wheel_latch.reset();
                                });
                              })
                 .child(kit::scrollbar("channel-scrollbar", d.sidebar_list_state)
                            .colors({kSidebarBg.resolve(), kit::ScrollbarColors{}.thumb,
                                     kit::ScrollbarColors{}.thumb_hover})
                            .size_full()));
  area.child(unread_divider(unread::BadgeKind::Channels, unread_rows(marks, 0),
                            d.sidebar_list_state, UnreadRowBounds{0, laid, 0},
                            unread_divider_cell(window, unread::BadgeKind::Channels, entry.id),
                            weak));

  auto root =
      div("sidebar").flex().flex_col().w(px(width)).flex_shrink_0().min_h(px(0)).bg(kSidebarBg);
  if (!sheet) root.h_full();
  root.child(heading(entry, server_index, window, weak));
  root.child(std::move(area));
  if (std::optional<AnyElement> card = voice_card(routes, window, weak))
    root.child(std::move(*card));
  root.child(own_status_panel(d, server_index, routes, window, weak));
  return root;
}

}  // namespace marvek::desktop::view
