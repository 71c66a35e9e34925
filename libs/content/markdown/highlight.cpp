/*
 * Turns a code block's text and language token into coloured runs. The cell parses its dumps when
 * assets are first asked for and keeps the result, while a failed load stores nothing.
 * highlight_code picks a syntax from those assets and feeds the code line by line to one
 * Highlighter, so a string opened on one line can still colour the next. The syntax reference and
 * the assets pointer lead into the cell, which must outlive their use.
 */
#include "content/markdown/highlight.hpp"

#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "base/utf8.hpp"
#include "content/highlight/builtin.hpp"

namespace marvek::content::markdown {

namespace {

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

HighlightData builtin_highlight_data() {
  return {highlight::builtin_syntax_dump(), highlight::builtin_theme_collection()};
}

HighlightCell::HighlightCell() : HighlightCell(builtin_highlight_data()) {}

HighlightCell::HighlightCell(HighlightData data, highlight::MatchLimits limits)
    : data_(data), limits_(limits) {}

Result<const HighlightAssets*, ContentError> HighlightCell::get() {
  if (assets_) return assets_.get();
  // The theme comes first because the grammar is built against it; if both dumps are bad, the
  // missing theme is the error reported.
  auto theme = highlight::read_theme(data_.theme_collection, highlight::kThemeName);
  if (!theme) return fail(ContentError::missing_theme());
  auto set = highlight::read_syntax_dump(data_.syntax_dump);
  if (!set) return fail(ContentError::invalid_syntaxes());
  // A dump that reads well can still fail here, for example when one of its patterns is "(".
  auto grammar = highlight::Grammar::build(std::move(*set), *theme);
  if (!grammar) return fail(ContentError::invalid_syntaxes());
  auto loaded = std::make_unique<const HighlightAssets>(
      HighlightAssets{std::move(*grammar), std::move(*theme)});
  // Set once: had the cell been filled meanwhile, the stored copy would stay.
  if (!assets_) {
    assets_ = std::move(loaded);
    ++loads_;
  }
  return assets_.get();
}

const highlight::Syntax& select_syntax(const highlight::SyntaxSet& set,
                                       const std::optional<std::string>& language) {
  const auto& syntaxes = set.syntaxes;
  if (language) {
    for (auto it = syntaxes.rbegin(); it != syntaxes.rend(); ++it) {
      for (const std::string& e : it->extensions) {
        if (equal_ascii_nocase(e, *language)) return *it;
      }
    }
    for (auto it = syntaxes.rbegin(); it != syntaxes.rend(); ++it) {
      if (equal_ascii_nocase(it->name, *language)) return *it;
    }
  }
  for (auto it = syntaxes.rbegin(); it != syntaxes.rend(); ++it) {
    if (it->name == "Plain Text") return *it;
  }
  // Unknown tokens end up above, so a set without "Plain Text" stops the whole process instead of
  // returning an error.
  std::fputs("All syntax sets ought to have a plain text syntax\n", stderr);
  std::abort();
}

Result<Block, ContentError> highlight_code(HighlightCell& cell, std::optional<std::string> language,
                                           std::string_view code) {
  block::Code out{std::move(language), {}};
  // Returning before the cell is touched lets an empty block succeed even with broken dumps.
  if (code.empty()) return out;
  const HighlightAssets* assets = MARVEK_TRY(cell.get());
  const highlight::Syntax& syntax = select_syntax(assets->syntaxes.set(), out.language);
  // Patterns run over valid UTF-8 only; anything else is shown as typed.
  const std::uint32_t root = is_valid_utf8(code) ? syntax.root : highlight::kNone;
  highlight::Highlighter lines(assets->syntaxes, root, cell.limits());
  std::size_t from = 0;
  while (from < code.size()) {
    const auto nl = code.find('\n', from);
    // The newline stays with its line: "a\nb" is cut into [0, 2) and [2, 3), and a final newline
    // adds no empty piece.
    const std::size_t to = nl == std::string_view::npos ? code.size() : nl + 1;
    auto done = lines.line(code.substr(from, to - from), out.runs);
    if (!done) return fail(ContentError::highlight(std::move(done.error())));
    from = to;
  }
  return out;
}

}  // namespace marvek::content::markdown
