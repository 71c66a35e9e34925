#pragma once

// The display form of a rendered message document: one block per document block, with the
// style runs of both themes, the links, inline code ranges and formulas, decoded pictures. The
// heavy parts are shared, so that every frame passes them on without copying. Also the
// per-message selection and hovered link, and the records the blocks hand back for
// hit-testing.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ui/color.hpp"
#include "ui/display_list.hpp"
#include "ui/geometry.hpp"
#include "ui/text_system.hpp"
#include "view/message/atomic_spans.hpp"

namespace marvek::desktop::view {

using SharedText = std::shared_ptr<const std::string>;

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct RunUnderline {
  std::optional<ui::Hsla> color;  // none: the text's colour
  float thickness = 1;
  bool wavy = false;
  friend bool operator==(const RunUnderline&, const RunUnderline&) = default;
};

struct RunStrikethrough {
  std::optional<ui::Hsla> color;
  float thickness = 1;
  friend bool operator==(const RunStrikethrough&, const RunStrikethrough&) = default;
};

// A style over a byte range of a block's text; a run with nothing set takes the style around
// it. Runs of a block are sorted, do not overlap and may leave gaps.
struct PreparedRun {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::optional<ui::Hsla> color;
  std::optional<float> weight;
  std::optional<ui::Hsla> background;
  std::optional<RunUnderline> underline;
  std::optional<RunStrikethrough> strikethrough;
  std::optional<bool> italic;
  friend bool operator==(const PreparedRun&, const PreparedRun&) = default;
};
using SharedRuns = std::shared_ptr<const std::vector<PreparedRun>>;

struct TextLink {
  ByteRange range;
  std::string target;
};
using SharedLinks = std::shared_ptr<const std::vector<TextLink>>;

// Whether link `index` carries on the link before it: styles inside one link ("mi<b>dd</b>le")
// cut it into spans of one target that follow each other, which the keys, the hover and the
// screen reader treat as one link.
inline bool continues_link(std::span<const TextLink> links, std::size_t index) {
  return index > 0 && index < links.size() && links[index - 1].target == links[index].target &&
         links[index - 1].range.end == links[index].range.start;
}

// The bytes of the whole link that span `index` is part of.
inline ByteRange whole_link_range(std::span<const TextLink> links, std::size_t index) {
  std::size_t first = index;
  while (continues_link(links, first)) --first;
  std::size_t last = index;
  while (continues_link(links, last + 1)) ++last;
  return {links[first].range.start, links[last].range.end};
}

struct InlineFormula {
  ByteRange range;
  std::string latex;
};
using SharedFormulas = std::shared_ptr<const std::vector<InlineFormula>>;
using SharedRanges = std::shared_ptr<const std::vector<ByteRange>>;

enum class TextRole : std::uint8_t { Paragraph = 0, Heading = 1, Item = 2, Quote = 3, Rule = 4 };

namespace prepared {
struct Text {
  TextRole role = TextRole::Paragraph;
  std::uint8_t depth = 1;  // heading level or item nesting, from 1
  std::string label;       // an item's marker
  SharedText text;
  SharedRuns light;
  SharedRuns dark;
  SharedLinks links;
  SharedRanges code_ranges;
  SharedFormulas formulas;
};
struct Code {
  std::string label = "code";  // the language
  SharedText code;
  SharedRuns light;
  SharedRuns dark;
};
struct Image {
  std::shared_ptr<const ui::Image> picture;
  SharedText source;  // may be null
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct Math {
  std::string source;
  std::string latex;
};
struct Break {
  std::uint32_t count = 0;
};
}  // namespace prepared

using PreparedBlock =
    std::variant<prepared::Text, prepared::Code, prepared::Image, prepared::Math, prepared::Break>;

struct PreparedDocument {
  std::vector<PreparedBlock> blocks;
};

// The text a block contributes to selected and plain text (the code of a code block, the
// source of a formula); none for images and breaks.
const std::string* block_text(const PreparedBlock& block);

// The text selection inside one message's document: block index and byte offset at each end.
struct DocumentSelection {
  std::uint64_t start_block = 0;
  std::uint64_t start_offset = 0;
  std::uint64_t end_block = 0;
  std::uint64_t end_offset = 0;
  friend bool operator==(const DocumentSelection&, const DocumentSelection&) = default;
};

// The link under the pointer inside one message's document.
struct HoveredLink {
  std::uint64_t block = 0;
  std::uint64_t link = 0;
  friend bool operator==(const HoveredLink&, const HoveredLink&) = default;
};

// What the layout engine fills once the text is shaped: its bounds and one box per line.
struct LayoutSlot {
  bool laid_out = false;
  ui::Bounds bounds;
  std::vector<ui::Bounds> lines;
  // The shaped lines' byte ranges and the font they were measured with, for hit tests.
  std::vector<ui::TextLine> text_lines;
  std::string font_family;
  ui::FontSpec font;  // its family is taken from `font_family` at each use
  float line_height = 0;
  // Set when units (inline formulas) were laid out in place of their source: the text that was
  // laid out and the table from its offsets back to the source's. Hit tests answer in source
  // offsets either way.
  SharedText display_text;
  std::vector<AtomicSpan> spans;
  // A stretch of a line drawn in another font than the base one (bold, italic, code), which
  // moves what follows it on the line: its bytes (line offsets), where it was drawn, and how much
  // wider it is than in the base font. Per line; empty when nothing moved.
  struct Moved {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    float x = 0;
    float width = 0;
    float extra = 0;
    std::string family;  // empty: the base font's
    std::uint16_t weight = 400;
    bool italic = false;
  };
  std::vector<std::vector<Moved>> moved;
};

// Shared between a text element and its block's registry entry for the rest of the frame.
struct LayoutCell {
  std::shared_ptr<LayoutSlot> slot;
  std::vector<ui::Bounds> boxes;
};

// One per text or code block of a message, appended while the blocks render.
struct TextLayoutEntry {
  SharedText text;
  std::shared_ptr<LayoutCell> cell;
  std::uint64_t block = 0;
  SharedLinks links;  // none for code
  std::size_t link_count = 0;
};

}  // namespace marvek::desktop::view
