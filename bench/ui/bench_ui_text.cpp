// Typing a long password: each key inserts one character and the frame after it asks for the
// masks and the caret's place among them. Against the same keys into an unmasked model, whose
// shown text is the text itself.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "ui/text/text_model.hpp"

namespace marvek::ui {
namespace {

void type(benchmark::State& state, bool masked) {
  const auto keys = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    TextModel m({.masked = masked});
    std::size_t shown = 0;
    for (std::size_t i = 0; i < keys; ++i) {
      m.insert("a");
      shown += m.display_text().size() + m.to_display(m.head());
    }
    benchmark::DoNotOptimize(shown);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys));
}

void BM_TypeMasked(benchmark::State& state) { type(state, true); }
BENCHMARK(BM_TypeMasked)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_TypeUnmasked_Baseline(benchmark::State& state) { type(state, false); }
BENCHMARK(BM_TypeUnmasked_Baseline)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace marvek::ui

BENCHMARK_MAIN();
