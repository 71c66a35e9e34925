// Voice-server markup and page extraction against what they cannot do without: the markup
// conversion of a 64 KiB message against gumbo parsing the same HTML alone, and the extraction
// of a page with a 4 KiB head against one memchr over those head bytes, for bodies of 64 KiB and
// 1 MiB (the extraction reads the head only, so its cost must not follow the body).
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <cstring>
#include <string>

#include "content/markdown/highlight.hpp"
#include "content/markup/convert.hpp"
#include "content/preview/page.hpp"

namespace {

using namespace marvek;

std::string message(std::size_t size) {
  static constexpr std::string_view kPieces[] = {
      "<p>Hello <b>everyone</b>, the <i>meeting</i> is at <font color=red>ten</font>.</p>",
      "<ul><li>first item</li><li>second <a href='https://example.com/a'>link</a></li></ul>",
      "<table><tr><th>Name</th><th>Value</th></tr><tr><td>a</td><td>1</td></tr></table>",
      "<span style='color:#08f; font-weight:700'>styled</span> plain text &amp; more<br>",
      "<blockquote>quoted words</blockquote><pre>code ``` block</pre><h2>Title</h2>",
  };
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) out += kPieces[i % std::size(kPieces)];
  out.resize(size);
  return out;
}

std::string page(std::size_t size) {
  std::string head =
      "<!doctype html><html><head><meta charset=utf-8><title>A page title</title>"
      "<meta property=og:title content='The page'><meta property=og:description "
      "content='What it is about'><meta property=og:image content='https://example.com/a.png'>"
      "<script>var x = '<b>';</script><style>p { color: red }</style>";
  while (head.size() < 4096 - 30) head += "<meta name=x content='filler'>";
  head.resize(4096 - 14, ' ');
  head += "</head><body>";
  std::string out = head;
  while (out.size() < size) out += "<p>body text that is never read</p>";
  out.resize(size);
  return out;
}

void BM_MarkupRender(benchmark::State& state) {
  const std::string html = message(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto out = content::markup::render(html);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MarkupRender)->Arg(64 * 1024);

void BM_GumboParse_Baseline(benchmark::State& state) {
  const std::string html = message(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    benchmark::DoNotOptimize(output);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_GumboParse_Baseline)->Arg(64 * 1024);

void BM_ParsePage(benchmark::State& state) {
  const std::string body = page(static_cast<std::size_t>(state.range(0)));
  content::markdown::HighlightCell cell;
  for (auto _ : state) {
    auto out =
        content::preview::parse_page(cell, as_bytes(body), ipc::records::PreviewCharset::Utf8);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ParsePage)->Arg(64 * 1024)->Arg(1024 * 1024);

void BM_Memchr_Baseline(benchmark::State& state) {
  const std::string body = page(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const void* found = std::memchr(body.data(), 0, 4096);  // never found: the whole head is read
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_Memchr_Baseline)->Arg(64 * 1024)->Arg(1024 * 1024);

}  // namespace

BENCHMARK_MAIN();
