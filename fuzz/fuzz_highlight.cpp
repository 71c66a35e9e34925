// The code highlighter on outside data. The first byte picks what the rest is:
//   0: a syntax dump, read and, when valid, run over a fixed text with every syntax;
//   1: a syntax number and code for the built-in grammars;
//   2: a pattern line and code, the pattern put into a small grammar.
// Whatever the input, the runs of a block cover its code exactly and never hold an empty text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "content/highlight/engine.hpp"
#include "content/highlight/testing.hpp"
#include "content/markdown/highlight.hpp"

namespace {

using namespace marvek::content;

void check(std::string_view code, const std::vector<CodeRun>& runs) {
  std::string joined;
  for (const auto& r : runs) {
    if (r.text.empty()) std::abort();
    joined += r.text;
  }
  if (joined != code) std::abort();
}

void run_lines(const highlight::Grammar& g, std::uint32_t root, std::string_view code) {
  highlight::Highlighter h(g, root, highlight::MatchLimits{20'000, 1'000, 4'096});
  std::vector<CodeRun> runs;
  std::size_t from = 0;
  while (from < code.size()) {
    const auto nl = code.find('\n', from);
    const std::size_t to = nl == std::string_view::npos ? code.size() : nl + 1;
    if (!h.line(code.substr(from, to - from), runs)) return;  // a reported engine error
    from = to;
  }
  check(code, runs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto set = highlight::read_syntax_dump(marvek::as_bytes(rest));
      if (!set) return 0;
      auto g = highlight::Grammar::build(std::move(*set), highlight::testing::test_theme());
      if (!g) return 0;
      for (const auto& s : g->set().syntaxes) {
        run_lines(*g, s.root, "kw \"a\\\"b\" # c\nqx aq xq (a\n\"open\nx\"");
      }
      return 0;
    }
    case 1: {
      static markdown::HighlightCell cell;
      const auto& set = cell.get().value()->syntaxes.set();
      const auto& syntax = set.syntaxes[static_cast<std::uint8_t>(rest[0]) % set.syntaxes.size()];
      const std::string_view code = rest.substr(1);
      auto block = markdown::highlight_code(
          cell, syntax.extensions.empty() ? syntax.name : syntax.extensions.front(), code);
      if (!block) std::abort();  // the built-in grammars fail on no input
      check(code, std::get<block::Code>(*block).runs);
      return 0;
    }
    default: {
      const auto nl = rest.find('\n');
      if (nl == std::string_view::npos) return 0;
      auto set = highlight::testing::toy_set();
      set.patterns[0] = std::string(rest.substr(0, nl));
      auto g = highlight::Grammar::build(std::move(set), highlight::testing::test_theme());
      if (!g) return 0;
      const std::string_view code = rest.substr(nl + 1);
      if (!marvek::is_valid_utf8(code)) return 0;
      run_lines(*g, 5, code);
      return 0;
    }
  }
}
