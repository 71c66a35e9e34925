// A frame of a tree shaped like the main window (server rail, sidebar rows, a timeline
// viewport): building the elements, laying them out, hit areas and the display list. Two
// baselines take the same argument: a visit of the frame's own elements, and a visit of a plain
// vector tree of the same shape. BM_Frame reports the time of building (build_us) apart from
// layout and display list (layout_paint_us), and the allocations per frame, which must not grow
// with the number of elements once the frame's storage is warm.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "../support/counting_allocator.hpp"
#include "ui/headless.hpp"
#include "ui/ui.hpp"

namespace marvek::ui {
namespace {

// How many of each part make a tree of about `elements` elements.
struct Shape {
  int tiles;
  int rows;
  int messages;
  // Integer division rounds each part down, and rows take what tiles and messages leave. For 3000
  // elements the budget is 2970: 59 tiles, 2970 * 2 / 5 / 8 = 148 messages, and (2970 - 177 -
  // 1184) / 5 = 321 rows. For 300 it gives 5 tiles, 13 messages and 30 rows. At 30 elements or
  // fewer all three are 0 and the fixed frame remains. The result is approximate; count in
  // MainWindow holds the number really built.
  explicit Shape(int elements) {
    // 3 elements per tile, 5 per sidebar row, 8 per message; the fixed frame is about 30.
    const int budget = std::max(0, elements - 30);
    tiles = budget / 50;
    messages = budget * 2 / 5 / 8;
    rows = (budget - tiles * 3 - messages * 8) / 5;
  }
};

struct MainWindow {
  Shape shape;
  FocusHandle focus;
  int count = 0;
  Element* root = nullptr;  // the last frame's tree, for the baseline

  AnyElement render(Window&, Context<MainWindow>&) {
    const Hsla ink = rgb(27, 33, 48), muted = rgb(93, 102, 120), hover = rgb(211, 217, 226);
    // render() runs once per frame, so without this reset the count would add up over frames.
    count = 0;
    // Counts an element and hands it back unchanged. Each element built below has to pass through
    // it once, or the reported number of elements falls short.
    auto n = [&](auto e) {
      ++count;
      return e;
    };
    Div rail = n(div()
                     .id("server-list")
                     .flex()
                     .flex_col()
                     .items_center()
                     .gap(px(8))
                     .w(px(84))
                     .h_full()
                     .padding_top(px(8))
                     .overflow_hidden()
                     .bg(rgb(230, 232, 236)));
    for (int i = 0; i < shape.tiles; ++i) {
      // child() adds to rail in place, so its result can be dropped. The slot, the tile and its
      // text are the three elements per tile that Shape reckons with.
      rail.child(n(div()
                       .id(ElementId("server-slot", static_cast<std::uint64_t>(i)))
                       .flex_shrink_0()
                       .child(n(div()
                                    .id(ElementId("server-tile", static_cast<std::uint64_t>(i)))
                                    .size(px(48))
                                    .rounded(px(24))
                                    .flex()
                                    .items_center()
                                    .justify_center()
                                    .bg(rgb(233, 236, 240))
                                    .hover([=](StyleRefiner& s) { s.bg(hover); })
                                    .cursor_pointer()
                                    .on_click([](const ClickEvent&, Window&, App&) {})
                                    .child(n(text("MV")))))));
    }
    // Takes the height left between heading and status: 800 - 48 - 56 = 696 px. Under flexbox
    // rules a zero minimum height lets it become smaller than its rows, so it scrolls and doesn't
    // push the status out.
    Div list = n(div()
                     .id("channel-list")
                     .flex()
                     .flex_col()
                     .flex_1()
                     .min_h(px(0))
                     .overflow_y_scroll()
                     .padding_x(px(8)));
    for (int i = 0; i < shape.rows; ++i) {
      // Rows are 32 px high and don't shrink, so about 22 fit in the list. With 321 rows most lie
      // outside the view but are still built every frame, as this is a plain list and not a
      // virtual one. The left padding cycles through 0, 14, 28 and 42 px.
      list.child(n(div()
                       .id(ElementId("channel-row", static_cast<std::uint64_t>(i)))
                       .flex()
                       .items_center()
                       .gap(rem(0.5))
                       .h(px(32))
                       .flex_shrink_0()
                       .padding_left(px(14 * (i % 4)))
                       .rounded(px(6))
                       .hover([=](StyleRefiner& s) { s.bg(hover); })
                       .child(n(icon("hash").size(px(18)).tint(muted)))
                       .child(n(div().flex_1().min_w(px(0)).truncate().child(
                           n(text("a channel with a name"))))))
                     .child(n(div()
                                  .flex_shrink_0()
                                  .padding_x(px(6))
                                  .rounded_full()
                                  .bg(rgb(59, 91, 219))
                                  .child(n(text("12"))))));
    }
    // list is moved in here, so all its rows must have been added before this point.
    Div sidebar =
        n(div().id("sidebar").flex().flex_col().w(px(248)).h_full().flex_shrink_0().bg(
              rgb(242, 243, 246)))
            .child(n(div()
                         .id("sidebar-heading")
                         .flex()
                         .items_center()
                         .h(px(48))
                         .padding_x(px(12))
                         .gap(px(8))
                         .flex_shrink_0()
                         .child(n(div().flex_1().min_w(px(0)).truncate().font_weight(700).child(
                             n(text("My server")))))
                         .child(n(div()
                                      .id("server-settings")
                                      .size(px(32))
                                      .track_focus(focus)
                                      .child(n(icon("settings").size(px(18))))))))
            .child(std::move(list))
            .child(n(div()
                         .id("own-status")
                         .flex()
                         .items_center()
                         .h(px(56))
                         .flex_shrink_0()
                         .gap(px(8))
                         .padding_x(px(8))
                         .child(n(div().size(px(34)).rounded_full().bg(rgb(90, 60, 200))))
                         .child(n(div()
                                      .flex()
                                      .flex_col()
                                      .flex_1()
                                      .min_w(px(0))
                                      .child(n(text("nickname")))
                                      .child(n(text("Connected")))))));
    // Content is aligned to the bottom, so when the messages overflow it is the older ones that
    // run off the top and are clipped.
    Div timeline = n(div()
                         .id("timeline-content")
                         .flex()
                         .flex_col()
                         .justify_end()
                         .padding(rem(1))
                         .flex_1()
                         .min_h(px(0))
                         .overflow_hidden());
    for (int i = 0; i < shape.messages; ++i) {
      // One message is eight elements: the entry, the avatar, the text column, its header line,
      // the name, the time's box, the time and the body.
      timeline.child(n(
          div()
              .id(ElementId("entry-message", static_cast<std::uint64_t>(i)))
              .group("message")
              .flex()
              .flex_shrink_0()
              .gap(rem(0.75))
              .padding_top(rem(0.75))
              .padding_x(rem(0.5))
              .rounded(px(6))
              .hover([=](StyleRefiner& s) { s.bg(hover); })
              .child(n(div().size(px(40)).flex_shrink_0().rounded_full().bg(rgb(40, 120, 90))))
              .child(n(div()
                           .flex()
                           .flex_col()
                           .flex_1()
                           .min_w(px(0))
                           .gap(px(2))
                           .child(n(div()
                                        .flex()
                                        .gap(rem(0.5))
                                        .child(n(text("someone")))
                                        .child(n(div().text_color(muted).text_size(rem(0.75)).child(
                                            n(text("Today at 12:00")))))))
                           .child(n(text("a message body that is long enough to wrap across a "
                                         "couple of lines in the pane")))))));
    }
    // Gets the space the fixed parts leave: 1280 - 84 - 248 = 948 px in width, with 800 - 48 - 60
    // = 692 px of height for the timeline.
    Div pane = n(div()
                     .id("conversation")
                     .flex()
                     .flex_col()
                     .flex_1()
                     .min_w(px(0))
                     .h_full()
                     .text_color(ink)
                     .child(n(div().id("conversation-header").h(px(48)).flex_shrink_0()))
                     .child(std::move(timeline))
                     .child(n(div().id("composer").h(px(60)).flex_shrink_0())));
    Div window = n(div()
                       .id("window")
                       .flex()
                       .size_full()
                       .child(std::move(rail))
                       .child(std::move(sidebar))
                       .child(std::move(pane)));
    // Taken before window is handed over as the return value. The pointer refers to this frame's
    // tree and is replaced by the next render, so a reader must not draw a frame while walking it.
    root = window.element();
    return window;
  }
};

struct Harness {
  // Declared first and so destroyed last, after the view handle and the window that were made from
  // it.
  HeadlessApp h;
  std::optional<HeadlessWindow> w;
  Entity<MainWindow> view;
  explicit Harness(int elements) {
    // The window is opened in the constructor's body because the callback assigns view, which is
    // declared after w and wouldn't exist yet during w's own initialisation.
    w.emplace(h.open_window<MainWindow>({1280, 800}, [&](Window&, App& app) {
      view = app.new_entity<MainWindow>([&](Context<MainWindow>& cx) {
        return MainWindow{Shape(elements), cx.focus_handle()};
      });
      return view;
    }));
    // Keeps the cost of gathering inspection data out of these frames.
    w->window().set_inspection(false);
    // This point is inside the sidebar (x from 84 to 332) and its list (y from 48 to 744), on row
    // (300 - 48) / 32 = 7. The frames thus include one row with its hover style applied.
    w->mouse_move({300, 300});
    // These frames also fill in root and count, which BM_ElementVisit_Baseline relies on, as it
    // draws none itself.
    for (int i = 0; i < 3; ++i) frame();  // warm the frame's storage
  }
  void frame() {
    w->window().refresh();
    w->window().draw();
  }
};

void BM_Frame(benchmark::State& state) {
  Harness harness(static_cast<int>(state.range(0)));
  // Read after the harness is built, so allocations for opening the window and warming up don't
  // count.
  const std::size_t before = g_allocations.load();
  std::size_t frames = 0;
  Duration build{}, layout{}, prepaint{}, paint{};
  for (auto _ : state) {
    harness.frame();
    benchmark::DoNotOptimize(harness.w->window().display_list().primitives.data());
    // The timings describe the frame just drawn, so they are added up on every turn.
    const auto& t = harness.w->window().frame_timings();
    build += t.render;
    layout += t.layout;
    prepaint += t.prepaint;
    paint += t.paint;
    ++frames;
  }
  // At least 1, so the divisions below hold even if no frame was drawn.
  const double n = static_cast<double>(std::max<std::size_t>(1, frames));
  state.counters["elements"] = harness.view.read(harness.h.app()).count;
  state.counters["primitives"] =
      static_cast<double>(harness.w->window().display_list().primitives.size());
  state.counters["allocs_per_frame"] = static_cast<double>(g_allocations.load() - before) / n;
  // Turns a total into the mean per frame: 2 s over 4000 frames gives 500 µs.
  auto us = [&](Duration d) { return std::chrono::duration<double, std::micro>(d).count() / n; };
  state.counters["build_us"] = us(build);
  state.counters["layout_paint_us"] = us(layout + prepaint + paint);
  state.counters["layout_us"] = us(layout);
  state.counters["prepaint_us"] = us(prepaint);
  state.counters["paint_us"] = us(paint);
}
// Two sizes a factor of ten apart, so that allocs_per_frame can be compared between them: a frame
// that allocated per element would show it in the larger run.
BENCHMARK(BM_Frame)->Arg(300)->Arg(3000)->Unit(benchmark::kMicrosecond);

// The same nodes as a plain tree, visited once.
struct PlainNode {
  // With 1 in every node, the sum that visit() returns is the number of nodes.
  float value = 1;
  std::vector<PlainNode> children;
};

// Follows MainWindow::render() by hand, with the same Shape and nesting; a change to the tree
// there has to be repeated here for the comparison to hold. Braced lists copy their nodes, so each
// part must be complete before it goes into its parent. The copying happens ahead of the timed
// loop.
PlainNode plain_tree(int elements) {
  const Shape s(elements);
  PlainNode root;
  PlainNode rail;
  // Slot, tile and text, one inside the other.
  for (int i = 0; i < s.tiles; ++i) rail.children.push_back({1, {{1, {{1, {}}}}}});
  PlainNode list;
  // A row with an icon, a name box holding its text and a badge holding its text.
  for (int i = 0; i < s.rows; ++i)
    list.children.push_back({1, {{1, {}}, {1, {{1, {}}}}, {1, {{1, {}}}}}});
  // The three children are the heading, the list and the status line, in the order in which
  // render() adds them.
  PlainNode sidebar{
      1, {{1, {{1, {{1, {}}}}, {1, {{1, {}}}}}}, list, {1, {{1, {}}, {1, {{1, {}}, {1, {}}}}}}}};
  PlainNode timeline;
  for (int i = 0; i < s.messages; ++i) {
    timeline.children.push_back({1, {{1, {}}, {1, {{1, {{1, {}}, {1, {{1, {}}}}}}, {1, {}}}}}});
  }
  PlainNode pane{1, {{1, {}}, timeline, {1, {}}}};
  root.children = {rail, sidebar, pane};
  return root;
}

// Goes depth first, each node before its children; a leaf returns just its own value. A float
// holds whole numbers exactly up to 16,777,216, so the count is exact for trees of a few thousand
// nodes.
float visit(const PlainNode& n) {
  float sum = n.value;
  for (const PlainNode& c : n.children) sum += visit(c);
  return sum;
}

void BM_Visit_Baseline(benchmark::State& state) {
  const PlainNode root = plain_tree(static_cast<int>(state.range(0)));
  float nodes = 0;
  for (auto _ : state) {
    nodes = visit(root);
    // Makes the result count as used, so the compiler can't drop the visit.
    benchmark::DoNotOptimize(nodes);
  }
  state.counters["elements"] = nodes;
}
BENCHMARK(BM_Visit_Baseline)->Arg(3000)->Unit(benchmark::kMicrosecond);

// The elements of a built frame themselves, visited once: the same nodes in their own storage.
std::uint64_t visit_elements(const Element* e) {
  std::uint64_t sum = 0;
  // The loop follows the siblings and the recursion goes down to the first child; a null pointer
  // ends both. Siblings of the element passed in are visited too. Adding layout_id makes the visit
  // read from each element; the sum itself has no meaning.
  for (; e != nullptr; e = e->next_sibling) sum += e->layout_id + visit_elements(e->first_child());
  return sum;
}

void BM_ElementVisit_Baseline(benchmark::State& state) {
  Harness harness(static_cast<int>(state.range(0)));
  // The tree of the last warm-up frame. The loop below draws nothing, so root keeps pointing at
  // the same tree throughout.
  const Element* root = harness.view.read(harness.h.app()).root;
  std::uint64_t sum = 0;
  for (auto _ : state) {
    sum = visit_elements(root);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ElementVisit_Baseline)->Arg(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace marvek::ui

BENCHMARK_MAIN();
