/*
 * Drives the timeline's key, wheel, follow and history handlers against a headless window and a
 * Desktop filled by hand, then reads the result back from that same Desktop. Key tests go through
 * one fixture helper that puts the current item in the model, builds the event and calls
 * `timeline_key_down` inside an entity update; the others call their handler directly. The blank
 * window draws no timeline, so a test that depends on drawn rows, measured heights, documents or
 * scroll limits must set them before it acts. The model is built once, in the fixture's
 * constructor, and does not follow later changes to the conversation.
 */
#include "view/timeline/list_handlers.hpp"

#include <gtest/gtest.h>

#include "scrolling/wheel.hpp"
#include "timeline/timeline_helpers.hpp"
#include "ui/headless.hpp"
#include "ui/kit/text/text_field.hpp"
#include "ui/ui.hpp"
#include "view/message/test_documents.hpp"
#include "view/pane/timeline_entries.hpp"

namespace marvek::desktop::view {
namespace {

// The smallest root view a window can hold. It renders no list, so nothing overwrites the scroll
// state or drawn rows that the tests place.
struct ListBlank {
  ui::AnyElement render(ui::Window&, ui::Context<ListBlank>&) {
    return ui::div("blank").size_full();
  }
};

// A Desktop with one selected conversation of three messages and a run of two notices, beside a
// blank window whose focus is the timeline's; the composer is a real text field.
struct ListHandlersFixture {
  // The order matters: the window comes first, then the Desktop with its focus handle, and only
  // then can the window's focus be set to that handle.
  ListHandlersFixture() {
    w.emplace(h.open_window<ListBlank>({300, 300}, [](ui::Window&, ui::App& app) {
      return app.new_entity<ListBlank>([](ui::Context<ListBlank>&) { return ListBlank{}; });
    }));
    desktop = h.app().new_entity<state::Desktop>(
        [](ui::Context<state::Desktop>&) { return state::Desktop{}; });
    desktop.update(h.app(), [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      d.timeline_focus = cx.focus_handle();
      // Typed text needs a composer: without one `timeline_key_down` returns false before it
      // inserts anything.
      d.composer = cx.app().new_entity<ui::kit::TextField>(
          [](ui::Context<ui::kit::TextField>& fcx) { return ui::kit::TextField(fcx, {}); });
      client::client::ServerEntry server;
      server.id = "s1";
      server.bookmark.host = "127.0.0.1";
      server.bookmark.port = 64738;
      client::client::ConversationRecord c;
      c.id = 7;
      // Starts above zero so that a test can tell a cleared count from one left alone.
      c.new_below = 4;
      for (std::uint64_t i = 0; i < 3; ++i) {
        client::timeline::MessageRow row;
        row.author = "ann";
        row.local_id = 100 + i;
        row.timestamp = static_cast<std::int64_t>(i) * 1000;
        // Two links in the middle message: with no link cursor there is no single link for Enter
        // to pick, so the key goes on to the expand step.
        row.text = i == 1 ? "see https://a.example and https://b.example" : "hi";
        c.rows.push_back(row);
      }
      // Both times lie after the last message's 2000, which puts the run at the end of the list,
      // at index 4. The run is known by its first notice, so its expanded state is filed under
      // 2500.
      c.notices.push_back({"joined", 1, 2500, false});
      c.notices.push_back({"left", 2, 2600, false});
      // The conversation and then the server are copied in, so they must be complete by now. Later
      // changes have to go through `conversation()`, which reaches the stored copy.
      server.conversations.push_back(c);
      d.client.servers.push_back(server);
      d.client.selected_server = "s1";
      d.client.selected_conversation = 7;
      d.server_extras["s1"];
      const auto entries = timeline_entries(c, nullptr);
      model.keys = timeline_keys(c, entries);  // header, m100, m101, m102, run
      model.heights.assign(model.keys.size(), 0.0f);
      model.viewport = 300;
    });
    // Enter and Space act on the current item only while the timeline's own handle is focused, so
    // each test starts from that state.
    w->window().focus(d().timeline_focus);
  }
  // Runs `f` inside an update of the Desktop, which is where the context that the handlers take
  // comes from, and passes its result back.
  template <class F>
  auto with(F f) {
    return desktop.update(h.app(), f);
  }
  // Presses `stroke` with item `current` as the anchored one. The typed character is separate from
  // the stroke: left empty, the key can never reach the composer, because `printable` refuses
  // empty text. The stroke must be one that parses, as the result is dereferenced directly.
  bool key(std::string_view stroke, std::size_t current, std::string text = {}) {
    model.current = current;
    return with([&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      ui::KeyDownEvent e;
      e.keystroke = *ui::Keystroke::parse(stroke);
      e.keystroke.key_char = text;
      return timeline_key_down(d, model, e, w->window(), cx);
    });
  }
  // Mutable access outside an update, so that a test can set up or inspect fields between two key
  // presses.
  state::Desktop& d() { return const_cast<state::Desktop&>(desktop.read(h.app())); }
  client::client::ConversationRecord& conversation() {
    return d().client.servers[0].conversations[0];
  }
  std::string composer_text() { return d().composer.read(h.app()).text(); }
  // Declared first and therefore destroyed last, after the window and the entity that were made
  // from it.
  ui::HeadlessApp h;
  std::optional<ui::HeadlessWindow> w;
  ui::Entity<state::Desktop> desktop;
  ListModel model;
};

TEST(TimelineKeys, MovingToTheLastItemFollowsTheLatestAndClearsTheCount) {
  ListHandlersFixture f;
  f.d().conversation_pane.follow_latest = false;
  // Item 2 is not the last of five, so the move sets the anchor but neither follows nor touches
  // the count.
  EXPECT_TRUE(f.key("down", 1));
  EXPECT_FALSE(f.d().conversation_pane.follow_latest);
  EXPECT_EQ(f.d().conversation_pane.timeline->explicit_anchor, f.model.keys[2]);
  EXPECT_EQ(f.conversation().new_below, 4u);
  // 48 px each (nothing measured): 0.8 × 300 = 240 px is past the end from item 1.
  EXPECT_TRUE(f.key("pagedown", 1));
  EXPECT_TRUE(f.d().conversation_pane.follow_latest);
  EXPECT_EQ(f.conversation().new_below, 0u);
  EXPECT_TRUE(f.d().timeline_scroll.state().to_bottom);
  // "pagedown" on the last item stays there, following.
  f.d().conversation_pane.follow_latest = false;
  f.conversation().new_below = 2;
  // There is nothing further down, yet the move to the same index still runs `jump_to_latest`,
  // which restores the following and clears the count.
  EXPECT_TRUE(f.key("pagedown", 4));
  EXPECT_TRUE(f.d().conversation_pane.follow_latest);
  EXPECT_EQ(f.conversation().new_below, 0u);
}

TEST(TimelineKeys, NavigationTargets) {
  ListModel m;
  // Only the number of keys matters to `navigation_target`, so default keys will do.
  m.keys.resize(10);
  m.heights = {0, 100, 0, 0, 0, 0, 0, 0, 0, 0};  // the others count the average, 100
  m.viewport = 300;                              // a page of 240 px: three items
  const auto to = [&](std::string_view key, std::size_t current) {
    m.current = current;
    return navigation_target(m, key);
  };
  EXPECT_EQ(to("up", 0), 0u);
  EXPECT_EQ(to("down", 9), 9u);
  EXPECT_EQ(to("home", 5), 0u);
  EXPECT_EQ(to("end", 5), 9u);
  // Heights are added up from the neighbour on: items 4, 3 and 2 give 100, 200 and 300, and 300 is
  // the first sum to reach 240.
  EXPECT_EQ(to("pageup", 5), 2u);
  EXPECT_EQ(to("pageup", 1), 0u);
  EXPECT_EQ(to("pagedown", 5), 8u);
  // Only item 9 is left, and its 100 px do not fill a page, so the search ends at the last index.
  EXPECT_EQ(to("pagedown", 8), 9u);
  EXPECT_EQ(to("pagedown", 42), 9u);  // clamped to the last
  EXPECT_EQ(to("left", 5), std::nullopt);
  m.keys.clear();
  EXPECT_EQ(to("end", 0), std::nullopt);  // an empty list
}

// Page Down and Page Up go through a message taller than the view before they move past it, by
// a page or what is left of it; the anchor stays on it meanwhile.
TEST(TimelineKeys, PagingGoesThroughAMessageTallerThanTheView) {
  ListHandlersFixture f;
  f.d().conversation_pane.follow_latest = false;
  ui::ScrollHandle& scroll = f.d().timeline_scroll;
  // A 300 px view scrolled 500 px down, with room to move both ways, so that clamping does not
  // alter the expected offsets.
  scroll.state().bounds = {{0, 0}, {300, 300}};
  scroll.state().max_offset = {0, 2000};
  scroll.set_offset({0, -500});
  const TimelineKey tall = f.model.keys[2];
  TimelineState& timeline = *f.d().conversation_pane.timeline;
  // Puts the tall row's top at `top` in the same coordinates as the view. The drawn bounds do not
  // follow the scroll offset here, so each step places the row again.
  const auto place = [&](float top) {
    timeline.rendered = {RenderedItem{std::nullopt, tall, 0, {{0, top}, {300, 1000}}}};
  };
  place(-200);  // 500 px of it below the view, 200 above
  EXPECT_TRUE(f.key("pagedown", 2));
  EXPECT_FLOAT_EQ(scroll.offset().y, -740);  // a page: 0.8 × 300
  place(-690);                               // 10 px left below
  EXPECT_TRUE(f.key("pagedown", 2));
  EXPECT_FLOAT_EQ(scroll.offset().y, -750);
  EXPECT_FALSE(timeline.explicit_anchor.has_value());
  EXPECT_FALSE(f.d().conversation_pane.follow_latest);
  place(-700);  // its end in view: the key moves on
  // The row's bottom is exactly at 300, so nothing lies beyond the view and the anchor moves
  // instead. Items 3 and 4 add up to less than a page, which makes the last item the target and
  // also scrolls to the bottom; hence the offset is set afresh below.
  EXPECT_TRUE(f.key("pagedown", 2));
  EXPECT_NE(timeline.explicit_anchor, std::optional{tall});
  // Upwards from the item's middle, and the anchor moves once its top is in view.
  timeline.explicit_anchor.reset();
  scroll.set_offset({0, -500});
  place(-200);
  EXPECT_TRUE(f.key("pageup", 2));
  // Only 200 px lie above the view, less than the 240 px page, so the offset rises from -500 to
  // -300 and stops at the row's top.
  EXPECT_FLOAT_EQ(scroll.offset().y, -300);
  EXPECT_FALSE(timeline.explicit_anchor.has_value());
  place(0);
  EXPECT_TRUE(f.key("pageup", 2));
  EXPECT_EQ(timeline.explicit_anchor, std::optional{f.model.keys[0]});
}

TEST(TimelineKeys, TypingGoesToTheComposerButALoneSpaceDoesNot) {
  ListHandlersFixture f;
  EXPECT_TRUE(f.key("a", 1, "a"));
  EXPECT_EQ(f.composer_text(), "a");
  // The first letter moved the focus to the composer, so Space no longer acts on the item; it
  // falls through to the typing step, which refuses a lone space.
  EXPECT_FALSE(f.key("space", 1, " "));
  EXPECT_FALSE(f.key("ctrl-b", 1, "b"));
  EXPECT_EQ(f.composer_text(), "a");
  // Shift skips navigation but does not block typing, unlike Control, Super and Function.
  EXPECT_TRUE(f.key("shift-b", 1, "B"));
  EXPECT_EQ(f.composer_text(), "aB");
}

TEST(TimelineKeys, CopyWithoutASelectionLeavesTheClipboardAlone) {
  ListHandlersFixture f;
  f.h.app().write_to_clipboard(ui::ClipboardItem::plain("before"));
  // With nothing selected the copy step is passed over, and Control then keeps the "c" out of the
  // composer.
  EXPECT_FALSE(f.key("ctrl-c", 1, "c"));
  EXPECT_EQ(f.h.app().read_from_clipboard()->text, "before");
  // The copied text comes from the drawn document, so the message needs one in the render cache
  // before a selection can yield anything.
  f.d().messages.render_cache[100].document = testing::document({testing::paragraph("hi")});
  f.d().messages.selection = TimelineTextSelection{
      {0, 100, 0, 0}, {0, 100, 0, 0}, {0, 100, 0, 2}, SelectionMode::Set, DragState::Made};
  EXPECT_TRUE(f.key("ctrl-c", 1, "c"));
  EXPECT_EQ(f.h.app().read_from_clipboard()->text, "hi");
}

TEST(TimelineKeys, CopyIgnoresTheOtherModifiers) {
  ListHandlersFixture f;
  f.h.app().write_to_clipboard(ui::ClipboardItem::plain("before"));
  f.d().messages.render_cache[100].document = testing::document({testing::paragraph("hi")});
  f.d().messages.selection = TimelineTextSelection{
      {0, 100, 0, 0}, {0, 100, 0, 0}, {0, 100, 0, 2}, SelectionMode::Set, DragState::Made};
  // The copy step looks at the key "c" and at Control; neither Shift nor the typed "C" plays a
  // part.
  EXPECT_TRUE(f.key("ctrl-shift-c", 1, "C"));
  EXPECT_EQ(f.h.app().read_from_clipboard()->text, "hi");
}

TEST(TimelineKeys, EnterOnATwoLinkMessageTogglesShowMoreOnlyWhenTall) {
  ListHandlersFixture f;
  auto& entry = f.d().messages.render_cache[101];
  *entry.measured_height = 301;
  // The limit is strict: 301 is not above `kCollapsibleHeight`, while 302 is.
  EXPECT_FALSE(f.key("enter", 2));  // opens nothing, not tall enough
  EXPECT_FALSE(entry.expanded);
  *entry.measured_height = 302;
  EXPECT_TRUE(f.key("enter", 2));
  EXPECT_TRUE(entry.expanded);
  EXPECT_TRUE(f.key("space", 2, " "));
  EXPECT_FALSE(entry.expanded);
  // With a control inside the list focused, the key is that control's, not the item's.
  const ui::FocusHandle other = f.h.app().focus_handle();
  // Only the expand step depends on the focus. Enter still tries the message's link first, which
  // finds no single one here.
  f.w->window().focus(other);
  EXPECT_FALSE(f.key("enter", 2));
  EXPECT_FALSE(f.key("space", 2, " "));
  EXPECT_FALSE(entry.expanded);
}

TEST(TimelineKeys, EnterOpensTheOnlyLinkOfTheDrawnDocument) {
  ListHandlersFixture f;
  std::vector<std::string> opened;
  // Stands in for `state::open_link`, so the test records the target instead of opening it.
  f.d().calls.open_link = [&](state::Desktop&, std::string_view url, ui::Window&,
                              ui::Context<state::Desktop>&) { opened.emplace_back(url); };
  // A direct conversation: its links need only their origin, not a drawn token.
  f.conversation().target = client::client::ConversationTarget::user(9);
  // `item` is the index in the model and `id` the row's `local_id`; the header at index 0 makes
  // the first message item 1.
  const struct {
    std::size_t item;
    std::uint64_t id;
    std::string text;
    std::string link;
  } cases[] = {
      {1, 100, "see https://a.example/x.", "https://a.example/x"},  // the full stop is not in it
      {3, 102, "mumble://h.example", "mumble://h.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    f.conversation().rows[c.id - 100].text = c.text;
    // The link's range is half-open. In the first case it starts at 4 and ends at 23, leaving out
    // the full stop at 23.
    const std::uint64_t at = c.text.find(c.link);
    f.d().messages.render_cache[c.id].document = testing::document({testing::paragraph(
        c.text, TextRole::Paragraph, 1, {TextLink{{at, at + c.link.size()}, c.link}})});
    opened.clear();
    EXPECT_TRUE(f.key("enter", c.item));
    EXPECT_EQ(opened, std::vector<std::string>{c.link});
  }
}

TEST(TimelineKeys, EnterOnARunExpandsAndCollapsesIt) {
  ListHandlersFixture f;
  EXPECT_TRUE(f.key("enter", 4));
  EXPECT_TRUE(timeline::run_expanded(f.d(), 0, 7, 2500));
  EXPECT_TRUE(f.key("space", 4, " "));
  EXPECT_FALSE(timeline::run_expanded(f.d(), 0, 7, 2500));
}

TEST(OlderHistory, RequestedNearTheTopByViewport) {
  // The reach is the viewport's height but at least 200, and the comparison is strict: 199 is
  // within it and 200 is not.
  EXPECT_TRUE(older_history_due(-199, 150));
  EXPECT_FALSE(older_history_due(-200, 150));
  EXPECT_TRUE(older_history_due(-599, 600));
  EXPECT_FALSE(older_history_due(-600, 600));
}

TEST(OlderHistory, ARefusalSetsTheStatusAndTheLatch) {
  ListHandlersFixture f;
  EXPECT_FALSE(request_older_history(f.d()));  // no older cursor
  // A cursor alone is not enough: a request already under way holds back a second one.
  f.conversation().before_seq = 40;
  f.conversation().history_requesting = true;
  EXPECT_FALSE(request_older_history(f.d()));  // pending
  f.conversation().history_requesting = false;
  // No client runtime here: the model refuses the request.
  EXPECT_TRUE(request_older_history(f.d()));
  ASSERT_TRUE(f.d().status_message);
  EXPECT_FALSE(f.d().status_message->text.empty());
  EXPECT_TRUE(f.d().conversation_pane.history_failed);
  // Cleared so that the last check can show that a latched call returns before it writes a new
  // message.
  f.d().status_message.reset();
  EXPECT_FALSE(request_older_history(f.d()));  // latched
  EXPECT_FALSE(f.d().status_message);
}

TEST(TimelineWheel, ARunningSmoothScrollMovesWithTheAnchorCorrection) {
  ListHandlersFixture f;
  f.with([&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    d.timeline_scroll.state().max_offset = {0, 1000};
    d.timeline_scroll.set_offset({0, -500});
    // Started at the current time, so the first frame has made no progress and lands on `from`.
    d.timeline_scroll_animation = {true, -500, -440, f.h.app().now()};
    d.conversation_pane.timeline->anchoring.pending_correction = -100;  // 100 px prepended
    scrolling::run_scroll_frame(d, f.w->window(), cx);
    // Both ends move by -100, which keeps the remaining 60 px of travel. The correction is then
    // zeroed, or the next frame would apply it again.
    EXPECT_EQ(d.timeline_scroll_animation.from, -600);
    EXPECT_EQ(d.timeline_scroll_animation.to, -540);
    EXPECT_EQ(d.conversation_pane.timeline->anchoring.pending_correction, 0);
    EXPECT_EQ(d.timeline_scroll.offset().y, -600);  // the run's first step
  });
}

TEST(ListItemUpdate, ShowsAndFocusesTheEntry) {
  ListHandlersFixture f;
  list_item_update(f.d(), f.model.keys[2], false, f.w->window());
  EXPECT_FALSE(f.d().conversation_pane.follow_latest);
  EXPECT_EQ(f.d().conversation_pane.timeline->target.key, f.model.keys[2]);
  // Showing an entry only sets the scroll target; the anchor moves when focus is asked for as
  // well.
  EXPECT_FALSE(f.d().conversation_pane.timeline->explicit_anchor);
  list_item_update(f.d(), f.model.keys[3], true, f.w->window());
  EXPECT_EQ(f.d().conversation_pane.timeline->explicit_anchor, f.model.keys[3]);
}

TEST(JumpToLatest, FollowsAndClearsTheCount) {
  ListHandlersFixture f;
  f.d().conversation_pane.follow_latest = false;
  f.d().timeline_scroll_animation.running = true;
  jump_to_latest(f.d());
  EXPECT_TRUE(f.d().conversation_pane.follow_latest);
  EXPECT_FALSE(f.d().timeline_scroll_animation.running);
  EXPECT_EQ(f.conversation().new_below, 0u);
}

TEST(TimelineWheel, LinesScrollSmoothlyPixelsAreTheListsOwn) {
  ListHandlersFixture f;
  state::Desktop& d = f.d();
  d.timeline_scroll.state().max_offset = {0, 1000};
  d.timeline_scroll.set_offset({0, -500});
  ui::ScrollWheelEvent lines;
  lines.in_lines = true;
  lines.delta = {0, 3};
  EXPECT_TRUE(timeline_wheel(d, lines, false, 20, ui::Instant{}));
  EXPECT_TRUE(d.timeline_scroll_animation.running);
  // Three lines of 20 px are 60 px, and a positive delta goes towards the top: -500 becomes -440.
  EXPECT_EQ(d.timeline_scroll_animation.to, -440);
  ui::ScrollWheelEvent pixels;
  pixels.delta = {0, 12};
  // `in_lines` is left false, so the step cancels the smooth scroll and is not taken.
  EXPECT_FALSE(timeline_wheel(d, pixels, false, 20, ui::Instant{}));
  EXPECT_FALSE(d.timeline_scroll_animation.running);
  // Following the latest message ends with a step towards the top, not with one down.
  d.conversation_pane.follow_latest = true;
  pixels.delta = {0, -12};
  EXPECT_FALSE(timeline_wheel(d, pixels, false, 20, ui::Instant{}));
  EXPECT_TRUE(d.conversation_pane.follow_latest);
  EXPECT_TRUE(timeline_wheel(d, lines, false, 20, ui::Instant{}));
  EXPECT_FALSE(d.conversation_pane.follow_latest);
  // A list that fits cannot move: the step leaves the following alone, or the newest message
  // it shows would count as unread.
  d.conversation_pane.follow_latest = true;
  // The earlier upward step cleared both follow flags, so both are set again; `let_go_of_latest`
  // must leave the pair untouched when the maximum offset is zero.
  d.client.follow_newest = true;
  d.timeline_scroll.state().max_offset = {0, 0};
  d.timeline_scroll.set_offset({0, 0});
  (void)timeline_wheel(d, lines, false, 20, ui::Instant{});
  EXPECT_TRUE(d.conversation_pane.follow_latest);
  EXPECT_TRUE(d.client.follow_newest);
}

}  // namespace
}  // namespace marvek::desktop::view
