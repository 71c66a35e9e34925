/*
 * Drives the text handlers directly on a Desktop built in memory, with no window or laid-out list.
 * Each test writes the state a handler reads (scroll geometry, cached documents, selection), calls
 * the handlers in the order real input would, and checks the result and the state left in
 * `messages`. That state carries over from call to call, so the order of the lines within a test
 * matters. Position literals read order key, message id, block, byte offset.
 */
#include "view/message/handlers.hpp"

#include <gtest/gtest.h>

#include "ui/headless.hpp"
#include "view/message/test_documents.hpp"
#include "view/root/test_desktop.hpp"

namespace marvek::desktop::view {
namespace {

using namespace testing;

// The rows go into conversation 0 of the server fixture, which must therefore come with at least
// one conversation: the index is unchecked.
state::Desktop desktop_with(std::vector<client::timeline::MessageRow> rows) {
  state::Desktop d;
  d.client.servers.push_back(testing::server("alpha"));
  d.client.selected_server = "alpha";
  d.client.selected_conversation = 0;
  d.client.servers[0].conversations[0].rows = std::move(rows);
  return d;
}

TEST(TextHandlers, AutoscrollStepsTowardsThePointerAndStaysInRange) {
  EXPECT_EQ(autoscroll_step(90, 100, 500), 5);     // 10 px above: 5 px a tick
  EXPECT_EQ(autoscroll_step(-500, 100, 500), 40);  // at most 40
  // The bottom edge is 100 + 500 = 600, so the pointer is 50 px below it; negative steps scroll
  // towards the end.
  EXPECT_EQ(autoscroll_step(650, 100, 500), -25);
  EXPECT_EQ(autoscroll_step(2000, 100, 500), -40);
  EXPECT_EQ(autoscroll_step(300, 100, 500), 0);

  state::Desktop d = desktop_with({message(1, 10)});
  // A reference into the handle's own state: these writes stand in for a layout pass. The viewport
  // spans y 100 to 600 and the offset runs from 0 at the top down to -1000.
  ui::ScrollHandle::State& s = d.timeline_scroll.state();
  s.bounds = {{0, 100}, {600, 500}};
  s.max_offset = {0, 1000};
  s.offset = {0, -60};
  start_selection(d, {10, 1, 0, 0});
  // Above the list: the offset grows towards 0 and never past it.
  EXPECT_TRUE(extend_selection(d, {10, 1, 0, 2}, {50, 55}));
  EXPECT_EQ(d.messages.selection->focus.offset, 2u);
  EXPECT_TRUE(autoscroll_tick(d));
  EXPECT_EQ(d.timeline_scroll.offset().y, -37.5F);  // 45 px above: 22.5 px a tick
  EXPECT_TRUE(autoscroll_tick(d));
  EXPECT_EQ(d.timeline_scroll.offset().y, -15);
  EXPECT_TRUE(autoscroll_tick(d));  // at the end the ticks go on, clamped
  // -15 + 22.5 would be 7.5, so the offset is clamped to 0.
  EXPECT_EQ(d.timeline_scroll.offset().y, 0);
  EXPECT_TRUE(autoscroll_tick(d));
  EXPECT_EQ(d.timeline_scroll.offset().y, 0);
  // Back inside the list, or the drag ended: the task ends.
  EXPECT_FALSE(extend_selection(d, {10, 1, 0, 2}, {50, 300}));
  EXPECT_FALSE(autoscroll_tick(d));
  // The pointer is put outside the list again, so the ended drag alone can make the next tick
  // return false.
  d.messages.pointer = {50, 10};
  d.messages.selection->drag = DragState::Made;
  EXPECT_FALSE(autoscroll_tick(d));
}

TEST(TextHandlers, ClicksOpenOnlyWithoutADragAndThePrimarySelectionGetsOnlyText) {
  state::Desktop d = desktop_with({message(1, 10)});
  d.messages.render_cache[1].document = document({paragraph("see https://x.org now")});
  ui::HeadlessApp h;
  // A press and release at one place inside the link.
  start_selection(d, {10, 1, 0, 6});
  // "see " takes bytes 0 to 3 and the 13-byte link 4 to 16, so the range's end, 17, is exclusive.
  EXPECT_TRUE(click_is_inside(d, 1, 0, {4, 17}));
  EXPECT_FALSE(click_is_inside(d, 1, 1, {4, 17}));
  EXPECT_FALSE(click_is_inside(d, 2, 0, {4, 17}));
  finish_selection(d, h.app());
  EXPECT_FALSE(h.platform().primary().has_value());  // nothing selected
  // Dragging two characters selects them and opens nothing.
  start_selection(d, {10, 1, 0, 6});
  extend_selection(d, {10, 1, 0, 8}, {0, 0});
  // Offsets 6 and 8 both lie inside the link; it is the non-empty selection that rules the click
  // out.
  EXPECT_FALSE(click_is_inside(d, 1, 0, {4, 17}));
  finish_selection(d, h.app());
  EXPECT_EQ(h.platform().primary(), "tp");
  EXPECT_EQ(d.messages.selection->drag, DragState::Made);
  EXPECT_TRUE(clear_selection(d));
  EXPECT_FALSE(clear_selection(d));
}

TEST(TextHandlers, TabStepsThroughTheSelectedMessagesLinks) {
  EXPECT_EQ(step_link_cursor(std::nullopt, 3, false), 0u);
  EXPECT_EQ(step_link_cursor(std::nullopt, 3, true), std::nullopt);
  EXPECT_EQ(step_link_cursor(std::nullopt, 0, false), std::nullopt);
  EXPECT_EQ(step_link_cursor(1, 3, false), 2u);
  EXPECT_EQ(step_link_cursor(2, 3, false), std::nullopt);  // past the last
  EXPECT_EQ(step_link_cursor(0, 3, true), std::nullopt);   // before the first
  EXPECT_EQ(step_link_cursor(2, 3, true), 1u);

  state::Desktop d = desktop_with({message(1, 10)});
  // One link in each block: the cursor's index counts through the whole message, so index 1 is
  // link 0 of block 1.
  d.messages.render_cache[1].document =
      document({paragraph("a b", TextRole::Paragraph, 1, {{{0, 1}, "https://a/"}}),
                paragraph("c", TextRole::Paragraph, 1, {{{0, 1}, "https://c/"}})});
  d.messages.message_link_mode = true;
  d.messages.selected_message = 1;
  const auto key = [](std::string_view text) { return ui::Keystroke::parse(text).value(); };
  EXPECT_FALSE(link_keys(d, key("ctrl-tab")));
  EXPECT_FALSE(d.messages.link_cursor);
  EXPECT_TRUE(link_keys(d, key("tab")));
  EXPECT_EQ(d.messages.link_cursor, (LinkCursor{1, 0}));
  EXPECT_TRUE(link_keys(d, key("tab")));
  EXPECT_EQ(d.messages.link_cursor, (LinkCursor{1, 1}));
  ASSERT_TRUE(d.messages.link_hover);
  EXPECT_EQ(d.messages.link_hover->target, "https://c/");
  EXPECT_EQ(d.messages.link_hover->link, (HoveredLink{1, 0}));
  // Stepping past the last link drops the cursor, yet the key still counts as handled.
  EXPECT_TRUE(link_keys(d, key("tab")));
  EXPECT_FALSE(d.messages.link_cursor);
  EXPECT_TRUE(link_keys(d, key("shift-tab")));
  EXPECT_FALSE(d.messages.link_cursor);
}

TEST(TextHandlers, HoverLeavesOnlyWhatItEntered) {
  state::Desktop d;
  EXPECT_TRUE(hover_link(d, 1, {0, 0}, "https://a/", {1, 1}, true));
  EXPECT_FALSE(hover_link(d, 1, {0, 0}, "https://a/", {2, 2}, true));
  // A leave that names another link changes nothing, so one arriving after the next link's enter
  // can't clear the new hover.
  EXPECT_FALSE(hover_link(d, 1, {0, 1}, "", {}, false));
  EXPECT_TRUE(hover_link(d, 1, {0, 0}, "", {}, false));
  EXPECT_FALSE(d.messages.link_hover);
  EmojiHover e{nullptr, 0, 1, 0, 3, {}};
  EXPECT_TRUE(hover_emoji(d, e, true));
  EmojiHover other = e;
  // Only the byte offset differs, which is enough to make it another emoji.
  other.character = 9;
  EXPECT_FALSE(hover_emoji(d, other, false));
  EXPECT_TRUE(hover_emoji(d, e, false));
}

}  // namespace
}  // namespace marvek::desktop::view
