/*
 * Builds the element tree of one open conversation for a frame. The cached timeline list is
 * brought up to date first; from its item tops and the scroll position come the range of items to
 * build and the anchor item, while placeholders and spacer heights stand for the rest. The result
 * goes into the scroll area, which joins the controls column, the composer and the drop zone under
 * one root. The order matters, because keys, heights and range all index the same list. What has
 * to outlast a frame is kept in the window's element state, the Desktop and the shared timeline
 * state.
 */
#include "view/pane/conversation_pane.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/clock.hpp"
#include "scrolling/scroll_area.hpp"
#include "ui/div.hpp"
#include "ui/elements.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "ui/screen_scale.hpp"
#include "view/composer/composer.hpp"
#include "view/header/header.hpp"
#include "view/message/focused_links.hpp"
#include "view/message/render_cache.hpp"
#include "view/message/selectable_text.hpp"
#include "view/notices/stack.hpp"
#include "view/pane/timeline_entries.hpp"
#include "view/pane/timeline_list.hpp"
#include "view/root/layout.hpp"
#include "view/search/search_panel.hpp"
#include "view/steps/pane_steps.hpp"
#include "view/timeline/timeline_entry_element.hpp"
#include "view/timeline/timeline_scroll_area.hpp"

namespace marvek::desktop::view {
namespace {

using client::client::ConversationRecord;
using client::client::ConversationTarget;
using client::client::ServerEntry;

// Colours are written as 0xRRGGBBAA. The theme is read at each call, so a switch of theme shows
// with the next render.
ui::Hsla pick(std::uint32_t light, std::uint32_t dark) {
  return ui::rgba_u32(ui::light_theme() ? light : dark);
}

}  // namespace

// The first matching rule wins: a private conversation reads "Private conversation" even while the
// server is offline, and a text-only server reads "Text only" even when the user sits in the
// channel.
std::string conversation_state_label(const ServerEntry& server,
                                     const ConversationRecord& conversation, bool* in_channel) {
  const bool channel = conversation.target.kind == ConversationTarget::Kind::Channel;
  bool sits = false;
  // `own_session` is tested before it is dereferenced below. Without a connection, or with a
  // session missing from `users`, the user counts as not sitting in the channel.
  if (channel && server.connection == ServerEntry::Connection::Connected && server.own_session) {
    const auto user = server.users.find(*server.own_session);
    sits = user != server.users.end() && user->second.channel == conversation.target.id;
  }
  // Written ahead of the first return, so the caller gets the answer whichever label is chosen.
  if (in_channel != nullptr) *in_channel = sits;
  if (!channel) return "Private conversation";
  if (server.connection == ServerEntry::Connection::Connecting) return "Connecting…";
  if (server.connection != ServerEntry::Connection::Connected) return "Offline";
  if (std::find(server.capabilities.begin(), server.capabilities.end(), "e2ee/1") !=
      server.capabilities.end()) {
    return "Text only";
  }
  if (sits) return server.voice_status;
  return "Not joined";
}

ui::AnyElement conversation_pane(state::Desktop& d, std::size_t server_index,
                                 std::size_t conversation_index, const LayoutRecord& layout,
                                 ui::Window& window, ui::Context<state::Desktop>& cx) {
  // Both references point into containers held by `d`, so nothing called during the build may add
  // or remove servers or conversations.
  const ServerEntry& server = d.client.servers[server_index];
  const ConversationRecord& conversation = server.conversations[conversation_index];
  ConversationPaneState& pane = d.conversation_pane;
  // Holding a copy of the pointer keeps this timeline state alive for the items and the area built
  // from it, even if the pane is given another one.
  const std::shared_ptr<TimelineState> timeline = pane.timeline;

  bool in_channel = false;
  const std::string state = conversation_state_label(server, conversation, &in_channel);
  const bool channel = conversation.target.kind == ConversationTarget::Kind::Channel;

  // 1. The entry list, its keys and heights (kept between frames while the conversation is
  // unchanged), and the rows' laid-out bodies.
  const std::set<std::uint64_t>* expanded = nullptr;
  // `expanded` stays null when nothing is recorded for this conversation. That differs from an
  // empty set: timeline_entries then hands no set at all to the grouping of notices.
  if (const auto extras = d.server_extras.find(server.id); extras != d.server_extras.end()) {
    const auto runs = extras->second.expanded_runs.find(conversation.id);
    if (runs != extras->second.expanded_runs.end()) expanded = &runs->second;
  }
  // Kept with the window: a new timeline state (a conversation opened) makes it rebuild.
  TimelineList& cached = *window.element_state<std::shared_ptr<TimelineList>>(
      ui::ElementId::named("conversation-pane-list"),
      [] { return std::make_shared<TimelineList>(); });
  // Has to run before anything below reads the cached list, since the entries, keys, heights and
  // tops must describe the same conversation state.
  const bool rebuilt = update_timeline_list(cached, pane, timeline, conversation, expanded);
  const std::int64_t now_ms = clock::unix_ms(clock::wall_now());
  // A rebuilt list, a render cache of another size than last noted, or outdated labels each call
  // for a refresh of the message bodies; otherwise the frame reuses them.
  if (rebuilt || cached.render_entries != d.messages.render_cache.size() ||
      labels_outdated(d, now_ms)) {
    const std::vector<std::uint64_t> changed = refresh_message_cache(d, conversation, now_ms);
    // An edit that moves or replaces links ends the link focus in that message: its index or
    // element would now name another link than the one the user focused and sees announced.
    if (!changed.empty()) end_link_focus_in(d, changed, window);
    // Noted after the refresh, so that entries which the refresh itself adds or drops do not count
    // as a change in the next frame.
    cached.render_entries = d.messages.render_cache.size();
  }
  const std::shared_ptr<ListModel> list = cached.list;
  const std::vector<TimelineEntry>& entries = cached.entries;
  const std::vector<TimelineKey>& keys = list->keys;
  const std::vector<float>& heights = cached.heights;

  // 2. The range around the viewport, and the anchored item.
  const float viewport = window.viewport_size().height;
  // The scroll offset runs negative as the view moves down: an offset of -500 gives 500 less the
  // top padding, measured from the top of the first item.
  float current = -kListTopPadding - d.timeline_scroll.offset().y;
  // While reading, the range is built where the anchor will hold its message: a page added
  // above moves that message down, and the old offset then lies inside the new page, perhaps
  // past all that the range builds, so the anchor would find nothing to hold.
  const scrolling::TimelineAnchor& held = timeline->anchoring.anchor;
  if (!pane.follow_latest && held.kind == scrolling::kMessageRow) {
    const TimelineTarget row{TimelineTarget::Kind::ServerMessage, held.row_id, {}};
    // If the held message is not in the list, `current` keeps the value taken from the scroll
    // offset.
    if (const auto at = target_item(row, keys, entries, conversation)) {
      // The user's own scrolling since the anchor was measured moves the view, as at prepaint.
      float distance = held.distance;
      if (timeline->metrics.present) {
        const float scale = ui::device_scale(window);
        // Scrolling down by 30 px lowers the offset, and with it `distance`, by 30, which moves
        // `current` 30 px further down the list.
        distance += scrolling::round_to_device(d.timeline_scroll.offset().y, scale) -
                    scrolling::round_to_device(timeline->metrics.offset, scale);
      }
      // `distance` is how far the item's top lies below the top of the viewport: a top at 900 held
      // at 120 puts the viewport at 780.
      current = cached.tops[*at] - distance;
    }
  }
  const auto target = target_item(timeline->target, keys, entries, conversation);
  const float position =
      range_position_by_tops(cached.tops, target, pane.follow_latest, current, viewport);
  const VirtualRange range = virtual_range_by_tops(heights, cached.tops, position, viewport);
  // Uses `current` and not `position`: a pending target moves the range that is built, while the
  // anchor still follows where the view stands, unless an explicit anchor names another item.
  const std::size_t anchor = anchor_index_by_tops(keys, cached.tops, timeline->explicit_anchor,
                                                  pane.follow_latest, current);
  // Relies on `keys` not being empty; the header key, which comes first even in a conversation
  // without entries, provides for that.
  pane.top_entry = keys[anchor];
  ensure_height_cells(pane, conversation, entries, range.first, range.end);
  cached.built_first = range.first;
  cached.built_end = range.end;

  // 3. The items.
  const bool accessibility = window.inspecting();
  // Stays empty unless the window is being inspected, which spares ordinary frames the walk over
  // the server's users.
  NamesLookup names;
  if (accessibility) {
    for (const auto& [session, user] : server.users) names.emplace(user.name, &user);
    if (conversation.peer) names.emplace(conversation.peer->name, &*conversation.peer);
  }
  // Emptied before the items are built, so that nothing from the previous frame's range remains in
  // it.
  timeline->rendered.clear();
  TimelineItemContext items;
  items.entries = entries;
  items.keys = keys;
  items.desktop = &d;
  items.server = &server;
  items.conversation = &conversation;
  items.server_index = server_index;
  items.conversation_index = conversation_index;
  items.timeline_focused = d.timeline_focus.is_focused(window);
  items.anchor_index = anchor;
  items.accessibility = accessibility;
  // Points at a local of this function, as `window` and `desktop` point at its arguments, so an
  // element must not keep these pointers after the build.
  items.names = &names;
  items.timeline = timeline;
  items.entity = cx.weak_entity();
  items.now_ms = now_ms;
  items.window = &window;
  items.app = &cx.app();

  TimelineAreaContext area;
  // The placeholders for [0, first) and [end, size) join the built items without gap or overlap,
  // so the area receives the whole list in order.
  area.before = offscreen_timeline_placeholders(items, 0, range.first);
  for (std::size_t i = range.first; i < range.end; ++i) {
    area.built.push_back(timeline_entry_element(items, i));
  }
  area.after = offscreen_timeline_placeholders(items, range.end, keys.size());
  area.entity = cx.weak_entity();
  area.timeline = timeline;
  area.scroll = d.timeline_scroll;
  area.focus = d.timeline_focus;
  area.jump_focus = ui::kit::focus_state(window, ui::ElementId::named("jump-to-latest"));
  area.jump_focused = area.jump_focus.is_focused(window);
  area.server = &server;
  area.conversation = &conversation;
  area.channel = channel;
  area.follow_latest = pane.follow_latest;
  // The list model is kept between frames, so values that can change without a rebuild are written
  // to it on each one.
  list->current = anchor;
  list->viewport = viewport;
  list->server = server_index;
  list->conversation = conversation_index;
  area.list = list;
  area.space_above = range.space_above;
  area.space_below = range.space_below;
  // The loader is offered only when a position to load before is known and no request is running.
  // A failed request also withholds it, so that a failure does not repeat itself frame after
  // frame.
  area.history_loader =
      conversation.before_seq && !conversation.history_requesting && !pane.history_failed;
  area.min_height = window.line_height();

  // 4. The tree.
  ui::Div root = ui::div("conversation-pane-root")
                     .flex()
                     .flex_col()
                     .flex_grow(1)
                     .flex_shrink(1)
                     .flex_basis(ui::px(0))
                     .min_w(ui::px(0))
                     .h_full()
                     .bg(pick(0xFFFFFFFF, 0x1C212BFF));
  // Only files dragged in from outside tint the pane; a drag that carries anything else leaves its
  // background alone.
  if (window.has_active_drag() && window.active_drag<ui::ExternalPaths>() != nullptr) {
    root = std::move(root).bg(pick(0xE6E9EEFF, 0x232A36FF));
  }
  if (!layout.compact) {
    ConversationHeaderInput header;
    if (layout.sidebar_shown) header.sidebar_width = layout.sidebar_width;
    // What remains for the pane beside the rail and, if shown, the sidebar. The header gets its
    // wide content from 360 px upwards.
    const float content_width = window.viewport_size().width - kRailWidth -
                                (layout.sidebar_shown ? layout.sidebar_width : 0.0f);
    header.wide_content = content_width >= 360;
    header.conversation = &conversation;
    header.status_text = state;
    header.server_row = server_index;
    header.is_channel = channel;
    header.joined = in_channel;
    auto controls = ui::div()
                        .flex()
                        .flex_col()
                        .w_full()
                        .child(channel_header(d, header, window, cx))
                        .child(notification_stack(d, server_index, conversation, window, cx));
    // A focusable group: its tint shows that it holds the focus itself.
    const ui::FocusHandle focus =
        ui::kit::focus_state(window, ui::ElementId::named("conversation-context"));
    ui::Div column = scrolling::scroll_column("conversation-context", "Conversation controls",
                                              layout.top_limit, window, std::move(controls), &focus)
                         .flex_shrink_0()
                         .on_after_layout([cell = d.root_view.controls_height](
                                              const ui::Bounds& b, ui::Window& w, ui::App&) {
                           // Ends the cycle: the refresh leads to another layout and so to this
                           // callback again, which without the comparison would ask for frames
                           // without end.
                           if (*cell == b.size.height) return;
                           *cell = b.size.height;
                           w.refresh();  // the composer's line limit follows
                         });
    if (focus.is_focused(window)) column = std::move(column).bg(pick(0xE6E9EEFF, 0x232A36FF));
    root = std::move(root).child(std::move(column));
  }
  ui::Div middle = ui::div("conversation-middle")
                       .flex()
                       .flex_col()
                       .flex_grow(1)
                       .flex_shrink(1)
                       .min_h(ui::px(0))
                       .overflow_hidden();
  // An open search panel takes the place of the timeline area. The range, anchor and items above
  // are worked out all the same, so the cached list state stays current meanwhile.
  std::optional<ui::Div> search_panel = search::render_panel(d, window, cx);
  root = std::move(root)
             .child(search_panel ? std::move(*search_panel)
                                 : timeline_scroll_area(std::move(middle), std::move(area)))
             .child(selection_list_listeners(cx.weak_entity()))
             .child(composer(d, server_index, conversation_index, layout, window, cx));
  // The pane's pending drop lives as long as the pane is drawn; a drop inside attaches the
  // files to the open conversation once.
  PendingDropCell& drop =
      window.element_state<PendingDropCell>(ui::ElementId::named("conversation-pane-drop"),
                                            [] { return std::make_shared<PendingDrop>(); });
  return std::move(root).relative().child(pane_drop_zone(drop, cx.weak_entity()));
}

}  // namespace marvek::desktop::view
