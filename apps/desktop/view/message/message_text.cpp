#include "view/message/message_text.hpp"

#include <algorithm>

#include "ui/div.hpp"
#include "view/elements/rich_content.hpp"

namespace marvek::desktop::view {

const std::string* block_text(const PreparedBlock& block) {
  if (const auto* t = std::get_if<prepared::Text>(&block)) {
    if (t->role == TextRole::Rule) return nullptr;
    return t->text.get();
  }
  if (const auto* c = std::get_if<prepared::Code>(&block)) return c->code.get();
  if (const auto* m = std::get_if<prepared::Math>(&block)) return &m->source;
  return nullptr;
}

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

std::span<const PreparedRun> drawn_runs(std::span<const PreparedRun> runs, std::uint64_t length,
                                        std::optional<ByteRange> link,
                                        std::optional<ByteRange> selection,
                                        std::vector<PreparedRun>& first,
                                        std::vector<PreparedRun>& second) {
  std::span<const PreparedRun> current = runs;
  if (link) {
    dense_split(
        current, length, link, [](PreparedRun& r) { r.underline = RunUnderline{}; }, first);
    current = first;
  }
  if (selection) {
    // The first pass's result is dense already, so one split pass does both steps.
    std::vector<PreparedRun>& out = link ? second : first;
    const ui::Hsla background = selection_background();
    dense_split(
        current, length, selection, [&](PreparedRun& r) { r.background = background; }, out);
    current = out;
  }
  return current;
}

StyledMessageText layout_message_text(SharedText text, std::span<const PreparedRun> runs,
                                      std::span<const ByteRange> code_ranges) {
  StyledMessageText out;
  out.text = std::move(text);
  out.layout_slot = std::make_shared<LayoutSlot>();
  if (!runs.empty()) out.runs.emplace(runs.begin(), runs.end());
  if (!code_ranges.empty()) {
    const std::string_view name = configured_code_font();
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
  if (formula_count > 0) {
    out.formulas = std::move(formulas);
    out.formula_count = formula_count;
    out.formula_runs.emplace(drawn.begin(), drawn.end());
    out.formula_code_ranges.emplace(code_ranges.begin(), code_ranges.end());
  }
  return out;
}

ui::AnyElement message_text_view(const MessageText& text) {
  std::shared_ptr<LayoutCell> cell = text.cell;
  return ui::div(text.id)
      .min_w(ui::px(0))
      .on_after_layout([cell](ui::Bounds bounds, ui::Window&, ui::App&) {
        cell->slot->laid_out = true;
        cell->slot->bounds = bounds;
        cell->boxes.assign(1, bounds);
      })
      .child(ui::text(text.text ? std::string_view(*text.text) : std::string_view()));
}

}  // namespace marvek::desktop::view
