// The view steps inside a headless window: the height watch's one re-render, the pane's drop
// zone, the composer space, the autoscroll hand-over, the scroll step, the deferred zoom, link
// focus and removing an attachment.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "scrolling/scroll_area.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"
#include "view/message/test_documents.hpp"
#include "view/root/test_desktop.hpp"
#include "view/steps/composer_steps.hpp"
#include "view/steps/drop_host_test_support.hpp"
#include "view/steps/link_focus.hpp"
#include "view/steps/pane_steps.hpp"
#include "zoom/zoom.hpp"

namespace marvek::desktop::view {
namespace {

namespace fs = std::filesystem;

// Draws until the window asks for no further frame; how many frames that took.
int settle(ui::HeadlessApp& h, ui::HeadlessWindow& w) {
  // Ten frames are the cap, so a step that keeps asking for redraws ends the loop instead of
  // hanging the test.
  int frames = 0;
  for (int i = 0; i < 10; ++i) {
    // Queued work runs first because it may itself mark the window, as a queued refresh does.
    h.run_until_parked();
    if (!w.window().needs_draw()) break;
    w.window().draw();
    ++frames;
  }
  return frames;
}

// A message body whose first child is `height` px tall, with the control the row adds above
// 301 px; the watch runs on the body's children after layout.
struct HeightHost {
  // Both values are shared pointers so that the test can change the height and the layout callback
  // can store into the cell while the host is only read.
  std::shared_ptr<float> height = std::make_shared<float>(300);
  std::shared_ptr<float> cell = std::make_shared<float>(0);
  ui::AnyElement render(ui::Window&, ui::Context<HeightHost>&) {
    auto content =
        ui::div("message-content")
            .flex()
            .flex_col()
            .child(ui::div("body")
                       .w(ui::px(100))
                       .h(ui::px(*height))
                       .on_after_layout([cell = cell](ui::Bounds b, ui::Window& w, ui::App&) {
                         const ui::Bounds children[] = {b};
                         (void)watch_message_height(*cell, children, w);
                       }));
    auto root = ui::div("row").flex().flex_col().child(std::move(content));
    // The cell is read at render but written after layout, so the control lags one frame behind
    // the measurement; the queued refresh closes that gap.
    if (*cell > kShowMoreThreshold) {
      root.child(ui::div("show-more").child(ui::div("show-more-label").child("Show more")));
    }
    return root;
  }
};

TEST(MessageHeightWatch, CrossingThe301pxLineRendersOnceMore) {
  ui::HeadlessApp h;
  ui::Entity<HeightHost> host;
  ui::HeadlessWindow w = h.open_window<HeightHost>({400, 800}, [&](ui::Window&, ui::App& app) {
    host = app.new_entity<HeightHost>([](auto&) { return HeightHost{}; });
    return host;
  });
  settle(h, w);
  const HeightHost& state = host.read(h.app());
  EXPECT_EQ(*state.cell, 300);
  const auto frames_for = [&](float height) {
    *state.height = height;
    // Changing the height behind the pointer marks nothing, so the first frame has to be asked for
    // by hand.
    w.window().refresh();
    return settle(h, w);
  };
  EXPECT_EQ(frames_for(302), 2);  // the change, then the queued re-render
  EXPECT_EQ(w.text("show-more-label"), "Show more");
  // 302 and 400 lie on the same side of the line, so the new height is stored without a second
  // frame.
  EXPECT_EQ(frames_for(400), 1);
  EXPECT_EQ(frames_for(301), 2);  // 301 counts as not taller
  EXPECT_FALSE(w.find("show-more"));
  // A body without children leaves the cell alone.
  float cell = 320;
  // The cell already stands above the line, so a watch that took no children for height 0 would
  // overwrite it and ask for a frame.
  EXPECT_FALSE(watch_message_height(cell, {}, w.window()));
  EXPECT_EQ(cell, 320);
}

using testing::DropHost;

TEST(PaneDropZone, DropsInsideDeliverAndADragThatLeavesLeavesNothing) {
  marvek::testing::TempDir dir;
  std::vector<fs::path> files;
  for (const char* name : {"a.png", "b.txt"}) {
    files.push_back(dir.path() / name);
    std::ofstream(files.back()) << name;
  }
  ui::HeadlessApp h;
  ui::Entity<DropHost> host;
  ui::HeadlessWindow w = h.open_window<DropHost>({400, 300}, [&](ui::Window&, ui::App& app) {
    auto desktop = app.new_entity<state::Desktop>([](auto&) { return state::Desktop{}; });
    host = app.new_entity<DropHost>([&](auto&) { return DropHost{desktop}; });
    return host;
  });
  settle(h, w);
  const DropHost& state = host.read(h.app());
  struct Case {
    ui::Point at;
    bool inside;
  };
  // The cases put the pane at 0 to 200 by 0 to 100, with the left and top edges inside and the
  // right and bottom edges outside: (199.5, 99.5) delivers while x = 200 and y = 100 do not.
  for (const Case c : {Case{{50, 50}, true}, Case{{0, 0}, true}, Case{{200, 50}, false},
                       Case{{50, 100}, false}, Case{{199.5f, 99.5f}, true}}) {
    state.delivered->clear();
    w.drop_files(c.at, files);
    ASSERT_EQ(state.delivered->size(), c.inside ? 1u : 0u) << c.at.x << "," << c.at.y;
    if (c.inside) {
      EXPECT_EQ(state.delivered->front(), files);
    }
    w.window().refresh();
    settle(h, w);
    EXPECT_FALSE(state.cell->paths);
  }
  // Entering and leaving without a release: the next frame forgets the paths.
  w.window().dispatch_event(ui::FileDropEvent{ui::FileDropEvent::Phase::Entered, {50, 50}, files});
  // Paths are recorded by the paint step, so the event alone is not enough; a frame has to be
  // drawn before the cell holds them.
  settle(h, w);
  ASSERT_TRUE(state.cell->paths);
  w.window().dispatch_event(ui::FileDropEvent{ui::FileDropEvent::Phase::Exited, {50, 50}, {}});
  w.window().refresh();
  settle(h, w);
  EXPECT_FALSE(state.cell->paths);
  // The predicate accepts anything and records only outside paths.
  PendingDrop cell;
  // A null list means that something other than outside paths is dragged; it is accepted, yet the
  // cell stays as it was.
  EXPECT_TRUE(accepts_external_paths(cell, nullptr));
  EXPECT_FALSE(cell.paths);
}

// What blocks the pointer over the pane, as a modal backdrop does, takes the drop there: the
// paths are neither remembered nor delivered, while the uncovered part still takes them.
TEST(PaneDropZone, AnAreaBlockingThePointerOverThePaneKeepsTheDropFromIt) {
  marvek::testing::TempDir dir;
  const std::vector<fs::path> files{dir.path() / "a.txt"};
  std::ofstream(files[0]) << "a";
  ui::HeadlessApp h;
  ui::Entity<DropHost> host;
  ui::HeadlessWindow w = h.open_window<DropHost>({400, 300}, [&](ui::Window&, ui::App& app) {
    auto desktop = app.new_entity<state::Desktop>([](auto&) { return state::Desktop{}; });
    host = app.new_entity<DropHost>([&](auto&) {
      DropHost drop{desktop};
      // The cover starts at x = 100, so of the pane only the strip from 0 to 100 still takes the
      // pointer.
      drop.cover = ui::Bounds{{100, 0}, {300, 300}};
      return drop;
    });
    return host;
  });
  settle(h, w);
  const DropHost& state = host.read(h.app());
  const auto drag = [&](ui::FileDropEvent::Phase phase, ui::Point at,
                        std::vector<std::filesystem::path> paths) {
    w.window().dispatch_event(ui::FileDropEvent{phase, at, std::move(paths)});
    // Drawing between events lets each paint record paths and register a listener with its own hit
    // area before the next event arrives.
    settle(h, w);
  };
  drag(ui::FileDropEvent::Phase::Entered, {150, 50}, files);
  EXPECT_FALSE(state.cell->paths);
  drag(ui::FileDropEvent::Phase::Dropped, {150, 50}, {});
  EXPECT_TRUE(state.delivered->empty());
  // Remembered while the uncovered part is hovered, the paths still go nowhere when the release
  // comes over the covered part.
  drag(ui::FileDropEvent::Phase::Entered, {50, 50}, files);
  ASSERT_TRUE(state.cell->paths);
  // The listener tests the hover again at release, so paths recorded at x = 50 do not count for a
  // release at x = 150.
  drag(ui::FileDropEvent::Phase::Dropped, {150, 50}, {});
  EXPECT_TRUE(state.delivered->empty());
  w.drop_files({50, 50}, files);
  ASSERT_EQ(state.delivered->size(), 1u);
  EXPECT_EQ(state.delivered->front(), files);
}

TEST(ComposerSpace, CanvasLessInsetsAndRowNeverBelowZero) {
  ui::HeadlessApp h;
  ui::HeadlessWindow w = h.open_window<HeightHost>({100, 100}, [&](ui::Window&, ui::App& app) {
    return app.new_entity<HeightHost>([](auto&) { return HeightHost{}; });
  });
  settle(h, w);
  float row = 0;
  const ui::Bounds child[] = {{{0, 0}, {50, 20}}};
  measure_composer_row(row, child);
  // 20 px of child plus 8 px gives 28; the empty list afterwards must keep that, not fall back to
  // 8 or 0.
  EXPECT_EQ(row, 28);
  measure_composer_row(row, {});
  EXPECT_EQ(row, 28);
  float space = 0;
  // The row of 28 is below the 32 px minimum, which is what gets subtracted.
  EXPECT_TRUE(update_composer_space(space, {{0, 0}, {300, 100}}, kComposerInset, row, w.window()));
  EXPECT_EQ(space, 52);  // 100 − 16 − 32
  EXPECT_TRUE(w.window().needs_draw());
  settle(h, w);
  // The same inputs give 52 again, so no frame is queued; without this comparison each frame would
  // queue the next.
  EXPECT_FALSE(update_composer_space(space, {{0, 0}, {300, 100}}, kComposerInset, row, w.window()));
  EXPECT_FALSE(w.window().needs_draw());
  EXPECT_TRUE(update_composer_space(space, {{0, 0}, {300, 40}}, kComposerInset, row, w.window()));
  EXPECT_EQ(space, 0);
  EXPECT_TRUE(
      update_composer_space(space, {{0, 0}, {300, 100}}, kComposerInsetTight, 60, w.window()));
  // The tight inset takes 2 × 4 = 8 and the row of 60 exceeds the minimum: 100 - 8 - 60 = 32.
  EXPECT_EQ(space, 32);
}

TEST(Autoscroll, TheLaterRequestIsTheOneTaken) {
  ui::HeadlessApp h;
  ui::HeadlessWindow w = h.open_window<HeightHost>({100, 100}, [&](ui::Window&, ui::App& app) {
    return app.new_entity<HeightHost>([](auto&) { return HeightHost{}; });
  });
  scrolling::RevealCell cell;
  scrolling::request_autoscroll({{0, 10}, {5, 5}}, w.window());
  scrolling::request_autoscroll({{0, 40}, {5, 5}}, w.window());
  // Taking moves the request from the window into the cell, which leaves the window with no reveal
  // to hand out.
  scrolling::take_autoscroll(w.window(), cell);
  ASSERT_TRUE(cell.held);
  EXPECT_EQ(cell.held->origin.y, 40);
  EXPECT_FALSE(w.window().take_focus_reveal());
  // A second take finds nothing pending and empties the cell, so a held request lasts for one
  // take.
  scrolling::take_autoscroll(w.window(), cell);
  EXPECT_FALSE(cell.held);
}

TEST(TimelineScrollStep, RecordsFinishesTheTargetAndAsksForHistoryNearTheTop) {
  ui::HeadlessApp h;
  ui::HeadlessWindow w = h.open_window<HeightHost>({100, 100}, [&](ui::Window&, ui::App& app) {
    return app.new_entity<HeightHost>([](auto&) { return HeightHost{}; });
  });
  settle(h, w);
  TimelineState t;
  ui::ScrollHandle scroll;
  scroll.state().bounds = {{0, 0}, {300, 150}};
  scroll.state().max_offset = {0, 1000};
  scroll.state().offset = {0, -500};
  t.pending_offset = -2000;  // clamped to −1000: not reached yet
  t.target = {TimelineTarget::Kind::Key, 0, TimelineKey{kMessageKey, 4}};
  t.explicit_anchor = TimelineKey{};
  timeline_scroll_step(t, scroll, std::nullopt, w.window());
  EXPECT_TRUE(t.metrics.present);
  EXPECT_EQ(t.metrics.offset, -500);
  EXPECT_EQ(t.metrics.max_offset, 1000);
  // The pending offset is used up even though -500 has not reached -1000; the kept target is what
  // still marks the scroll as unfinished.
  EXPECT_FALSE(t.pending_offset);
  EXPECT_EQ(t.target.kind, TimelineTarget::Kind::Key);
  EXPECT_TRUE(w.window().needs_draw());
  settle(h, w);
  t.pending_offset = -500;  // reached: the target goes, the keyboard's anchor stays
  timeline_scroll_step(t, scroll, std::nullopt, w.window());
  EXPECT_EQ(t.target.kind, TimelineTarget::Kind::None);
  EXPECT_TRUE(t.explicit_anchor);
  EXPECT_FALSE(w.window().needs_draw());
  // 150 px visible: below 200 px from the top a request is queued, only with a Desktop.
  scroll.state().offset = {0, -199};
  timeline_scroll_step(t, scroll, std::nullopt, w.window());
  EXPECT_FALSE(w.window().needs_draw());
  ui::WeakEntity<state::Desktop> gone;
  {
    auto desktop = h.app().new_entity<state::Desktop>([](auto&) { return state::Desktop{}; });
    // The only strong handle ends with this scope, so the weak one then refers to a Desktop that
    // is gone.
    gone = desktop.downgrade();
  }
  timeline_scroll_step(t, scroll, gone, w.window());
  EXPECT_TRUE(w.window().needs_draw());
  settle(h, w);  // the step finds the Desktop gone and ends silently
  // Exactly 200 px from the top is not near enough, while 199 is.
  scroll.state().offset = {0, -200};
  timeline_scroll_step(t, scroll, gone, w.window());
  EXPECT_FALSE(w.window().needs_draw());
}

TEST(DeferredZoomStep, ResetGoesTo1AndAGoneDesktopIsLeftAlone) {
  marvek::testing::TempDir root;
  ui::HeadlessApp h;
  ui::HeadlessWindow w = h.open_window<HeightHost>({400, 300}, [&](ui::Window&, ui::App& app) {
    return app.new_entity<HeightHost>([](auto&) { return HeightHost{}; });
  });
  auto desktop = h.app().new_entity<state::Desktop>([&](auto&) {
    state::Desktop d;
    d.profile = session::layout::profile_paths(session::layout::profile_dir_layout(root.path()));
    fs::create_directories(d.profile.dirs.config);
    d.settings.appearance.zoom = 2.5f;
    return d;
  });
  settle(h, w);
  // Asked for inside an update, the step runs once the update has ended.
  desktop.update(h.app(), [&](state::Desktop& d, ui::Context<state::Desktop>&) {
    // The Desktop is in use by the surrounding update, so the step is only queued here and the
    // zoom still reads 2.5 on the next line.
    appearance::deferred_zoom_step(w.window(), desktop.downgrade(), appearance::reset_zoom_step);
    EXPECT_EQ(d.settings.appearance.zoom, 2.5f);
  });
  settle(h, w);
  EXPECT_EQ(desktop.read(h.app()).settings.appearance.zoom, 1.0f);
  appearance::deferred_zoom_step(w.window(), desktop.downgrade(), appearance::zoom_in_step);
  settle(h, w);
  EXPECT_EQ(desktop.read(h.app()).settings.appearance.zoom, 1.1f);
  // An empty weak handle reaches no Desktop, so the zoom stays at the 1.1 of the step before.
  appearance::deferred_zoom_step(w.window(), ui::WeakEntity<state::Desktop>{},
                                 appearance::reset_zoom_step);
  settle(h, w);
  EXPECT_EQ(desktop.read(h.app()).settings.appearance.zoom, 1.1f);
}

using namespace testing;

TEST(LinkFocus, OnlyAnExistingLinkOfTheFocusedMessageTakesTheFocus) {
  state::Desktop d;
  d.client.servers.push_back(testing::server("alpha"));
  d.client.selected_server = "alpha";
  d.client.selected_conversation = 0;
  d.client.servers[0].conversations[0].rows = {message(1, 10), message(2, 20)};
  // Two links share the first block and one sits alone in the second, so the index in the whole
  // list and the index within a block differ.
  d.messages.render_cache[1].document = document(
      {paragraph("a b", TextRole::Paragraph, 1, {{{0, 1}, "https://a/"}, {{2, 3}, "https://b/"}}),
       paragraph("c", TextRole::Paragraph, 1, {{{0, 1}, "https://c/"}})});
  const std::vector<DocumentLink> links = message_links(d, 0, 1);
  EXPECT_EQ(links, (std::vector<DocumentLink>{
                       {"https://a/", 0, 0}, {"https://b/", 0, 1}, {"https://c/", 1, 0}}));
  EXPECT_TRUE(message_links(d, 0, 99).empty());  // never rendered: the empty document

  EXPECT_FALSE(current_link_focus(d));
  d.messages.selected_message = 1;
  // The cursor names message 1 and position 2 in its flat list of three links, which is the link
  // to c at block 1, span 0.
  focus_link(d, LinkCursor{1, 2});
  EXPECT_EQ(current_link_focus(d), (LinkCursor{1, 2}));
  ASSERT_TRUE(d.messages.link_hover);
  EXPECT_EQ(d.messages.link_hover->target, "https://c/");
  EXPECT_EQ(d.messages.link_hover->link, (HoveredLink{1, 0}));
  // Index 5 of three links: the old focus goes and nothing is focused.
  focus_link(d, LinkCursor{1, 5});
  // The old focus is cleared before the new index is looked up, so a failed request does not leave
  // the earlier link drawn as focused.
  EXPECT_FALSE(d.messages.link_cursor);
  EXPECT_EQ(d.messages.link_hover->phase, LinkHover::Phase::None);
  // A focus for another message than the focused one does not count.
  d.messages.link_cursor = LinkCursor{2, 0};
  EXPECT_FALSE(current_link_focus(d));
  // The focused message gone from the conversation: nothing is focused.
  d.messages.link_cursor.reset();
  // No row has id 7, so being selected is not enough: the message must still be in the
  // conversation.
  d.messages.selected_message = 7;
  focus_link(d, LinkCursor{7, 0});
  EXPECT_FALSE(d.messages.link_cursor);
  focus_link(d, std::nullopt);
  EXPECT_FALSE(d.messages.link_cursor);
}

TEST(RemoveAttachment, EveryCopyGoesAndAnEmptyConversationLeavesTheMap) {
  ui::HeadlessApp h;
  auto desktop = h.app().new_entity<state::Desktop>([](auto&) {
    state::Desktop d;
    const auto file = [](std::uint64_t id) {
      attachments::Attachment a;
      a.id = id;
      a.item = attachments::FileAttachment{"f", "/nonexistent/f", 1, false};
      return a;
    };
    d.composer_attachments[{"alpha", 0}] = {file(1), file(2), file(3)};
    // Id 2 is present in two conversations, and in this one it is the sole attachment.
    d.composer_attachments[{"beta", 4}] = {file(2)};
    d.composer_notice = compose::ComposerNotice{"alpha", 0, "Not sent"};
    return d;
  });
  desktop.update(h.app(), [](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    remove_attachment(d, 2, cx);
  });
  const state::Desktop& d = desktop.read(h.app());
  // One entry left means that beta's key went with its last attachment rather than staying with an
  // empty list.
  ASSERT_EQ(d.composer_attachments.size(), 1u);
  const auto& left = d.composer_attachments.at({"alpha", 0});
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].id, 1u);
  EXPECT_EQ(left[1].id, 3u);
  // The notice about alpha goes too once an attachment is removed.
  EXPECT_FALSE(d.composer_notice);
}

}  // namespace
}  // namespace marvek::desktop::view
