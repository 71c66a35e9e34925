/*
 * Checks the slide curve and its key rules, the ids of timeline entries, and the recording of
 * anchored rows. The slide tests call the functions with fixed instants, so no real time passes.
 * The anchor test opens a headless window on RowStack and compares the nodes left in its registry
 * with the bounds the window reports.
 */
#include "view/elements/rows.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "ui/headless.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view {
namespace {

using std::chrono::milliseconds;
// An hour past the zero instant, so that the case 5 ms before the start still lies after zero.
const ui::Instant kRowsStart = ui::Instant{} + std::chrono::hours(1);

TEST(RowSlides, CriticallyDampedReturnWithinTheSlide) {
  RowSlides slides;
  slides[{0, 7, 0}] = {kRowsStart, 40};
  EXPECT_EQ(row_slide_offset(slides, 0, 8, kRowsStart), 0.0f);  // no entry
  EXPECT_FLOAT_EQ(row_slide_offset(slides, 0, 7, kRowsStart), 40.0f);
  // 110 ms is half the slide: (1 + 8 * 0.5) * exp(-4) = 0.0916 of the offset is left.
  EXPECT_NEAR(row_slide_offset(slides, 0, 7, kRowsStart + milliseconds(110)) / 40, 0.0916f, 1e-3);
  EXPECT_EQ(row_slide_offset(slides, 0, 7, kRowsStart + milliseconds(220)), 0.0f);
  EXPECT_FLOAT_EQ(row_slide_offset(slides, 0, 7, kRowsStart - milliseconds(5)),
                  40.0f);  // clock anomaly
  EXPECT_FLOAT_EQ(sidebar_bump_offset(slides, 0, 7, kRowsStart), 40.0f);
}

TEST(RowSlides, OnlyListenerRowsAreToldApartByTheirChannel) {
  RowSlides slides;
  slides[{1, 5, 3}] = {kRowsStart, 10};
  slides[{2, 5, 1}] = {kRowsStart, 20};
  slides[{2, 5, 2}] = {kRowsStart, 30};
  EXPECT_EQ(slides.size(), 3u);
  // The lookup key {1, 5, 99} equals the stored {1, 5, 3}, because b is compared as 0 unless the
  // kind is 2.
  EXPECT_FLOAT_EQ(row_slide_offset(slides, 1, 5, 99, kRowsStart), 10.0f);  // any b
  EXPECT_FLOAT_EQ(row_slide_offset(slides, 2, 5, 1, kRowsStart), 20.0f);
  EXPECT_FLOAT_EQ(row_slide_offset(slides, 2, 5, 2, kRowsStart), 30.0f);
  EXPECT_EQ(row_slide_offset(slides, 2, 5, 3, kRowsStart), 0.0f);
  // Overwrites the offset 10 with 11 under the key already stored, so the map does not grow.
  slides[{1, 5, 4}] = {kRowsStart, 11};  // the same user row
  EXPECT_EQ(slides.size(), 3u);
}

TEST(TimelineEntry, IdsByKind) {
  // The intro drops its index: 3 and 4 give the same id.
  EXPECT_EQ(timeline_entry_id(TimelineEntryKind::Intro, 3), ui::ElementId("entry-intro"));
  EXPECT_EQ(timeline_entry_id(TimelineEntryKind::Intro, 4), ui::ElementId("entry-intro"));
  EXPECT_EQ(timeline_entry_id(TimelineEntryKind::Message, 3), ui::ElementId("entry-message", 3));
  EXPECT_EQ(timeline_entry_id(TimelineEntryKind::Activity, 3), ui::ElementId("entry-activity", 3));
  EXPECT_EQ(timeline_entry_id(TimelineEntryKind::Run, 3), ui::ElementId("entry-run", 3));
}

// Three wrapped rows, each recorded by its anchor.
struct RowStack {
  std::shared_ptr<AnchorRegistry> registry = std::make_shared<AnchorRegistry>();
  float first_height = 20;
  ui::AnyElement render(ui::Window&, ui::Context<RowStack>&) {
    // Anchors append during layout, after render has returned. Without this, a second frame would
    // leave six entries where the test expects three.
    registry->clear();
    ui::Div list = ui::div("list").flex().flex_col();
    for (std::uint64_t i = 0; i < 3; ++i) {
      const auto kind = i == 0 ? TimelineEntryKind::Intro : TimelineEntryKind::Message;
      list = std::move(list).child(
          anchor_element(registry, AnchorKey{1, 100 + i, 7, 0},
                         timeline_entry_element(kind, i,
                                                ui::div(ui::ElementId("body", i))
                                                    .h(ui::px(i == 0 ? first_height : 30))
                                                    .child(ui::text_fmt("row {}", i)))));
    }
    return list;
  }
};

TEST(AnchorElement, RecordsTheLayoutNodeOfEveryWrappedRow) {
  ui::HeadlessApp h;
  ui::Entity<RowStack> view;
  ui::HeadlessWindow w = h.open_window<RowStack>({200, 200}, [&](ui::Window&, ui::App& app) {
    view = app.new_entity<RowStack>([](ui::Context<RowStack>&) { return RowStack{}; });
    return view;
  });
  EXPECT_EQ(w.find("entry-intro")->bounds.size.height, 20);
  // The rows are 20, 30 and 30 px high, so the third starts at 20 + 30 = 50.
  EXPECT_EQ(w.find("entry-message", 2)->bounds.origin.y, 50);
  EXPECT_EQ(w.text("entry-message", 1), "row 1");
  const auto registry =
      view.update(h.app(), [](RowStack& r, ui::Context<RowStack>&) { return r.registry; });
  ASSERT_EQ(registry->entries().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(registry->entries()[i].key.row_id, 100 + i);
    // The anchor reuses the entry wrapper's node and the wrapper has no padding, so the node and
    // the body inside it start at the same y: 0, 20 and 50.
    EXPECT_EQ(w.window().layout_engine().bounds(registry->entries()[i].node).origin.y,
              w.find("body", i)->bounds.origin.y);
  }
}

}  // namespace
}  // namespace marvek::desktop::view
