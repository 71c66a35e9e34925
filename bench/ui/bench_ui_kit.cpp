// The widget kit's frame costs. One frame of a 100,000-item list of mixed heights (the
// variable list: only the items in view are built, their heights cached) against a uniform
// list of as many rows; and a frame of a form with the inspection that the accessibility
// bridge reads against the same frame without it.

#include <benchmark/benchmark.h>

#include <string>

#include "ui/headless.hpp"
#include "ui/kit/kit.hpp"
#include "ui/kit/list/list_state.hpp"
#include "ui/kit/text/text_field.hpp"
#include "ui/ui.hpp"

namespace marvek::ui {
namespace {

// Both lists build their rows here, so a row's content costs the same in each and the difference
// lies in the list.
AnyElement row(std::size_t i, float height) {
  return div(ElementId("row", i))
      .flex()
      .items_center()
      .h(px(height))
      .padding_x(px(8))
      .child(text_fmt("Message {}", i));
}

struct VariableList {
  // Lives in the view, not in render(), so what the list has cached carries over from one frame to
  // the next.
  kit::ListState state;
  AnyElement render(Window&, Context<VariableList>&) {
    return div("root").size_full().child(
        kit::list("timeline", state, [](std::size_t i, Window&, App&) {
          // Heights cycle through 24, 36, 48 and 60 px, which average 42 px, the height of every
          // uniform row. Both lists are thus 4,200,000 px tall at 100,000 rows and show a similar
          // number of rows in the 900 px window.
          return row(i, 24.0f + static_cast<float>(i % 4) * 12.0f);
        }).size_full());
  }
};

struct UniformRows {
  std::size_t count;
  AnyElement render(Window&, Context<UniformRows>&) {
    return div("root").size_full().child(
        uniform_list("timeline", count,
                     [](std::size_t begin, std::size_t end, ListItems& items, Window&, App&) {
                       // The range is half-open: begin is built, end is not.
                       for (std::size_t i = begin; i < end; ++i) items.push(row(i, 42.0f));
                     })
            .size_full());
  }
};

void BM_ListFrame(benchmark::State& state) {
  HeadlessApp h;
  const auto n = static_cast<std::size_t>(state.range(0));
  HeadlessWindow w = h.open_window<VariableList>({800, 900}, [&](Window&, App& app) {
    return app.new_entity<VariableList>(
        [&](Context<VariableList>&) { return VariableList{kit::ListState(n)}; });
  });
  for (auto _ : state) {
    // Asks for a new frame on each turn, so that draw() has one to produce. The window and its
    // view are made once, outside the timing.
    w.window().refresh();
    w.draw();
  }
}
BENCHMARK(BM_ListFrame)->Arg(100000);

void BM_UniformListFrame_Baseline(benchmark::State& state) {
  HeadlessApp h;
  const auto n = static_cast<std::size_t>(state.range(0));
  HeadlessWindow w = h.open_window<UniformRows>({800, 900}, [&](Window&, App& app) {
    return app.new_entity<UniformRows>([&](Context<UniformRows>&) { return UniformRows{n}; });
  });
  for (auto _ : state) {
    w.window().refresh();
    w.draw();
  }
}
BENCHMARK(BM_UniformListFrame_Baseline)->Arg(100000);

// A sample form: labelled fields (one masked), buttons and a list of servers.
struct SampleForm {
  // Holds the field entities across frames; render() only makes new views onto them, so their text
  // isn't set up again each time.
  std::vector<Entity<kit::TextField>> fields;
  AnyElement render(Window&, Context<SampleForm>&) {
    Div form = div("form").flex().flex_col().gap(px(8)).padding(px(16));
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // child() is called on the moved form and its result is assigned back, so form is whole
      // again before the next turn.
      form = std::move(form).child(div(ElementId("field-row", i))
                                       .flex()
                                       .gap(px(8))
                                       .child(div().w(px(120)).child(text_fmt("Field {}", i)))
                                       .child(div().flex_grow().child(view(fields[i]))));
    }
    // Role, label and click handler give the inspection something to gather from each of the 20
    // entries.
    for (std::size_t i = 0; i < 20; ++i) {
      form = std::move(form).child(div(ElementId("server", i))
                                       .role(Role::Button)
                                       .aria_label("Server")
                                       .padding(px(4))
                                       .on_click([](const ClickEvent&, Window&, App&) {})
                                       .child(text_fmt("Server {}", i)));
    }
    return div("root").size_full().child(std::move(form));
  }
};

// Both benchmarks run this same form and differ in one flag, so subtracting their times gives the
// cost of the inspection.
void frame_of_form(benchmark::State& state, bool inspecting) {
  HeadlessApp h;
  kit::init(h.app());
  HeadlessWindow w = h.open_window<SampleForm>({800, 900}, [&](Window&, App& app) {
    return app.new_entity<SampleForm>([&](Context<SampleForm>&) {
      SampleForm f;
      for (int i = 0; i < 8; ++i) {
        f.fields.push_back(app.new_entity<kit::TextField>([&](Context<kit::TextField>& cx) {
          // Of the eight fields, the fourth (i == 3) is masked.
          kit::TextField t(cx, {.id = "field", .label = "Field", .masked = i == 3});
          t.set_text("some text in the field", cx);
          return t;
        }));
      }
      return f;
    });
  });
  // Set before the loop, so every timed frame runs in the same mode.
  w.window().set_inspection(inspecting);
  for (auto _ : state) {
    w.window().refresh();
    w.draw();
  }
  // Read after the loop, so it describes the last frame and shows how many nodes the measured
  // inspection covered.
  state.counters["inspected"] = static_cast<double>(w.window().inspected().size());
}

void BM_FrameWithInspection(benchmark::State& state) { frame_of_form(state, true); }
BENCHMARK(BM_FrameWithInspection);

void BM_Frame_Baseline(benchmark::State& state) { frame_of_form(state, false); }
BENCHMARK(BM_Frame_Baseline);

}  // namespace
}  // namespace marvek::ui
BENCHMARK_MAIN();
