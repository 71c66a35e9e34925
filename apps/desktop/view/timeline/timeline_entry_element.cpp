/*
 * Builds the element of each timeline item: item 0 is the history header, and item i above 0
 * stands for entries[i - 1]. timeline_entry_element picks the builder by entry kind, adds the row
 * wrapper when a focus ring or accessibility node is needed, and puts a measuring element
 * outermost. That element writes the laid-out height into a cell which the pane's maps or the
 * timeline also hold, and item_height reads it back by key. ensure_height_cells has to run before
 * an item is built, or its height lands in the default cell that all unmeasured items share.
 */
#include "view/timeline/timeline_entry_element.hpp"

#include <fmt/format.h>

#include <utility>

#include "client/conversation/conversation.hpp"
#include "state/server_renders.hpp"
#include "timeline/timeline_helpers.hpp"
#include "ui/app.hpp"
#include "ui/div.hpp"
#include "ui/elements.hpp"
#include "ui/window.hpp"
#include "view/elements/linked_document.hpp"
#include "view/elements/rich_content.hpp"
#include "view/message/focused_links.hpp"
#include "view/message/row.hpp"

namespace marvek::desktop::view {
namespace {

using client::client::ConversationRecord;

// Light / dark pairs of the list.
ui::Hsla pick(std::uint32_t light, std::uint32_t dark) {
  // The theme is read on each call, so elements built after a theme change take the new colours
  // with nothing to reset.
  return ui::rgba_u32(ui::light_theme() ? light : dark);
}
ui::Hsla muted() { return pick(0x5D6678FF, 0x949FB2FF); }
ui::Hsla standalone_colour() { return pick(0x8F5B00FF, 0xF0B232FF); }
ui::Hsla welcome_icon_colour() { return pick(0x475066FF, 0x9AA4B7FF); }
ui::Hsla welcome_circle() { return pick(0xE9ECF0FF, 0x262C38FF); }
ui::Hsla accent() { return pick(0x3B5BDBFF, 0x5B7CFAFF); }
ui::Hsla text_box() { return pick(0xF2F3F6FF, 0x161A22FF); }
ui::Hsla run_hover() { return pick(0xE6E9EEFF, 0x232A36FF); }
ui::Hsla divider_line() { return pick(0xE1E4EAFF, 0x262D3AFF); }
// The accent's two colours with 0x30 instead of 0xFF in the last byte, about 19% opaque, so that
// the row under it stays readable.
ui::Hsla highlight() { return pick(0x3B5BDB30, 0x5B7CFA30); }

// A pass-through around one child: it returns the child's layout id as its own, so it adds no box
// to the layout. It appends a record to the timeline's rendered list at layout and fills in the
// bounds at prepaint, once positions are known.
class MeasuringElement final : public ui::Element {
 public:
  MeasuringElement(std::shared_ptr<TimelineState> timeline, const TimelineKey& key,
                   std::optional<std::uint64_t> server_id, HeightCell cell, ui::Element* child)
      : timeline_(std::move(timeline)),
        key_(key),
        server_id_(server_id),
        cell_(std::move(cell)),
        child_(child) {}
  ui::LayoutId request_layout(ui::Window& window, ui::App& app) override {
    layout_id = child_->request_layout(window, app);
    // Taken before the push, so it names the record added next: with three items already recorded,
    // index_ is 3 and this item becomes the fourth.
    index_ = timeline_->rendered.size();
    timeline_->rendered.push_back({server_id_, key_, layout_id, {}});
    return layout_id;
  }
  void prepaint(ui::Window& window, ui::App& app) override {
    const ui::Bounds bounds = window.layout_bounds(layout_id);
    // The list is shared state; if it was shortened since layout, the write is skipped rather than
    // made out of range.
    if (index_ < timeline_->rendered.size()) timeline_->rendered[index_].bounds = bounds;
    // The cell is shared with its holder in the pane or timeline, so this assignment is what makes
    // the new height visible to item_height.
    if (*cell_ != bounds.size.height) *cell_ = bounds.size.height;
    child_->prepaint(window, app);
  }
  void paint(ui::Window& window, ui::App& app) override { child_->paint(window, app); }
  ui::Element* first_child() const override { return child_; }

 private:
  std::shared_ptr<TimelineState> timeline_;
  TimelineKey key_;
  std::optional<std::uint64_t> server_id_;
  HeightCell cell_;
  // Neither owned nor freed here: the child has to stay alive until paint has run.
  ui::Element* child_;
  std::size_t index_ = 0;
};

// Grows from a zero basis, so the two lines around a label split the free width equally; the 12 px
// minimum keeps them visible beside a long label.
ui::AnyElement divider() {
  return ui::div()
      .flex_grow(1)
      .flex_shrink(1)
      .flex_basis(ui::px(0))
      .min_w(ui::px(12))
      .h(ui::px(1))
      .bg(divider_line());
}

// The ids are fixed, which works because history_header adds this line at most once on any path
// through it.
ui::AnyElement loading_line() {
  return ui::div("history-loading")
      .role(ui::Role::Status)
      .padding_y(ui::rem(0.5f))
      .flex()
      .flex_row()
      .justify_center()
      .text_size(ui::rem(0.875f))
      .text_color(muted())
      .child(ui::div("history-loading-label").child(ui::text("Loading older messages…")));
}

// Chooses between three forms in order: an empty box, the space for older history, or the welcome
// block. header_label tests the same predicates for the spoken text, so a change to the cases here
// has to be made there too.
ui::AnyElement history_header(const TimelineItemContext& c) {
  const ConversationRecord& conv = *c.conversation;
  const bool pending = history_pending(conv);
  const bool latest = at_latest_end(conv);
  // A request is running while the loaded rows stop short of the newest ones. The item still
  // exists, because item numbers count on a header at 0, but it shows nothing.
  if (pending && !latest) return ui::div();
  if (older_history(conv)) {
    // The height is 40 px with or without the loading line, so a request that starts or ends at
    // the latest end does not by itself move the entries below.
    ui::Div column = ui::div().h(ui::px(40)).flex().flex_col().justify_center();
    if (pending) column = std::move(column).child(loading_line());
    return column;
  }
  const bool channel = conv.target.kind == client::client::ConversationTarget::Kind::Channel;
  // Without a server record the history counts as local, which decides both the source line and
  // the wording of the start marker.
  const bool server = c.server != nullptr && server_history_source(*c.server, conv);
  ui::Div block =
      ui::div()
          .min_w(ui::px(0))
          .flex()
          .flex_col()
          .gap(ui::rem(0.5f))
          .padding_bottom(ui::rem(1))
          .child(ui::div()
                     .w(ui::px(56))
                     .h(ui::px(56))
                     .rounded(ui::px(9999))
                     .bg(welcome_circle())
                     .flex()
                     .items_center()
                     .justify_center()
                     .child(ui::icon(channel ? "hash" : "message")
                                .size(ui::px(30))
                                .tint(welcome_icon_colour())))
          .child(ui::div("timeline-heading")
                     .text_size(ui::rem(1.5f))
                     .font_weight(700)
                     .min_w(ui::px(0))
                     .break_words()  // a title can be one long word
                     .child(ui::text(fmt::format(
                         "Welcome to {}", client::conversation::title_in_sentence(conv.title)))))
          .child(ui::div("history-source")
                     .text_size(ui::rem(0.875f))
                     .text_color(welcome_icon_colour())
                     .child(ui::text(server ? "Server history"
                                            : "Local history · messages seen on this device")));
  // The server's texts, once rendered and while they are still its current ones.
  if (c.server != nullptr && c.desktop != nullptr && c.app != nullptr && channel) {
    // Gives both server texts the same box. The caller passes the outer div, so the description
    // can bring an id and the welcome text a left border. Captures by reference are fine here, as
    // the lambda is called only within this block.
    const auto box = [&](ui::Div div, ui::ElementId body, const state::RenderedText& text,
                         document_links::LinkElement element) {
      div = std::move(div)
                .margin_top(ui::rem(0.5f))
                .padding(ui::rem(0.75f))
                .rounded(ui::px(8))
                .bg(text_box())
                .flex()
                .flex_col()
                .gap(ui::rem(0.5f))
                .text_size(ui::rem(0.875f))
                .child(linked_document(body, *c.desktop, c.entity, text.document, *c.server,
                                       element, *c.app));
      return div;
    };
    if (const auto* description = state::shown_description(*c.desktop, *c.server, conv)) {
      block = std::move(block).child(
          box(ui::div("channel-description"), ui::ElementId("channel-description-text"), *description,
              {document_links::kChannelLink, conv.target.id}));
    }
    // The server's welcome text goes with channel 0 alone; a channel with another id shows at most
    // its description.
    if (conv.target.id == 0) {
      if (const auto* welcome = state::shown_welcome(*c.desktop, *c.server)) {
        block = std::move(block).child(box(ui::div().border_left(ui::px(4)).border_color(accent()),
                                           ui::ElementId("welcome-text-body"), *welcome,
                                           {document_links::kServerLink, 0}));
      }
    }
  }
  // Reached while pending only at the latest end and when older_history was false, that is with
  // before_seq unset or the start already reached.
  if (pending) block = std::move(block).child(loading_line());
  // Excludes the loading line above, so the header never claims to show the beginning while a
  // request is still running.
  if (conv.history_start_reached && !pending) {
    block = std::move(block).child(
        ui::div("history-start")
            .role(ui::Role::Status)
            .margin_top(ui::rem(0.75f))
            .flex()
            .flex_row()
            .items_center()
            .gap(ui::rem(0.75f))
            .text_size(ui::rem(0.75f))
            .text_color(muted())
            .child(divider())
            .child(ui::div("history-start-label")
                       .min_w(ui::px(0))
                       .child(ui::text(server ? "Beginning of server history"
                                              : "Beginning of local history")))
            .child(divider()));
  }
  return block;
}

// Lays text and time side by side and lets the time wrap below when the row is narrow. The text
// asks for 120 px and the gap for 0.75 rem: with a 16 px rem and a time 100 px wide, a row under
// 232 px puts the time on a second line, where it is held to the row's width.
ui::Div text_area(ui::ElementId text_id, std::string text, ui::ElementId time_id,
                  std::string time) {
  return ui::div()
      .flex_grow(1)
      .flex_shrink(1)
      .flex_basis(ui::px(0))
      .min_w(ui::px(0))
      .min_h(ui::px(0))
      .flex()
      .flex_row()
      .flex_wrap()
      .items_center()
      .gap_x(ui::rem(0.75f))
      .gap_y(ui::px(2))
      // A name can be one long word: it breaks rather than run under the time.
      .child(ui::div(text_id)
                 .flex_grow(1)
                 .flex_basis(ui::px(120))
                 .min_w(ui::px(0))
                 .break_words()
                 .child(ui::text(std::move(text))))
      .child(ui::div(time_id)
                 .min_w(ui::px(0))
                 .max_w(ui::percent(100))
                 .text_size(ui::rem(0.75f))
                 .child(ui::text(std::move(time))));
}

// Here p is an index into the conversation's notices, not an item number; it also tells apart the
// ids of the row, its text and its time.
ui::AnyElement single_activity(const TimelineItemContext& c, std::size_t p) {
  const auto& a = c.conversation->notices[p];
  const ui::Hsla colour = a.system ? standalone_colour() : muted();
  return ui::div(ui::ElementId("activity", p))
      .role(ui::Role::Status)
      .flex()
      .flex_row()
      .items_center()
      .gap(ui::rem(0.75f))
      .padding_y(ui::rem(0.25f))
      .padding_x(ui::rem(0.5f))
      .text_size(ui::rem(0.875f))
      .text_color(colour)
      .child(ui::div()
                 .w(ui::px(40))
                 .flex()
                 .justify_center()
                 .child(ui::icon(a.system ? "alert" : "info").size(ui::px(14)).tint(colour)))
      .child(text_area(ui::ElementId("activity-text", p), a.text, ui::ElementId("activity-time", p),
                       format_timestamp_label(a.time_ms, c.now_ms)));
}

// Draws the header of a run of notices, which toggles between collapsed and expanded by click,
// Enter or Space. The 40 px icon column, gap and padding match single_activity, so the texts of
// both line up.
ui::AnyElement activity_run(const TimelineItemContext& c, const TimelineEntry& e) {
  const std::size_t s = e.first;
  const bool expanded = e.flag != 0;
  // Both ends belong to the run: first 4 and last 6 make 3 updates.
  const std::size_t count = e.last - e.first + 1;
  auto [summary, range] = activity_run_summary(*c.conversation, s, e.last, expanded, c.now_ms);
  // Built before summary is moved into the text below. For notices a, b and c the label is "a, b
  // and 1 more; show all 3" when collapsed and "3 updates, expanded; collapse" when expanded.
  const std::string label = expanded ? fmt::format("{} updates, expanded; collapse", count)
                                     : fmt::format("{}; show all {}", summary, count);
  const std::size_t server = c.server_index;
  const std::size_t conversation = c.conversation_index;
  // The run is named by the time of its first notice instead of its index, so notices inserted or
  // removed before it do not change the key.
  const auto run_key = static_cast<std::uint64_t>(c.conversation->notices[s].time_ms);
  const ui::WeakEntity<state::Desktop> entity = c.entity;
  // The handlers can run after this function has returned, so everything is captured by value and
  // nothing refers to the item context. The Desktop is held weakly: if it is gone by then, the
  // toggle does nothing.
  const auto toggle = [entity, server, conversation, run_key](ui::App& app) {
    (void)entity.update(app, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      timeline::toggle_activity_run(d, server, conversation, run_key);
      cx.notify();
    });
  };
  // The label is a local string, so aria_label gets a copy in the arena, which outlives this call.
  return ui::div(ui::ElementId("activity-run", s))
      .role(ui::Role::Button)
      .aria_label(ui::current_arena().copy(label))
      .cursor_pointer()
      .flex()
      .flex_row()
      .items_center()
      .gap(ui::rem(0.75f))
      .padding_y(ui::rem(0.25f))
      .padding_x(ui::rem(0.5f))
      .rounded(ui::px(6))
      .text_size(ui::rem(0.875f))
      .text_color(muted())
      .hover([](ui::StyleRefiner& look) { look.bg(run_hover()); })
      .on_click([toggle](const ui::ClickEvent&, ui::Window&, ui::App& app) { toggle(app); })
      .on_key_down([toggle](const ui::KeyDownEvent& event, ui::Window& window, ui::App& app) {
        const std::string& key = event.keystroke.key;
        // Other keys return without stopping propagation, so handlers further out still receive
        // them.
        if (key != ui::keys::kEnter && key != ui::keys::kSpace) return;
        toggle(app);
        // Keeps outer key handlers from acting a second time on the press that toggled the run.
        window.stop_propagation();
      })
      .child(ui::div()
                 .w(ui::px(40))
                 .flex()
                 .justify_center()
                 .child(ui::icon(expanded ? "chevron-down" : "chevron-right")
                            .size(ui::px(14))
                            .tint(muted())))
      .child(text_area(ui::ElementId("activity-run-text", s), std::move(summary),
                       ui::ElementId("activity-run-time", s), std::move(range)));
}

}  // namespace

// The result points into the conversation's peer or the server's user map, so it holds only as
// long as those are not changed. It is null when no record fits, and callers have to allow for
// that.
const client::client::UserRecord* message_author(const client::client::ServerEntry& server,
                                                 const ConversationRecord& conversation,
                                                 const client::timeline::MessageRow& row) {
  // With one person every row not our own is theirs, under whatever name they wrote it: someone
  // who took that name since is not its author.
  const bool with_one_person =
      conversation.target.kind == client::client::ConversationTarget::Kind::User;
  // Outside a conversation with one person the peer is matched by name only. In one, the name is
  // ignored for rows not our own: a row written as "a" still gives the peer after the peer has
  // become "b".
  if (conversation.peer && ((with_one_person && !row.own) || conversation.peer->name == row.author))
    return &*conversation.peer;
  // The map is keyed by session, so a name needs a linear search, and the first match in map order
  // wins.
  for (const auto& [session, user] : server.users) {
    if (user.name == row.author) return &user;
  }
  return nullptr;
}

namespace {

ui::AnyElement message_item(const TimelineItemContext& c, const TimelineEntry& e) {
  const auto& row = c.conversation->rows[e.first];
  const bool continuation = e.flag != 0;
  ui::AnyElement element;
  if (c.window != nullptr && c.app != nullptr) {
    element = message_row(*c.desktop, *c.server, *c.conversation, e.first,
                          message_author(*c.server, *c.conversation, row), continuation, *c.window,
                          *c.app, c.entity);
  } else {
    element = message_row_standin(row, continuation);
  }
  const state::Desktop& d = *c.desktop;
  // A message id is compared together with the selected server and conversation, so an equal id
  // elsewhere does not light up. Rows without a message_id are never highlighted.
  if (d.search_highlight && row.message_id &&
      static_cast<std::uint64_t>(*row.message_id) == d.search_highlight->message &&
      d.client.selected_server && *d.client.selected_server == c.server->id &&
      d.client.selected_conversation == c.conversation->id) {
    return ui::div().rounded(ui::px(8)).bg(highlight()).child(std::move(element));
  }
  return element;
}

}  // namespace

// Without a Desktop the nicknames and messages stay null; labels then use plain names and take the
// text from the row's own parts. The result borrows from this context and must not outlive what it
// points to.
LabelContext TimelineItemContext::labels() const {
  return {entries,
          server,
          conversation,
          names,
          desktop != nullptr ? &desktop->settings.nicknames : nullptr,
          now_ms,
          desktop != nullptr ? &desktop->messages : nullptr};
}

// The id comes from the key and not from the item number, so an entry keeps its id when older
// messages are added above it and its number grows.
ui::ElementId timeline_entry_row_id(const TimelineKey& key) {
  switch (key.kind) {
    case kMessageKey:
      return timeline_entry_id(TimelineEntryKind::Message, key.value);
    case kActivityKey:
      return timeline_entry_id(TimelineEntryKind::Activity, key.value);
    case kRunKey:
      return timeline_entry_id(TimelineEntryKind::Run, key.value);
    // The header, and any kind without a case above, gets the one Intro id; a list has a single
    // header.
    default:
      break;
  }
  return timeline_entry_id(TimelineEntryKind::Intro, 0);
}

// Needs pane.timeline to be set. Scrolling is not done here: the key is stored as the target, and
// only the focus action also moves the explicit anchor and the keyboard focus.
void apply_entry_action(state::Desktop& d, const TimelineKey& key, ui::AccessibleAction action,
                        ui::Window& window) {
  ConversationPaneState& pane = d.conversation_pane;
  pane.timeline->target = {TimelineTarget::Kind::Key, 0, key};
  if (action == ui::AccessibleAction::Focus) {
    pane.timeline->explicit_anchor = key;
    window.focus(d.timeline_focus);
  }
  // The pane's and the model's follow flags are one.
  pane.follow_latest = false;
  d.client.follow_newest = false;
}

bool make_entry_current(state::Desktop& d, const TimelineKey& key, ui::Window& window) {
  TimelineState* timeline = d.conversation_pane.timeline.get();
  // Leaves before the link state is touched, so a second press on the entry that is already
  // current keeps its link cursor and link focus.
  if (timeline == nullptr || timeline->explicit_anchor == key) return false;
  timeline->explicit_anchor = key;
  // The cursor belongs to the entry that was current until now, so it is dropped together with the
  // link focus when another entry takes over.
  d.conversation_pane.link_cursor.reset();
  clear_link_focus(d, window);
  return true;
}

namespace {

// The entry's scroll-into-view and focus actions, in that order, through the Desktop.
ui::Div with_entry_actions(ui::Div wrapper, const TimelineItemContext& c, std::size_t item) {
  for (const ui::AccessibleAction action :
       {ui::AccessibleAction::ScrollIntoView, ui::AccessibleAction::Focus}) {
    // The closure keeps its own copies of the weak entity, key and action: c.keys is a span over
    // storage that the closure does not keep alive.
    wrapper = std::move(wrapper).on_accessible_action(
        action, [weak = c.entity, key = c.keys[item], action](ui::Window& w, ui::App& app) {
          // A Desktop that is gone takes no action.
          (void)weak.update(app, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
            apply_entry_action(d, key, action, w);
            cx.notify();
          });
        });
  }
  return wrapper;
}

}  // namespace

ui::Div timeline_entry_row(const TimelineItemContext& c, std::size_t item) {
  // A press makes the entry the list's current one, where the keys act next, as the focus
  // action does but without scrolling; it goes on to what lies under the pointer.
  ui::Div wrapper =
      ui::div(timeline_entry_row_id(c.keys[item]))
          .capture_mouse_down(
              ui::MouseButton::Left, [weak = c.entity, key = c.keys[item]](
                                         const ui::MouseDownEvent&, ui::Window& w, ui::App& app) {
                (void)weak.update(app, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
                  // Redraws only if the current entry changed; a repeated press costs no
                  // notification.
                  if (make_entry_current(d, key, w)) cx.notify();
                });
              });
  if (c.accessibility) {
    // No label means no list-item role and no actions. This is the case for the header while it is
    // drawn as an empty box.
    if (auto label = timeline_entry_label(c.labels(), item)) {
      wrapper = with_entry_actions(
          std::move(wrapper).role(ui::Role::ListItem).aria_label(ui::current_arena().copy(*label)),
          c, item);
    }
    // Independent of the label, so the anchored item carries the focus mark even when it has none.
    if (item == c.anchor_index) wrapper = std::move(wrapper).aria_focus_mark(true);
  }
  return wrapper;
}

// The height is a constant and the overflow is hidden, so neither long text nor a missing author
// line changes the space the row takes.
ui::AnyElement message_row_standin(const client::timeline::MessageRow& row, bool continuation) {
  ui::Div standin = ui::div(ui::ElementId("message-standin", row.local_id))
                        .h(ui::px(kMessageStandinHeight))
                        .flex()
                        .flex_col()
                        .justify_center()
                        .padding_x(ui::rem(0.5f))
                        .overflow_hidden();
  if (!continuation) {
    standin = std::move(standin).child(
        ui::div().font_weight(600).text_size(ui::rem(0.875f)).child(ui::text(row.author)));
  }
  // Uses the joined text parts, not row.text directly: parts "a", an image and "b" give "a" and
  // "b" with a line break between them, cut to what fits.
  return std::move(standin).child(ui::div().truncate().child(ui::text(message_facts(row).text)));
}

ui::AnyElement measuring_element(std::shared_ptr<TimelineState> timeline, const TimelineKey& key,
                                 std::optional<std::uint64_t> server_id, HeightCell cell,
                                 ui::AnyElement child) {
  // An empty element has nothing to lay out, so it is returned unwrapped, leaving no rendered
  // record and no measured height.
  if (!child) return child;
  // The child is passed on by raw pointer below, so its attached mark is set by hand.
  child.get()->attached = true;
  return ui::AnyElement(ui::current_arena().make<MeasuringElement>(
      std::move(timeline), key, server_id, std::move(cell), child.get()));
}

// Finds the cell an item's height is written to. The result refers into the pane or the timeline,
// so copy it before the maps change. For an item without its own cell it is the shared default,
// and a height written there becomes the estimate for every other unmeasured item of that sort.
const HeightCell& item_height_cell(const ConversationPaneState& pane, const TimelineState& timeline,
                                   const ConversationRecord& conversation,
                                   std::span<const TimelineEntry> entries, std::size_t item) {
  if (item == 0) return timeline.header_height;
  const TimelineEntry& e = entries[item - 1];
  if (e.kind == kMessageEntry) {
    const auto it = pane.messages.find(conversation.rows[e.first].local_id);
    return it == pane.messages.end() ? pane.default_message.height : it->second.height;
  }
  // A run is looked up by its first notice alone: one covering notices 4 to 6 uses the cell of
  // notice 4.
  const auto it = pane.activity_heights.find(conversation.notices[e.first].id);
  return it == pane.activity_heights.end() ? pane.default_activity : it->second;
}

// The same lookup as item_height_cell, but from a key alone, for callers without the entries. The
// key's value is taken as a message's local_id or a notice's id, so both functions must keep using
// the same map keys.
float item_height(const ConversationPaneState& pane, const TimelineState& timeline,
                  const TimelineKey& key) {
  if (key.kind == kHeaderKey) return *timeline.header_height;
  if (key.kind == kMessageKey) {
    const auto it = pane.messages.find(key.value);
    return it == pane.messages.end() ? *pane.default_message.height : *it->second.height;
  }
  const auto it = pane.activity_heights.find(key.value);
  return it == pane.activity_heights.end() ? *pane.default_activity : *it->second;
}

void ensure_height_cells(ConversationPaneState& pane, const ConversationRecord& conversation,
                         std::span<const TimelineEntry> entries, std::size_t first,
                         std::size_t end) {
  // Item 0 is skipped because the header's cell lives in the timeline. With first 0 and end 3 the
  // loop visits items 1 and 2, which are entries[0] and entries[1]; end may be at most
  // entries.size() + 1.
  for (std::size_t i = std::max<std::size_t>(first, 1); i < end; ++i) {
    const TimelineEntry& e = entries[i - 1];
    if (e.kind == kMessageEntry) {
      // Does nothing for a message already present, so a height measured earlier survives repeated
      // calls.
      pane.messages.try_emplace(conversation.rows[e.first].local_id);
    } else if (const std::uint64_t id = conversation.notices[e.first].id;
               !pane.activity_heights.contains(id)) {
      // The lookup comes first so that a new cell is made only for a notice that lacks one.
      pane.activity_heights.emplace(id, new_height_cell());
    }
  }
}

ui::AnyElement timeline_entry_element(const TimelineItemContext& c, std::size_t item) {
  ui::AnyElement element;
  std::optional<std::uint64_t> server_id;
  if (item == 0) {
    element = history_header(c);
  } else {
    const TimelineEntry& e = c.entries[item - 1];
    if (e.kind == kActivityEntry) {
      element = single_activity(c, e.first);
    } else if (e.kind == kRunEntry) {
      element = activity_run(c, e);
    } else {
      element = message_item(c, e);
      // Only messages that have a message_id pass one on; for the header, notices and runs the
      // rendered record holds no server id.
      if (const auto& id = c.conversation->rows[e.first].message_id) {
        server_id = static_cast<std::uint64_t>(*id);
      }
    }
  }
  const bool ring = c.timeline_focused && item == c.anchor_index;
  if (ring || c.accessibility) {
    // relative() makes this wrapper the reference box of the absolutely placed ring below.
    ui::Div wrapper = timeline_entry_row(c, item).relative().child(std::move(element));
    if (ring) {
      // Added after the content so that it is drawn over it, and placed absolutely so that gaining
      // or losing focus leaves the measured height alone.
      wrapper = std::move(wrapper).child(
          ui::div().absolute().inset(ui::px(0)).rounded(ui::px(6)).border(ui::px(2)).border_color(
              accent()));
    }
    element = std::move(wrapper);
  }
  // The Desktop is dereferenced for every item, the header included, so the context must always
  // carry one here.
  const ConversationPaneState& pane = c.desktop->conversation_pane;
  // Wrapped last, so the recorded box covers the whole item with its wrapper.
  return measuring_element(c.timeline, c.keys[item], server_id,
                           item_height_cell(pane, *c.timeline, *c.conversation, c.entries, item),
                           std::move(element));
}

std::vector<ui::AnyElement> offscreen_timeline_placeholders(const TimelineItemContext& c,
                                                            std::size_t first, std::size_t end) {
  std::vector<ui::AnyElement> out;
  if (!c.accessibility) return out;
  // The end is cut to the number of keys, so a caller may pass a range that runs past the list.
  for (std::size_t i = first; i < end && i < c.keys.size(); ++i) {
    if (i == c.anchor_index) {
      // The anchored item keeps its full row with the focus mark while scrolled away. With items
      // 10 to 19 built and the anchor at 3, the call for 0 to 10 gives item 3 a row of one pixel.
      out.push_back(timeline_entry_row(c, i).w(ui::px(1)).h(ui::px(1)));
      continue;
    }
    const auto label = timeline_entry_label(c.labels(), i);
    if (!label) continue;
    // Carries the same id, role, label and actions as the real row, so the node keeps its identity
    // when the item is scrolled into the built range.
    out.push_back(with_entry_actions(ui::div(timeline_entry_row_id(c.keys[i]))
                                         .role(ui::Role::ListItem)
                                         .aria_label(ui::current_arena().copy(*label))
                                         .absolute()
                                         .w(ui::px(1))
                                         .h(ui::px(1)),
                                     c, i));
  }
  return out;
}

}  // namespace marvek::desktop::view
