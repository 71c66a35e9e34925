// The whole conversion of the LaTeX corpus (tools/vectors/math/corpus.txt), output check
// included, against the reader's token loop alone over the same formulas
// (`BM_PeekTokens_Baseline/corpus`). Goal: the conversion within 8 times the token loop.
// `BM_CheckOutput/corpus` is the share of the output check (parse and walk) in it.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "build_paths.hpp"
#include "math/latex/converter.hpp"
#include "math/latex/entry.hpp"

namespace {

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> out;
    std::ifstream in(MARVEK_MATH_CORPUS);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] != '#') out.push_back(line);
    }
    return out;
  }();
  return lines;
}

std::size_t corpus_bytes() {
  std::size_t n = 0;
  for (const std::string& f : corpus()) n += f.size();
  return n;
}

void BM_ToTypst(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& formula : corpus()) {
      auto result = marvek::math::latex::to_typst(formula);
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
  state.counters["formulas"] = static_cast<double>(corpus().size());
}

// The output check alone (parse and walk) over the corpus's converted markup.
void BM_CheckOutput(benchmark::State& state) {
  std::vector<std::string> markup;
  for (const std::string& formula : corpus()) {
    if (auto result = marvek::math::latex::to_typst(formula)) markup.push_back(*result);
  }
  for (auto _ : state) {
    for (const std::string& text : markup) {
      const auto root = marvek::math::typst::parse_math(text);
      auto checked = marvek::math::latex::check_output(root, nullptr);
      benchmark::DoNotOptimize(checked);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
}

void BM_PeekTokens_Baseline(benchmark::State& state) {
  using namespace marvek::math::latex;
  for (auto _ : state) {
    for (const std::string& formula : corpus()) {
      Converter c;
      c.input = formula;
      for (;;) {
        const auto token = take_token(c);
        if (!token || token->kind == TokenKind::End) break;
        benchmark::DoNotOptimize(token->length);
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
}

const bool registered = [] {
  benchmark::RegisterBenchmark("BM_ToTypst/corpus", BM_ToTypst);
  benchmark::RegisterBenchmark("BM_CheckOutput/corpus", BM_CheckOutput);
  benchmark::RegisterBenchmark("BM_PeekTokens_Baseline/corpus", BM_PeekTokens_Baseline);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
