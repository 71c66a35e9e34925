// The Qt backend's frame costs: painting a display list of plain rectangles against the same
// rectangles through QPainter::fillRect, and laying out cached texts against shaping them afresh.

#include <benchmark/benchmark.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <QTextLine>
#include <string>
#include <vector>

#include "ui-qt/render/renderer.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui-qt/text/qt_text_system.hpp"
#include "ui/color.hpp"

namespace {

using namespace marvek;

// Builds the same list for a given n on each call, so both painting benchmarks draw identical
// rectangles. The remainders scatter them and keep them inside the image: the furthest right edge
// possible is 959 + 63 = 1022 of 1024, the lowest 719 + 41 = 760 of 768. Index 30, for example,
// lands at (150, 150) with size 54 by 12.
ui::DisplayList rects(int n) {
  ui::DisplayList list;
  list.size = {1024, 768};
  for (int i = 0; i < n; ++i) {
    const auto f = static_cast<float>(i);
    ui::QuadPrim q;
    q.bounds = {{static_cast<float>((i * 37) % 960), static_cast<float>((i * 53) % 720)},
                {24 + static_cast<float>(i % 40), 12 + static_cast<float>(i % 30)}};
    // The remainder keeps the hue below 1: index 100 gives 1.3, which wraps to 0.3. Alpha stays 1,
    // so neither benchmark has translucent colours to blend.
    q.background = ui::hsla(std::fmod(f * 0.013f, 1.0f), 0.6f, 0.5f, 1);
    list.primitives.push_back(q);
  }
  return list;
}

void BM_PaintDisplayList(benchmark::State& state) {
  ui_qt::OffscreenApp h;
  const ui::DisplayList list = rects(static_cast<int>(state.range(0)));
  QImage target(1024, 768, QImage::Format_ARGB32_Premultiplied);
  // The painter is opened and closed inside the timed loop, here and in the baseline, so that
  // setup weighs equally on both. The list and the image are made once, outside the timing.
  for (auto _ : state) {
    QPainter p(&target);
    h.renderer().paint(p, list, 1);
    p.end();
    benchmark::DoNotOptimize(target.constBits());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PaintDisplayList)->Arg(2000);

void BM_FillRects_Baseline(benchmark::State& state) {
  ui_qt::offscreen_gui_application();
  const ui::DisplayList list = rects(static_cast<int>(state.range(0)));
  // Colours and rectangles are converted to Qt's types before the loop, which leaves the fillRect
  // calls and the painter's own setup to be timed.
  std::vector<std::pair<QRectF, QColor>> plain;
  for (const ui::Primitive& prim : list.primitives) {
    // Relies on rects() adding nothing but QuadPrim; another kind of primitive would make std::get
    // throw.
    const auto& q = std::get<ui::QuadPrim>(prim);
    const ui::Rgba8 c = ui::to_rgba8(q.background);
    plain.push_back(
        {QRectF(q.bounds.origin.x, q.bounds.origin.y, q.bounds.size.width, q.bounds.size.height),
         QColor(c.r, c.g, c.b, c.a)});
  }
  QImage target(1024, 768, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter p(&target);
    for (const auto& [r, c] : plain) p.fillRect(r, c);
    p.end();
    benchmark::DoNotOptimize(target.constBits());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FillRects_Baseline)->Arg(2000);

std::vector<std::string> texts(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    // The number makes each text different, so a layout kept for one can't answer for another.
    out.push_back("Message " + std::to_string(i) + " from the channel about the evening's plans");
  }
  return out;
}

void BM_TextCached(benchmark::State& state) {
  ui_qt::offscreen_gui_application();
  ui_qt::QtTextSystem text;
  const auto strings = texts(static_cast<int>(state.range(0)));
  const ui::FontSpec font{"", 14, 400, false};
  std::vector<ui::TextLine> lines;
  // This pass must use the same font, width and wrap mode as the timed one; if they differ, the
  // first timed pass meets layouts that were not prepared here.
  for (const auto& s : strings) text.layout_lines(font, s, 300, ui::LineWrap::Words, lines);  // warm
  for (auto _ : state) {
    for (const auto& s : strings) {
      text.layout_lines(font, s, 300, ui::LineWrap::Words, lines);
      benchmark::DoNotOptimize(lines.data());
    }
    // Each pass over all the strings counts as one frame, and the cost of ending it is part of the
    // measured time.
    text.end_frame();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TextCached)->Arg(500);

void BM_TextShape_Baseline(benchmark::State& state) {
  ui_qt::offscreen_gui_application();
  ui_qt::QtTextSystem text;
  const auto strings = texts(static_cast<int>(state.range(0)));
  std::vector<QString> qstrings;
  // Converted ahead of the loop so that the UTF-8 to UTF-16 step stays out of the shaping time.
  for (const auto& s : strings) qstrings.push_back(QString::fromStdString(s));
  const QFont font = text.font({"", 14, 400, false});
  for (auto _ : state) {
    for (const QString& s : qstrings) {
      QTextLayout layout(s, font);
      QTextOption o;
      o.setWrapMode(QTextOption::WordWrap);
      layout.setTextOption(o);
      layout.beginLayout();
      // createLine returns an invalid line once the text is used up. The width has to be set on
      // each line before the next is created, since it decides how much text the line takes and
      // where the next one starts.
      for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
        l.setLineWidth(300);
        benchmark::DoNotOptimize(l.naturalTextWidth());
      }
      layout.endLayout();
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TextShape_Baseline)->Arg(500);

// A composer holding a large paste (thousands of lines with an emoji each), edited key by key:
// every frame lays the whole text out again, of which one line changed.
std::string long_text(int lines) {
  std::string out;
  for (int i = 0; i < lines; ++i) {
    // Newlines go between lines and not after the last, so what follows the final newline is a
    // full line. The baseline depends on this when it cuts that line out.
    if (i > 0) out += '\n';
    out += "line " + std::to_string(i) + " \xC3\xBC \xF0\x9F\x98\x80 some text here to fill it up";
  }
  return out;
}

// Takes the text by value because it grows by one character per iteration, and each run starts
// again from the unedited text. Both edit benchmarks share this loop, so they differ in the length
// of the text alone.
void edit_and_lay_out(benchmark::State& state, std::string text) {
  ui_qt::offscreen_gui_application();
  ui_qt::QtTextSystem system;
  const ui::FontSpec font{"", 14, 400, false};
  std::vector<ui::TextLine> lines;
  system.layout_lines(font, text, 600, ui::LineWrap::Words, lines);  // warm
  benchmark::DoNotOptimize(system.intrinsic_widths(font, text));
  for (auto _ : state) {
    text.push_back('x');  // a key typed at the end: a text never laid out before
    benchmark::DoNotOptimize(system.intrinsic_widths(font, text));
    system.layout_lines(font, text, 600, ui::LineWrap::Words, lines);
    benchmark::DoNotOptimize(lines.data());
    system.end_frame();
  }
}

void BM_EditOneLineOfALongText(benchmark::State& state) {
  edit_and_lay_out(state, long_text(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_EditOneLineOfALongText)->Arg(6000)->Unit(benchmark::kMillisecond);

// What an edit costs at the least: the edited line laid out alone.
void BM_EditOneLineOfALongText_Baseline(benchmark::State& state) {
  std::string text = long_text(static_cast<int>(state.range(0)));
  edit_and_lay_out(state, text.substr(text.rfind('\n') + 1));
}
BENCHMARK(BM_EditOneLineOfALongText_Baseline)->Arg(6000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
