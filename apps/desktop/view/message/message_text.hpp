#pragma once

// The data of one selectable text element of a message (a text or code block): the runs drawn
// on this frame, with the hovered link underlined first and the selection painted behind the
// selected bytes, the inline code ranges with their font, and a fresh layout cell that the
// element fills when it is laid out.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ui/element.hpp"
#include "view/message/prepared.hpp"

namespace marvek::desktop::view {

struct StyledMessageText {
  SharedText text;
  std::optional<std::vector<PreparedRun>> runs;                // none when the caller passed none
  std::vector<std::pair<ByteRange, std::string>> code_ranges;  // with the family drawn in
  std::shared_ptr<LayoutSlot> layout_slot;
};

// A link handler and what it needs to find the activated link.
struct LinkActivation {
  std::shared_ptr<const std::function<void(const TextLink&, ui::Window&, ui::App&)>> handler;
  SharedText text;
  std::shared_ptr<LayoutCell> cell;
  SharedLinks links;
};

struct MessageText {
  StyledMessageText styled;
  std::shared_ptr<LayoutCell> cell;
  ui::ElementId id;
  SharedText text;
  SharedLinks links;
  std::size_t link_count = 0;
  SharedFormulas formulas;
  std::size_t formula_count = 0;
  // Kept only with inline formulas, so that the text can be rebuilt with them in place.
  std::optional<std::vector<PreparedRun>> formula_runs;
  std::optional<std::vector<ByteRange>> formula_code_ranges;
  std::optional<LinkActivation> link_activation;
};

// The selection background: #3B5BDB light, #5B7CFA dark, at alpha 112/255.
ui::Hsla selection_background();

// Fills the gaps of `runs` over a text of `length` bytes with default runs and splits the
// result at `range` (when given), applying `change` to the overlapping copies. `out` is
// cleared and sized once for the worst case.
template <class Change>
void dense_split(std::span<const PreparedRun> runs, std::uint64_t length,
                 std::optional<ByteRange> range, Change&& change, std::vector<PreparedRun>& out);

// Every run and gap of `runs` over `length` bytes, once each, in order.
void dense_runs(std::span<const PreparedRun> runs, std::uint64_t length,
                std::vector<PreparedRun>& out);

// The runs drawn on this frame: `link` underlined, then `selection` painted, each pass into
// one of the two lists (the first is reused when only one pass applies). Without either the
// runs pass through unchanged.
std::span<const PreparedRun> drawn_runs(std::span<const PreparedRun> runs, std::uint64_t length,
                                        std::optional<ByteRange> link,
                                        std::optional<ByteRange> selection,
                                        std::vector<PreparedRun>& first,
                                        std::vector<PreparedRun>& second);

StyledMessageText layout_message_text(SharedText text, std::span<const PreparedRun> runs,
                                      std::span<const ByteRange> code_ranges);

MessageText message_text_element(const ui::ElementId& id, SharedText text,
                                 std::span<const PreparedRun> runs,
                                 std::span<const ByteRange> code_ranges,
                                 std::optional<ByteRange> selection,
                                 std::optional<ByteRange> hovered_link, SharedLinks links,
                                 std::size_t link_count, SharedFormulas formulas,
                                 std::size_t formula_count);

// The element that shows a message text: its runs shaped under its id, with the layout cell
// filled with its lines once painted.
ui::AnyElement message_text_view(const MessageText& text);

// --- template definition

template <class Change>
void dense_split(std::span<const PreparedRun> runs, std::uint64_t length,
                 std::optional<ByteRange> range, Change&& change, std::vector<PreparedRun>& out) {
  out.clear();
  out.reserve(2 * runs.size() + 3);
  const auto emit = [&](const PreparedRun& run) {
    if (!range) {
      out.push_back(run);
      return;
    }
    const std::uint64_t from = std::max(run.start, range->start);
    const std::uint64_t to = std::min(run.end, range->end);
    if (from >= to) {
      out.push_back(run);
      return;
    }
    if (run.start < from) {
      out.push_back(run);
      out.back().end = from;
    }
    out.push_back(run);
    out.back().start = from;
    out.back().end = to;
    change(out.back());
    if (run.end > to) {
      out.push_back(run);
      out.back().start = to;
    }
  };
  std::uint64_t cursor = 0;
  for (const PreparedRun& run : runs) {
    if (run.start > cursor) {
      PreparedRun gap;
      gap.start = cursor;
      gap.end = run.start;
      emit(gap);
    }
    emit(run);
    cursor = run.end;
  }
  if (cursor < length) {
    PreparedRun gap;
    gap.start = cursor;
    gap.end = length;
    emit(gap);
  }
}

}  // namespace marvek::desktop::view
