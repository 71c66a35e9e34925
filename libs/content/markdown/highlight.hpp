#pragma once

// Code blocks of a message become coloured code runs. The highlighting data is loaded on the
// first code block a process renders, kept in the process's cell and reused by every later
// rendering; a message without code never loads it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "content/document/document.hpp"
#include "content/error/content_error.hpp"
#include "content/highlight/engine.hpp"

namespace marvek::content::markdown {

struct HighlightAssets {
  highlight::Grammar syntaxes;  // the syntax set, its styles resolved against the theme
  highlight::Theme theme;
};

// The dumps the cell loads from: the built-in ones, or others for tests.
struct HighlightData {
  ByteView syntax_dump;
  ByteView theme_collection;
};
HighlightData builtin_highlight_data();

// A set-once cell of the assets. One thread renders at a time, so it takes no lock. A failed load
// leaves it empty, to be tried again by the next code block.
class HighlightCell {
 public:
  HighlightCell();
  explicit HighlightCell(HighlightData data, highlight::MatchLimits limits = {});

  // The assets, loading them when the cell is empty: MissingTheme or InvalidSyntaxes.
  Result<const HighlightAssets*, ContentError> get();
  const HighlightAssets* loaded() const noexcept { return assets_.get(); }
  std::size_t loads() const noexcept { return loads_; }  // successful loads so far
  const highlight::MatchLimits& limits() const noexcept { return limits_; }

 private:
  HighlightData data_;
  highlight::MatchLimits limits_;
  std::unique_ptr<const HighlightAssets> assets_;
  std::size_t loads_ = 0;
};

// The syntax for a fence's language token: the last one listing it as an extension, else the
// last one named so (both ASCII-case-insensitively), else the last "Plain Text".
const highlight::Syntax& select_syntax(const highlight::SyntaxSet& set,
                                       const std::optional<std::string>& language);

// A code block whose runs cover `code` exactly; the language token is kept as it came.
Result<Block, ContentError> highlight_code(HighlightCell& cell, std::optional<std::string> language,
                                           std::string_view code);

}  // namespace marvek::content::markdown
