/*
 * Builds the drawable form of one message text block for a frame from its base style runs, an
 * optional hovered link and an optional selection. message_text_element sends the runs through
 * drawn_runs, which returns either the caller's list or a filled and split copy, and
 * layout_message_text then copies that result into the element with a new layout slot. The
 * element's cell points at that same slot, so whatever layout writes there is visible through
 * both. Runs must arrive sorted and without overlaps, because the code walks them with a single
 * forward cursor.
 */
#include "view/message/message_text.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "ui/div.hpp"
#include "view/elements/rich_content.hpp"
#include "view/message/document_text.hpp"

namespace marvek::desktop::view {

// The pointer is borrowed from the block, or from the shared string it holds, so it must not
// outlive them. A Rule is stored as a Text block but yields null, as images and breaks do, so
// callers need a null check even for a Text.
const std::string* block_text(const PreparedBlock& block) {
  if (const auto* t = std::get_if<prepared::Text>(&block)) {
    if (t->role == TextRole::Rule) return nullptr;
    return t->text.get();
  }
  if (const auto* c = std::get_if<prepared::Code>(&block)) return c->code.get();
  if (const auto* m = std::get_if<prepared::Math>(&block)) return &m->source;
  return nullptr;
}

// The theme is resolved during the call, so a colour kept from before a theme switch stays as it
// was.
ui::Hsla selection_background() {
  constexpr float kAlpha = 112.0F / 255.0F;
  return ui::themed(ui::rgba(0x3B, 0x5B, 0xDB, kAlpha), ui::rgba(0x5B, 0x7C, 0xFA, kAlpha))
      .resolve();
}

void dense_runs(std::span<const PreparedRun> runs, std::uint64_t length,
                std::vector<PreparedRun>& out) {
  dense_split(
      runs, length, std::nullopt, [](PreparedRun&) {}, out);
}

// The result views either `runs` or `first`, so both must outlive it. `runs` must not point into
// `first`, which is cleared before the runs are read.
std::span<const PreparedRun> drawn_runs(std::span<const PreparedRun> runs, std::uint64_t length,
                                        std::optional<ByteRange> link,
                                        std::optional<ByteRange> selection,
                                        std::vector<PreparedRun>& first,
                                        std::vector<PreparedRun>& second) {
  if (!link && !selection) return runs;
  if (!link || !selection) {
    const ui::Hsla background = selection_background();
    dense_split(
        runs, length, link ? link : selection,
        [&](PreparedRun& r) {
          if (link) {
            r.underline = RunUnderline{};
          } else {
            r.background = background;
          }
        },
        first);
    return first;
  }
  // Both: one pass that cuts each filled run at the four ends, the same runs as splitting at
  // the link and then at the selection (underline first, so a selected link keeps both).
  second.clear();
  const std::optional<ui::Hsla> background = selection_background();
  const std::optional<RunUnderline> underline = RunUnderline{};
  const std::uint64_t link_from = link->start;
  const std::uint64_t link_to = link->end;
  const std::uint64_t sel_from = selection->start;
  const std::uint64_t sel_to = selection->end;
  std::array<std::uint64_t, 4> cuts{link_from, link_to, sel_from, sel_to};
  std::sort(cuts.begin(), cuts.end());
  first.clear();
  // At most n runs and n + 1 gaps, and each of the four cuts can add one piece: 2n + 5.
  first.reserve(2 * runs.size() + 5);
  const auto piece = [&](const PreparedRun& run, std::uint64_t from, std::uint64_t to) {
    PreparedRun& p = first.emplace_back(run);
    p.start = from;
    p.end = to;
    // A piece is never empty and never straddles a range end, so comparing both ends is enough,
    // and an empty range matches nothing.
    if (from >= link_from && to <= link_to) p.underline = underline;
    if (from >= sel_from && to <= sel_to) p.background = background;
  };
  const auto emit = [&](const PreparedRun& run) {
    std::uint64_t from = run.start;
    // Both comparisons are strict, so a cut shared by two range ends splits only once. With link
    // and selection both 5-9, a run 0-22 gives 0-5, 5-9 and 9-22: the second 5 is no longer above
    // `from`.
    for (const std::uint64_t cut : cuts) {
      if (cut > from && cut < run.end) {
        piece(run, from, cut);
        from = cut;
      }
    }
    if (run.end > from) piece(run, from, run.end);
  };
  // The first range end above `at`; the ends only grow, so the scan goes forward once.
  std::size_t next = 0;
  // Calls must come with a non-decreasing `at`, since cuts once passed are not looked at again.
  // The maximum means that no cut is left.
  const auto cut_above = [&](std::uint64_t at) {
    while (next < cuts.size() && cuts[next] <= at) ++next;
    return next < cuts.size() ? cuts[next] : std::numeric_limits<std::uint64_t>::max();
  };
  // Marks the runs of `from_index` on that lie inside [from, to): none of them is cut by a
  // range end, so they are one sorted stretch.
  const auto mark = [&](std::size_t from_index, std::uint64_t from, std::uint64_t to, auto&& set) {
    const auto begin = first.begin() + static_cast<std::ptrdiff_t>(from_index);
    auto lo = std::partition_point(begin, first.end(),
                                   [&](const PreparedRun& r) { return r.start < from; });
    const auto hi =
        std::partition_point(lo, first.end(), [&](const PreparedRun& r) { return r.end <= to; });
    for (; lo != hi; ++lo) set(*lo);
  };
  std::uint64_t cursor = 0;
  for (std::size_t i = 0; i < runs.size();) {
    const PreparedRun& run = runs[i];
    if (run.start > cursor) {
      PreparedRun gap;
      gap.start = cursor;
      gap.end = run.start;
      emit(gap);
    }
    // A stretch of touching runs that no range end cuts is copied at once and marked in place.
    std::uint64_t limit = cut_above(run.start);
    std::size_t j = i;
    // With runs 0-3, 3-5, 5-9 and cuts 3, 5, 7, 9 the limit moves from 3 to 5 to 7. The third run
    // ends past 7, so the first two are copied and the third is split on the next turn. A gap also
    // ends the stretch, because it has to be filled first.
    while (j < runs.size() && runs[j].end <= limit &&
           (j == i || runs[j].start == runs[j - 1].end)) {
      // A run that ends exactly on the limit is not cut by it, so the limit moves on for the run
      // that starts there.
      if (runs[j].end == limit) limit = cut_above(limit);
      ++j;
    }
    if (j == i) {
      emit(run);
      cursor = run.end;
      ++i;
      continue;
    }
    const std::size_t at = first.size();
    first.insert(first.end(), runs.begin() + static_cast<std::ptrdiff_t>(i),
                 runs.begin() + static_cast<std::ptrdiff_t>(j));
    mark(at, link_from, link_to, [&](PreparedRun& p) { p.underline = underline; });
    mark(at, sel_from, sel_to, [&](PreparedRun& p) { p.background = background; });
    cursor = runs[j - 1].end;
    i = j;
  }
  // The tail after the last run is a gap too. With no runs at all it covers the whole text, which
  // is how an unstyled block still shows a selection.
  if (cursor < length) {
    PreparedRun gap;
    gap.start = cursor;
    gap.end = length;
    emit(gap);
  }
  return first;
}

StyledMessageText layout_message_text(SharedText text, std::span<const PreparedRun> runs,
                                      std::span<const ByteRange> code_ranges) {
  StyledMessageText out;
  out.text = std::move(text);
  out.layout_slot = std::make_shared<LayoutSlot>();
  if (!runs.empty()) out.runs.emplace(runs.begin(), runs.end());
  if (!code_ranges.empty()) {
    const std::string_view name = configured_code_font();
    // The family is looked up once and copied to each range. If the configured name has no
    // resolved family, the name itself is used.
    const std::string family(resolved_code_font_of(name).value_or(name));
    out.code_ranges.reserve(code_ranges.size());
    for (const ByteRange& r : code_ranges) out.code_ranges.emplace_back(r, family);
  }
  return out;
}

MessageText message_text_element(const ui::ElementId& id, SharedText text,
                                 std::span<const PreparedRun> runs,
                                 std::span<const ByteRange> code_ranges,
                                 std::optional<ByteRange> selection,
                                 std::optional<ByteRange> hovered_link, SharedLinks links,
                                 std::size_t link_count, SharedFormulas formulas,
                                 std::size_t formula_count) {
  const std::uint64_t length = text ? text->size() : 0;
  std::vector<PreparedRun> first;
  std::vector<PreparedRun> second;
  // `drawn` may view the local `first`, so the element takes copies of the runs and never keeps
  // the span.
  const std::span<const PreparedRun> drawn =
      drawn_runs(runs, length, hovered_link, selection, first, second);
  MessageText out;
  out.styled = layout_message_text(text, drawn, code_ranges);
  out.cell = std::make_shared<LayoutCell>();
  out.cell->slot = out.styled.layout_slot;
  out.id = id;
  out.text = std::move(text);
  out.links = std::move(links);
  out.link_count = link_count;
  // With a count of zero a formula list that was passed in is dropped. Otherwise the drawn runs
  // are kept, not the base ones, so text rebuilt around its formulas still has the underline and
  // the selection.
  if (formula_count > 0) {
    out.formulas = std::move(formulas);
    out.formula_count = formula_count;
    out.formula_runs.emplace(drawn.begin(), drawn.end());
    out.formula_code_ranges.emplace(code_ranges.begin(), code_ranges.end());
  }
  return out;
}

ui::AnyElement message_text_view(const MessageText& text) { return shaped_text_element(text); }

}  // namespace marvek::desktop::view
