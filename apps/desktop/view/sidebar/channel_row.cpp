/*
 * Builds a channel's row of the sidebar tree and moves through that tree by keys. A row is drawn
 * from this frame's indices, but its listeners capture a ServerRef and a conversation id and
 * resolve the server again when they run, since the list may have changed by then. Folding writes
 * the server's expansion map and moving writes the sidebar focus in the shell state; the next
 * frame draws both. Fold and key handlers rebuild the tree rather than keep its rows, so they act
 * on the tree as it stands at that moment.
 */
#include "view/sidebar/channel_row.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "client/chat/checks.hpp"
#include "moves/user_move.hpp"
#include "selection/selection.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "ui/kit/scroll/scroll_area.hpp"
#include "view/rows/badge.hpp"
#include "view/sidebar/sidebar_model.hpp"
#include "view/steps/tooltips.hpp"

namespace marvek::desktop::view {
namespace {

using namespace ui;
using client::client::ConversationRecord;
using client::client::ServerEntry;
using client::tree::ChannelRow;
using client::tree::TreeRow;
using client::tree::UserRow;

// The channel menu at `at`; the desktop's opener also asks for the permissions the rows read.
void open_channel_menu(state::Desktop& s, std::size_t server_index, const ServerRef& ref,
                       std::int64_t cid, Point at, Context<state::Desktop>& cx) {
  // The opener takes an unsigned channel id, so a negative conversation id goes the other way, as
  // a stored request. The flag set with that request also keeps the rows from attaching their
  // title tooltips.
  if (s.calls.open_target_menu && cid >= 0) {
    s.calls.open_target_menu(s, server_index, 3, static_cast<std::uint32_t>(cid), at, cx);
  } else {
    s.shell.target_menu = TargetMenuRequest{3, ref.key, cid, at};
    s.root_view.layers.menu_request = true;
  }
}

// Pairs of colours, one per theme. Code that needs a single colour, for an alpha or inside a hover
// callback, calls resolve() first.
const ThemedColor kStrong{rgb(27, 33, 48), rgb(232, 235, 242)};
const ThemedColor kRowText{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kSelected{rgb(211, 217, 226), rgb(44, 52, 67)};
const ThemedColor kHovered{rgb(230, 233, 238), rgb(35, 42, 54)};
const ThemedColor kBranch{rgb(93, 102, 120), rgb(148, 159, 178)};
const ThemedColor kChevronHover{rgb(201, 207, 217), rgb(53, 62, 78)};
const ThemedColor kGreen{rgb(19, 128, 79), rgb(60, 207, 142)};
const ThemedColor kDrop{rgb(59, 91, 219), rgb(91, 124, 250)};
const ThemedColor kPillBlue{rgb(47, 75, 194), rgb(111, 140, 255)};

// The expansion map is keyed by this target id, while rows and the sidebar focus are identified by
// the conversation's own id.
std::uint32_t channel_id_of(const ConversationRecord& c) { return c.target.id; }

// Flips the channel's entry in the expansion map of the server the listener saw.
void toggle_expansion(state::Desktop& d, const ServerRef& ref, std::int32_t conversation) {
  const std::optional<std::size_t> row = resolve_server(d.client, ref);
  if (!row) return;
  ServerEntry& entry = d.client.servers[*row];
  // The tree is rebuilt to learn whether the row counts as expanded now. Negating that, rather
  // than the map's entry, also works for a channel that has no entry yet.
  for (const TreeRow& r : client::tree::build_channel_tree(entry)) {
    const auto* c = std::get_if<ChannelRow>(&r);
    if (c == nullptr || c->conversation_index >= entry.conversations.size()) continue;
    const ConversationRecord& record = entry.conversations[c->conversation_index];
    if (record.id != conversation) continue;
    entry.expanded[channel_id_of(record)] = !c->expanded;
    return;
  }
}

}  // namespace

void record_marked_row(Div& row, const std::shared_ptr<MarkedRowLayout>& cell,
                       std::uint64_t position) {
  // The callback shares ownership of the cell because it runs at layout, after the row was built.
  // It appends and does not clear what the cell already holds.
  row.on_after_layout([cell, position](const Bounds& b, Window&, App&) {
    cell->rows.push_back({position, b.top(), b.top() + b.size.height});
  });
}

std::string hidden_users_label(std::uint32_t count) {
  return fmt::format("{} {} inside", count, count == 1 ? "person" : "people");
}
std::string hidden_users_tooltip(std::uint32_t count) {
  return tooltips::collapsed_members_text(count);
}

float channel_indent(std::uint32_t depth) {
  // The depth is capped before the multiplication, so a very large depth cannot wrap around: depth
  // 3 gives 3 * 14 + 4 = 46, and depth 12 gives 10 * 14 + 4 = 144.
  return static_cast<float>(std::min<std::uint32_t>(depth, 10) * 14 + 4);
}

ChannelTitles::ChannelTitles(const ServerEntry& entry) {
  for (const ConversationRecord& c : entry.conversations) {
    // A direct conversation's target is a user, whose number may equal a channel's, so it must not
    // lend its title to that channel.
    if (!is_direct(c)) by_id_.emplace_back(c.target.id, c.title);
  }
  // The first conversation of an id in the server's list names it.
  std::ranges::stable_sort(by_id_, {}, &std::pair<std::uint32_t, std::string>::first);
  // The stable sort keeps list order among equal ids and unique keeps the first of each run.
  // Entries (2, Games), (1, Lobby), (2, Old) become (1, Lobby), (2, Games), and Old is erased. An
  // unstable sort could let either title win.
  const auto [first, last] =
      std::ranges::unique(by_id_, {}, &std::pair<std::uint32_t, std::string>::first);
  by_id_.erase(first, last);
}

// Relies on the ascending order the constructor leaves. The pointer refers into this object, so it
// must not outlive it; null means that no channel conversation has the id.
const std::string* ChannelTitles::find(std::uint32_t channel) const {
  // The search stops at the first id not below the wanted one. Among 1, 2 and 5 a search for 3
  // lands on 5, hence the equality test.
  const auto it =
      std::ranges::lower_bound(by_id_, channel, {}, &std::pair<std::uint32_t, std::string>::first);
  return it != by_id_.end() && it->first == channel ? &it->second : nullptr;
}

std::string linked_channels_text(const ChannelTitles& titles,
                                 const std::set<std::uint32_t>& linked) {
  std::string names;
  // Unknown ids are skipped before the separator is added, so they leave no stray comma: {0, 2, 5,
  // 9} with 0 Root and 2 Games known gives "Linked with Root, Games". When none is known, the
  // prefix stands alone.
  for (const std::uint32_t id : linked) {  // ascending
    const std::string* title = titles.find(id);
    if (title == nullptr) continue;
    if (!names.empty()) names += ", ";
    names += *title;
  }
  return fmt::format("Linked with {}", names);
}

AnyElement channel_row(const state::Desktop& d, std::size_t server_index, const ChannelRow& row,
                       bool selected, bool focused, std::optional<std::uint32_t> own_channel,
                       const unread::UnreadMark* mark,
                       const std::shared_ptr<const ChannelTitles>& titles, Window& window,
                       const WeakEntity<state::Desktop>& weak) {
  // Neither index is checked here: the row must come from a tree built from this same server
  // entry, with its conversations unchanged since.
  const ServerEntry& entry = d.client.servers[server_index];
  const ConversationRecord& record = entry.conversations[row.conversation_index];
  const std::int32_t cid = record.id;
  // The cast through 32 bits keeps a negative id from being sign-extended: -5 becomes 4294967291
  // in the element ids.
  const auto key = static_cast<std::uint64_t>(static_cast<std::uint32_t>(cid));
  // A mark passed by the caller replaces both the count and the mention flag of the record, so the
  // two come from the same source.
  const std::uint64_t unread_count = mark ? mark->count : record.unread;
  const bool mentions = mark ? mark->mentions : record.has_unread;
  // Compared in 64 bits, because in 32 bits the channel 4294967291 and the conversation id -5
  // would look equal.
  const bool own = own_channel && static_cast<std::int64_t>(*own_channel) == cid;
  const bool emphasised = selected || own;

  bool possible_target = false;
  bool chosen_target = false;
  bool keyboard_move = false;
  // A drag concerns the rows of its own server; the same channel number on another server must not
  // light up.
  if (d.user_drag && d.user_drag->server_id == entry.id) {
    const moves::UserDrag& drag = *d.user_drag;
    if (!drag.dropped_at && cid >= 0) {
      // Exactly the channels the dragged session may be moved into: not the one it is in.
      possible_target =
          client::chat::can_move_user(entry, drag.session, static_cast<std::uint32_t>(cid));
    }
    // This does not ask whether the user was dropped already, so the chosen channel stays
    // highlighted after the drop while the possible ones lose their tint.
    chosen_target = drag.has_target && static_cast<std::int64_t>(drag.target_channel) == cid;
    keyboard_move = !drag.by_mouse && !drag.dropped_at;
  }

  // Taken by value now, because the listeners below outlive this call and the references to the
  // entry and record.
  const ServerRef ref = server_ref(entry);
  const Hsla drop = kDrop.resolve();
  auto el = div(ElementId("channel-row", key))
                .flex()
                .flex_row()
                .items_center()
                .h(px(32))
                .flex_shrink_0()
                .min_w(px(0))
                .overflow_hidden()
                .gap(px(6))
                .padding_right(rem(0.5))
                .rounded(px(6))
                .cursor_pointer()
                .role(Role::TreeItem)
                .aria_label(record.title)
                .text_color(emphasised ? kStrong : kRowText)
                .hover([](StyleRefiner& s) {
                  s.bg(kHovered.resolve());
                  s.text_color(kStrong.resolve());
                });
  // The slide is looked up under kind 0, a channel row, and this row's id at the window's current
  // time. At zero the row's positioning is left alone.
  const float slide =
      row_slide_offset(d.row_slides, 0, static_cast<std::uint32_t>(cid), 0, window.now());
  if (slide != 0) el.relative().top(px(slide));
  // A screen reader says whether the channel's sub-channels and users are folded away.
  if (row.has_children) el.aria_expanded(row.expanded);
  // The order sets the priority: a possible target's tint replaces the selection's background, and
  // the chosen target's stronger tint replaces both.
  if (selected) el.bg(kSelected);
  if (possible_target) el.bg(drop.with_alpha(28.0f / 255));
  if (chosen_target) {
    el.bg(drop.with_alpha(74.0f / 255)).text_color(kStrong).border(px(1)).border_color(kDrop);
  }
  if (!d.root_view.layers.menu_request) {
    el.tooltip(tooltips::text_tip(record.title));
  }
  if (mark != nullptr) record_marked_row(el, d.shell.sidebar_layout, mark->position);
  // A move by the keys brings its chosen channel into view; the focus stays on the moved user.
  if (keyboard_move) el = kit::reveal_when(std::move(el), chosen_target);
  // `focused` is the tree's remembered place, which it keeps while the keyboard is elsewhere. The
  // ring therefore also asks whether the handle has the focus now.
  if (focused)
    el = kit::reveal_on_focus(std::move(el).track_focus(d.sidebar_focus_handle),
                              d.sidebar_focus_handle);
  // The keyboard's place in the tree shows, beside the selection's background.
  if (focused && d.sidebar_focus_handle.is_focused(window)) el.shadow(kit::focus_ring_shadow());

  el.on_click([weak, ref, cid](const ClickEvent& e, Window& w, App& app) {
    (void)weak.update(app, [&](state::Desktop& s, Context<state::Desktop>& cx) {
      // The server may have gone or reconnected since the frame was drawn; the click then does
      // nothing instead of reaching another server by a stale index.
      const std::optional<std::size_t> at = resolve_server(s.client, ref);
      if (!at) return;
      // The move code sees the click first. When it returns true the click is used up, and the
      // conversation must not open as well.
      if (cid >= 0 && moves::click_channel(s, *at, static_cast<std::uint32_t>(cid), w.now(), cx)) {
        w.refresh();
        return;
      }
      state::open_conversation(s, *at, cid, cx);
      // Connecting takes no conversation argument and works on the selected one, so it has to
      // follow the opening above.
      if (e.click_count() == 2 && s.client.selected_server) state::connect_selected_conversation(s);
      w.refresh();
      cx.notify();
    });
  });
  // Shared by two listeners: layout writes the row's place, and the key handler reads it to put
  // the menu 24 px in from the left edge, at the row's bottom.
  auto bounds = std::make_shared<Bounds>();
  el.on_after_layout([bounds](const Bounds& b, Window&, App&) { *bounds = b; });
  el.on_key_down([weak, ref, cid, bounds](const KeyDownEvent& e, Window& w, App& app) {
    const Keystroke& k = e.keystroke;
    // The Menu key and Shift+F10 open the row's menu below its start, as user rows do.
    if (cid >= 0 && (k.key == "menu" || (k.key == "f10" && k.modifiers.shift))) {
      // Stopped before the server is resolved, so the key counts as used even when the server is
      // gone. With a negative id this branch is skipped, no later test matches, and the key passes
      // on.
      w.stop_propagation();
      (void)weak.update(app, [&](state::Desktop& s, Context<state::Desktop>& cx) {
        const std::optional<std::size_t> at = resolve_server(s.client, ref);
        if (!at) return;
        open_channel_menu(s, *at, ref, cid, {bounds->left() + 24, bounds->bottom()}, cx);
        cx.notify();
      });
      return;
    }
    const bool open = k.key == keys::kEnter || k.key == keys::kSpace;
    // Arrows, Home and End count only without modifiers, so Shift+Up is left to other handlers.
    // Enter and Space are taken with any modifiers.
    const bool arrow = (k.key == "left" || k.key == "right") && !k.modifiers.any();
    const bool step = (k.key == keys::kUp || k.key == keys::kDown || k.key == keys::kHome ||
                       k.key == keys::kEnd) &&
                      !k.modifiers.any();
    // Must come before the propagation stop, or the row would swallow keys it has no use for.
    if (!open && !arrow && !step) return;
    w.stop_propagation();
    (void)weak.update(app, [&](state::Desktop& s, Context<state::Desktop>& cx) {
      const std::optional<std::size_t> at = resolve_server(s.client, ref);
      if (!at) return;
      if (open) {
        state::open_conversation(s, *at, cid, cx);
      } else if (step) {
        (void)tree_step_navigation(s, *at, 0, cid, k.key, w);
      } else {
        tree_arrow_navigation(s, *at, 0, cid, k.key == "right", w);
      }
      cx.notify();
    });
  });
  el.on_mouse_down(
      MouseButton::Right, [weak, ref, cid](const MouseDownEvent& e, Window& w, App& app) {
        // Opens the menu without selecting the channel, so the open conversation stays as it was.
        w.stop_propagation();
        (void)weak.update(app, [&](state::Desktop& s, Context<state::Desktop>& cx) {
          const std::optional<std::size_t> at = resolve_server(s.client, ref);
          if (!at) return;
          open_channel_menu(s, *at, ref, cid, e.position, cx);
          cx.notify();
        });
      });

  // Branch with the chevron; a button only when the channel has sub-channels.
  auto box = div(ElementId("branch-box", key))
                 .w(px(18))
                 .h(px(18))
                 .rounded(px(4))
                 .flex()
                 .items_center()
                 .justify_center();
  // The 6 px right padding and the -6 px margin cancel out: the button reaches across the row's
  // gap while the speaker icon stays where it was.
  auto branch = div(ElementId("branch", key))
                    .h_full()
                    .flex()
                    .items_center()
                    .justify_center()
                    .flex_shrink_0()
                    .padding_left(px(channel_indent(row.depth)))
                    .padding_right(px(6))
                    .margin_right(px(-6))
                    .text_color(kBranch);
  if (row.has_children) {
    box.hover([](StyleRefiner& s) {
      s.bg(kChevronHover.resolve());
      s.text_color(kStrong.resolve());
    });
    box.child(icon(row.expanded ? "chevron-down" : "chevron-right").size(px(14)).tint(kBranch));
    const auto flip = [weak, ref, cid](Window& w, App& app) {
      // Without this the press would go on to the row, whose click opens the channel, when the
      // chevron should only fold it.
      w.stop_propagation();
      (void)weak.update(app, [&](state::Desktop& s, Context<state::Desktop>& cx) {
        toggle_expansion(s, ref, cid);
        cx.notify();
      });
    };
    branch.role(Role::Button)
        .aria_label(fmt::format("Toggle {}", record.title))
        .cursor_pointer()
        .on_activate([flip](const ActivateEvent&, Window& w, App& app) { flip(w, app); });
  }
  branch.child(std::move(box));
  el.child(std::move(branch));

  el.child(icon("volume").size(px(16)).tint(own ? kGreen : kBranch));
  auto name = div(ElementId("channel-name", key))
                  .flex_grow(1)
                  .flex_basis(px(0))
                  .min_w(px(0))
                  .whitespace_nowrap()
                  .overflow_hidden()
                  .text_ellipsis()
                  .child(record.title);
  // Bold marks unread messages or the own channel. The strong text colour is set here for unread
  // rows alone, since an own or selected row already has it.
  if (unread_count > 0 || own) name.font_weight(600);
  if (unread_count > 0) name.text_color(kStrong);
  el.child(std::move(name));
  if (std::optional<AnyElement> badge =
          unread::badge_element(static_cast<std::uint64_t>(cid), unread_count, mentions)) {
    el.child(std::move(*badge));
  }
  // Every row is built on every frame, and a server may link each channel with thousands of
  // others: the links are read and their names joined only when the tooltip shows.
  if (!record.linked_channels.empty()) {
    el.child(div(ElementId("channel-links", key))
                 .flex_shrink_0()
                 .tooltip([weak, ref, cid, titles](Window& w, App& app) {
                   // The text that remains when the desktop, the server, the conversation or the
                   // titles are no longer there. Otherwise the links are read as they are now, and
                   // named by the titles captured with the frame.
                   std::string text = "Linked with ";
                   const auto desktop = weak.upgrade();
                   const state::Desktop* s = desktop ? &desktop->read(app) : nullptr;
                   const auto at = s ? resolve_server(s->client, ref) : std::nullopt;
                   const ConversationRecord* conv =
                       at && titles ? s->client.servers[*at].find_conversation(cid) : nullptr;
                   if (conv != nullptr) text = linked_channels_text(*titles, conv->linked_channels);
                   return tooltips::text_tooltip(std::move(text), w, app);
                 })
                 .child(icon("link").size(px(14)).tint(kBranch)));
  }
  if (row.hidden_users > 0) {
    // Green when somebody hidden is talking, blue otherwise. It is resolved once because the text,
    // fill and border use the same colour at three opacities.
    const Hsla color = (row.hidden_talking ? kGreen : kPillBlue).resolve();
    el.child(
        div(ElementId("member-count", key))
            .flex()
            .flex_row()
            .items_center()
            .flex_shrink_0()
            .gap(px(3))
            .padding_top(px(1))
            .padding_bottom(px(1))
            .padding_left(px(5))
            .padding_right(px(7))
            .rounded(px(9999))
            .text_size(rem(0.75))
            .font_weight(600)
            .text_color(color)
            .bg(color.with_alpha(42.0f / 255))
            .border(px(1))
            .border_color(color.with_alpha(0.4f))
            .aria_label(hidden_users_label(row.hidden_users))
            .tooltip([count = row.hidden_users](Window& w, App& app) -> AnyElement {
              return tooltips::collapsed_members_tooltip(count, w, app);
            })
            .child(icon("user").size(px(12)).tint(ThemedColor{color, color}))
            .child(
                div(ElementId("member-count-text", key)).child(std::to_string(row.hidden_users))));
  }
  return el;
}

namespace {

// Tree rows carry an index into the conversations, so an index past the end yields null and
// callers treat the row as having no record.
const ConversationRecord* conversation_of(const ServerEntry& entry, const ChannelRow& c) {
  return c.conversation_index < entry.conversations.size()
             ? &entry.conversations[c.conversation_index]
             : nullptr;
}

// The index among `rows` of the row of kind 0 (channel, by conversation id) or 1 (user, by
// session); past the end when none.
std::size_t tree_row_index(const ServerEntry& entry, const std::vector<TreeRow>& rows,
                           std::uint8_t kind, std::int64_t id) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A kind other than 0 is looked up as a user's session. The kind must match because a session
    // and a conversation may have the same number.
    if (kind == 0) {
      const auto* c = std::get_if<ChannelRow>(&rows[i]);
      const ConversationRecord* record = c ? conversation_of(entry, *c) : nullptr;
      if (record != nullptr && record->id == id) return i;
    } else if (const auto* u = std::get_if<UserRow>(&rows[i]); u && u->session == id) {
      return i;
    }
  }
  return rows.size();
}

// Gives the sidebar focus and the keyboard to a channel or user row; false for another row.
bool focus_tree_row(state::Desktop& d, std::size_t server_index, const TreeRow& target,
                    Window& window) {
  // The caller has checked the server index. The focus is written only for a channel with a record
  // or for a user, so a false return leaves everything unchanged and the caller can try the next
  // row.
  const ServerEntry& entry = d.client.servers[server_index];
  if (const auto* c = std::get_if<ChannelRow>(&target)) {
    const ConversationRecord* record = conversation_of(entry, *c);
    if (record == nullptr) return false;
    d.shell.sidebar_focus = SidebarFocus{server_index, 0, record->id};
  } else if (const auto* u = std::get_if<UserRow>(&target)) {
    d.shell.sidebar_focus = SidebarFocus{server_index, 1, u->session};
  } else {
    return false;
  }
  // The sidebar has one handle for the whole tree. The position stored above decides which row
  // carries it in the next frame, hence the refresh.
  d.sidebar_focus_handle.focus(window);
  window.refresh();
  return true;
}

}  // namespace

void tree_arrow_navigation(state::Desktop& d, std::size_t server_index, std::uint8_t kind,
                           std::int64_t id, bool right, Window& window) {
  // The server list may be shorter than when the caller took its index; the tree must not be built
  // from a missing entry.
  if (server_index >= d.client.servers.size()) return;
  ServerEntry& entry = d.client.servers[server_index];
  const std::vector<TreeRow> rows = client::tree::build_channel_tree(entry);
  const auto depth_of = [](const TreeRow& r) {
    return std::visit([](const auto& x) { return x.depth; }, r);
  };
  const std::size_t at = tree_row_index(entry, rows, kind, id);
  if (at == rows.size()) return;

  const auto* channel = std::get_if<ChannelRow>(&rows[at]);
  // Handles Right on a folded channel and Left on an unfolded one: the fold changes and the focus
  // stays. Right on an unfolded channel and Left on a folded one continue below as moves.
  if (channel && channel->has_children && channel->expanded != right) {
    if (const ConversationRecord* record = conversation_of(entry, *channel)) {
      entry.expanded[channel_id_of(*record)] = right;
      window.refresh();
    }
    return;
  }
  if (right) {
    // Users and channels without children have nothing to the right.
    if (!channel || !channel->has_children) return;
    for (std::size_t i = at + 1; i < rows.size(); ++i) {
      // Rows are in drawing order, so a deeper row directly after the channel lies inside it, and
      // the first row at its depth or above ends the search. Listener rows are skipped because
      // they cannot take the focus.
      if (depth_of(rows[i]) <= channel->depth) return;
      if (std::holds_alternative<client::tree::ListenerRow>(rows[i])) continue;
      (void)focus_tree_row(d, server_index, rows[i], window);
      return;
    }
    return;
  }
  const std::uint32_t depth = depth_of(rows[at]);
  // The nearest earlier channel with a smaller depth is the parent. With depths 0, 1, 2, 1, Left
  // on the last row passes the 2 and the 1 and stops at the 0. The decrement inside the condition
  // starts one row above and ends after index 0 without wrapping. A top row finds no parent and
  // keeps the focus.
  for (std::size_t i = at; i-- > 0;) {
    const auto* c = std::get_if<ChannelRow>(&rows[i]);
    if (c != nullptr && c->depth < depth) {
      (void)focus_tree_row(d, server_index, rows[i], window);
      return;
    }
  }
}

bool tree_step_navigation(state::Desktop& d, std::size_t server_index, std::uint8_t kind,
                          std::int64_t id, std::string_view key, Window& window) {
  const bool up = key == keys::kUp;
  const bool down = key == keys::kDown;
  const bool home = key == keys::kHome;
  const bool end = key == keys::kEnd;
  if (!up && !down && !home && !end) return false;
  if (server_index >= d.client.servers.size()) return false;
  const std::vector<TreeRow> rows =
      client::tree::build_channel_tree(d.client.servers[server_index]);
  const std::size_t at = tree_row_index(d.client.servers[server_index], rows, kind, id);
  // The row may have been folded away or removed; there is then no place to step from.
  if (at == rows.size()) return false;
  // The first row's reveal would stop at its own top, leaving the heading above scrolled away.
  if (home) d.sidebar_list_state.set_offset({d.sidebar_list_state.offset().x, 0});
  // Listener rows take no focus: the steps pass over them.
  if (up || end) {
    // End scans back from the last row and Up from the row above the current one. If End comes to
    // the current row, nothing below it can take the focus, so it stays put.
    for (std::size_t i = end ? rows.size() : at; i-- > 0;) {
      if (i == at || focus_tree_row(d, server_index, rows[i], window)) return true;
    }
  } else {
    // Home scans from index 0 and Down from the row after the current one; reaching the current
    // row means Home is already at the first row that takes the focus.
    for (std::size_t i = home ? 0 : at + 1; i < rows.size(); ++i) {
      if (i == at || focus_tree_row(d, server_index, rows[i], window)) return true;
    }
  }
  // No row lies that way, as with Down on the last one. The key still counts as handled and the
  // focus stays.
  return true;
}

}  // namespace marvek::desktop::view
