// The formula renderer against its engine: a mix of 20 formulas rendered whole (conversion,
// engine, rasterising, alpha) against the engine process compiling the same prepared sources
// through the same pipe. The engine runs unsandboxed here, from the source tree's tools/engine.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "build_paths.hpp"
#include "math/latex/entry.hpp"
#include "math/render/renderer.hpp"

namespace {

using namespace marvek::math;

// `latex` points at a string literal, so nothing is owned. `size` reaches only the full render;
// the engine baseline does not use it.
struct Formula {
  const char* latex;
  bool display;
  float size;
};

// Both benchmarks report a literal 20 items per iteration, so adding or removing an entry means
// changing those two numbers too.
const Formula kMix[] = {
    {"x^2", false, 20},
    {"\\frac{a}{b}", false, 20},
    {"\\sum_{k=0}^{n} k^2", true, 24},
    {"\\int_0^1 f(x)\\,dx", true, 24},
    {"\\sqrt{a^2+b^2}", false, 18},
    {"\\mathscr{L}", false, 20},
    {"\\overparen{ab}", false, 20},
    {"\\xrightarrow{f}", false, 20},
    {"\\begin{Vmatrix} a & b \\\\ c & d \\end{Vmatrix}", true, 20},
    {"\\alpha + \\beta = \\gamma", false, 16},
    {"e^{i\\pi} + 1 = 0", false, 20},
    {"\\lim_{x \\to 0} \\frac{\\sin x}{x} = 1", true, 24},
    {"\\binom{n}{k}", false, 20},
    {"\\left( \\frac{1}{2} \\right)", false, 20},
    {"a_1, a_2, \\ldots, a_n", false, 14},
    {"\\mathbb{R}^n", false, 20},
    {"\\nabla \\cdot \\vec{E} = \\frac{\\rho}{\\varepsilon_0}", true, 28},
    {"\\prod_{i=1}^{n} x_i", true, 20},
    {"f'(x) = \\lim_{h\\to 0}\\frac{f(x+h)-f(x)}{h}", true, 32},
    {"\\{ x \\mid x > 0 \\}", false, 20},
};

// Returns the first `node` found in PATH order, testing only that the file exists. An unset PATH
// searches /usr/bin, and a search without a match ends at the fixed path below.
std::string find_node() {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    // Empty and relative entries are skipped, so the result is an absolute path: "bin::/opt/bin"
    // tests only /opt/bin/node.
    if (!dir.empty() && dir[0] == '/' && std::filesystem::exists(dir + "/node")) {
      return dir + "/node";
    }
    // The last entry has no colon. Without this exit, npos + 1 would wrap to 0, erase nothing and
    // loop forever.
    if (colon == std::string::npos) break;
    rest.erase(0, colon + 1);
  }
  return "/usr/bin/node";
}

// Built on the first call and then shared by both benchmarks, which call it ahead of their timed
// loops so that creation is not measured.
render::FormulaWorld& world() {
  static render::FormulaWorld w =
      render::FormulaWorld::create({find_node(), MARVEK_MATH_ENGINE}).value();
  return w;
}

void BM_RenderFormula(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    for (const auto& f : kMix) {
      auto r = render::render_formula(w, f.latex, f.display, f.size);
      if (!r) state.SkipWithError(r.error().message().c_str());
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_RenderFormula)->Unit(benchmark::kMillisecond);

void BM_EngineCompile_Baseline(benchmark::State& state) {
  auto& w = world();
  // Conversion and source building happen once here, leaving only the engine calls in the timed
  // loop.
  std::vector<std::pair<std::string, std::string>> prepared;
  for (const auto& f : kMix) {
    const auto typst = latex::to_typst(f.latex).value();
    prepared.emplace_back(render::formula_source(typst, f.display),
                          render::baseline_probe(typst, f.display));
  }
  for (auto _ : state) {
    for (const auto& [source, probe] : prepared) {
      auto r = w.engine().compile(source, probe);
      // Two failures are caught: a call that gives no result, and a result that is itself not ok.
      if (!r || !r->ok) state.SkipWithError("the engine failed");
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_EngineCompile_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
