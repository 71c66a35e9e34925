// The formula lookup on the paint path: a hit in a cache of 512 formulas, against a plain hash
// map find of a string key of the same length.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "math/formulas.hpp"
#include "ui/headless.hpp"

namespace {

using namespace marvek;
using namespace marvek::desktop::math;

constexpr int kEntries = 512;

std::string latex_of(int i) { return "\\frac{x_{" + std::to_string(i) + "}}{y^2}"; }

void BM_FormulaLookupHit(benchmark::State& state) {
  ui::HeadlessApp h;
  Cache cache;
  for (int i = 0; i < kEntries; ++i) {
    auto formula = std::make_shared<RenderedFormula>();
    formula->width = formula->height = 1;
    formula->coverage = {255};
    formula->size = 24;
    cache.entries.emplace(FormulaKey{latex_of(i), false, size_key(24)},
                          Entry{states::Ready{std::move(formula)}, 0});
  }
  h.app().set_global<Cache>(std::move(cache));
  const std::string latex = latex_of(kEntries / 2);
  for (auto _ : state) {
    auto found = formula_for_span(latex, false, 20, 1.2F, h.app());
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FormulaLookupHit);

void BM_HashMapFind_Baseline(benchmark::State& state) {
  std::unordered_map<std::string, int> map;
  for (int i = 0; i < kEntries; ++i) map.emplace(latex_of(i), i);
  const std::string latex = latex_of(kEntries / 2);
  for (auto _ : state) {
    auto it = map.find(latex);
    benchmark::DoNotOptimize(it);
  }
}
BENCHMARK(BM_HashMapFind_Baseline);

}  // namespace

BENCHMARK_MAIN();
