// The whole Markdown scan of a mixed 64 KiB message (lists, emphasis, code, links, math) against
// one `cmark_parse_document` of the same text (`BM_CmarkParse_Baseline/65536`). The scan parses
// twice (three times when a rejected formula changes the text); the goal is within 4 times the
// baseline. `BM_Parse/65536` is one pass
// of our parser over the same text. `BM_RenderMarkdown/65536` renders the same text into a
// Document (scan, walk and builder) against `cmark_markdown_to_html` of it
// (`BM_CmarkToHtml_Baseline/65536`); the goal is within 5 times the baseline.
// `BM_HighlightPython/16384` highlights 16 KiB of Python as one code block with the built-in
// grammar (loaded once, outside the loop) against one PCRE2 pass of a single keyword pattern over
// the same text (`BM_RegexScan_Baseline/16384`); the goal is within 10 times the baseline.
#include <benchmark/benchmark.h>
#include <cmark.h>

#include <cstdlib>
#include <string>

#include "content/highlight/regex.hpp"
#include "content/markdown/highlight.hpp"
#include "content/markdown/parser.hpp"
#include "content/markdown/render.hpp"
#include "content/markdown/scan.hpp"

namespace {

std::string message(std::size_t size) {
  static const std::string kPiece =
      "# Notes on *the* build\n\n"
      "> quoted **advice** with `code` and a [link](https://example.com/a_b)\n"
      "> continued on a second line\n\n"
      "- first item with ~~strike~~ and $x^2 + y^2$\n"
      "  - nested item, see https://example.org/path?q=1\n"
      "- second item with <https://marvek.example/$home$>\n\n"
      "1. one\n2. two with \\*escapes\\* &amp; entities\n\n"
      "```cpp\nint main() { return 0; }\n```\n\n"
      "$$\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}$$ and plain text that goes on for a while.\n\n";
  std::string out;
  while (out.size() + kPiece.size() <= size) out += kPiece;
  out.append(size - out.size(), 'x');
  return out;
}

void BM_Scan(benchmark::State& state) {
  const std::string text = message(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto result = marvek::content::markdown::scan(text, {});
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Parse(benchmark::State& state) {
  const std::string text = message(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    marvek::content::markdown::Parser parser(text, {true, true});
    std::size_t n = 0;
    for (marvek::content::markdown::Event e; parser.next(e);) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CmarkParse_Baseline(benchmark::State& state) {
  const std::string text = message(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    cmark_node* doc = cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT);
    benchmark::DoNotOptimize(doc);
    cmark_node_free(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_RenderMarkdown(benchmark::State& state) {
  static marvek::content::markdown::HighlightCell cell;
  const std::string text = message(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto document = marvek::content::markdown::render(cell, text);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CmarkToHtml_Baseline(benchmark::State& state) {
  const std::string text = message(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    char* html = cmark_markdown_to_html(text.data(), text.size(), CMARK_OPT_DEFAULT);
    benchmark::DoNotOptimize(html);
    std::free(html);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

std::string python(std::size_t size) {
  static const std::string kPiece =
      "import os\n\n"
      "@dataclass\n"
      "class Entry(Base):\n"
      "    \"\"\"One entry of the index, with its path and size.\"\"\"\n\n"
      "    def __init__(self, path: str, size: int = 0) -> None:\n"
      "        self.path = path  # kept as given\n"
      "        self.size = size if size > 0 else os.stat(path).st_size\n\n"
      "    def describe(self):\n"
      "        return f\"{self.path}: {self.size} bytes\" + 'ok' * 2 + str(0x1F)\n\n";
  std::string out;
  while (out.size() + kPiece.size() <= size) out += kPiece;
  out.append(size - out.size(), '#');
  return out;
}

void BM_HighlightPython(benchmark::State& state) {
  static marvek::content::markdown::HighlightCell cell;
  const std::string text = python(static_cast<std::size_t>(state.range(0)));
  if (!cell.get()) state.SkipWithError("the built-in highlighting data does not load");
  for (auto _ : state) {
    auto block = marvek::content::markdown::highlight_code(cell, "py", text);
    benchmark::DoNotOptimize(block);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_RegexScan_Baseline(benchmark::State& state) {
  using marvek::content::highlight::Matcher;
  const std::string text = python(static_cast<std::size_t>(state.range(0)));
  const auto regex = marvek::content::highlight::Regex::compile("\\bdef\\b").value();
  Matcher matcher;
  for (auto _ : state) {
    std::size_t from = 0;
    std::size_t found = 0;
    while (matcher.search(regex, text, from).value() == Matcher::Outcome::Found) {
      from = matcher.end(0);
      ++found;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_Scan)->Arg(65536);
BENCHMARK(BM_Parse)->Arg(65536);
BENCHMARK(BM_CmarkParse_Baseline)->Arg(65536);
BENCHMARK(BM_RenderMarkdown)->Arg(65536);
BENCHMARK(BM_CmarkToHtml_Baseline)->Arg(65536);
BENCHMARK(BM_HighlightPython)->Arg(16384);
BENCHMARK(BM_RegexScan_Baseline)->Arg(16384);
BENCHMARK_MAIN();
