#include "view/message/document_text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/unicode.hpp"
#include "ui/window.hpp"

namespace marvek::desktop::view {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

enum class CharClass : std::uint8_t { Word, Space, Other };

CharClass classify(char32_t c) {
  if (c == U'_' || unicode::is_alphanumeric(c)) return CharClass::Word;
  if (unicode::is_white_space(c)) return CharClass::Space;
  return CharClass::Other;
}

std::size_t previous_boundary(std::string_view text, std::size_t at) {
  std::size_t p = at - 1;
  while (p > 0 && at - p < 4 && (static_cast<unsigned char>(text[p]) & 0xC0U) == 0x80U) --p;
  return p;
}

ui::FontSpec slot_font(const LayoutSlot& slot) {
  ui::FontSpec font = slot.font;
  font.family = slot.font_family;
  return font;
}

// Draws the runs of a message text over the lines the text system breaks it into, and leaves
// those lines in the text's layout slot for the hit test.
class ShapedTextElement final : public ui::Element {
 public:
  ShapedTextElement(SharedText text, std::vector<PreparedRun> runs,
                    std::vector<std::pair<ByteRange, std::string>> code_ranges,
                    std::shared_ptr<LayoutCell> cell)
      : text_(std::move(text)),
        runs_(std::move(runs)),
        code_ranges_(std::move(code_ranges)),
        cell_(std::move(cell)) {}

  ui::LayoutId request_layout(ui::Window& window, ui::App&) override {
    window_ = &window;
    const ui::TextStyle& style = window.text_style();
    family_ = std::string(style.font_family);
    font_ = {{}, style.font_size, style.font_weight, style.italic};
    line_height_ = style.line_height();
    layout_id = window.request_measured_layout(ui::default_style(), &measure, this);
    return layout_id;
  }
  void prepaint(ui::Window&, ui::App&) override {}
  void paint(ui::Window& window, ui::App& app) override;

 private:
  std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }
  ui::FontSpec font() const {
    ui::FontSpec f = font_;
    f.family = family_;
    return f;
  }
  static ui::Size measure(void* p, const ui::MeasureRequest& r) {
    auto* self = static_cast<ShapedTextElement*>(p);
    const std::string_view text = self->view();
    if (text.empty()) return {0, 0};
    ui::TextSystem& ts = self->window_->text_system();
    const ui::FontSpec font = self->font();
    if (!self->intrinsic_done_) {
      const ui::IntrinsicWidths iw = ts.intrinsic_widths(font, text);
      self->min_content_ = iw.min_content;
      self->max_content_ = iw.max_content;
      self->intrinsic_done_ = true;
    }
    float w;
    if (!std::isnan(r.known_width)) {
      w = r.known_width;
    } else if (r.available_width.kind == ui::AvailableSpace::Kind::MaxContent) {
      w = self->max_content_;
    } else if (r.available_width.kind == ui::AvailableSpace::Kind::MinContent) {
      w = self->min_content_;
    } else {
      w = std::min(self->max_content_, std::max(self->min_content_, r.available_width.value));
    }
    std::vector<ui::TextLine>& lines = self->window_->text_lines_scratch();
    ts.layout_lines(font, text, w >= self->max_content_ ? kInf : w, false, lines);
    return {w, static_cast<float>(lines.size()) * self->line_height_};
  }

  SharedText text_;
  std::vector<PreparedRun> runs_;
  std::vector<std::pair<ByteRange, std::string>> code_ranges_;
  std::shared_ptr<LayoutCell> cell_;
  ui::Window* window_ = nullptr;
  std::string family_;
  ui::FontSpec font_;
  float line_height_ = 0;
  bool intrinsic_done_ = false;
  float min_content_ = 0;
  float max_content_ = 0;
};

void ShapedTextElement::paint(ui::Window& window, ui::App&) {
  const std::string_view text = view();
  window.inspect_text(text);
  const ui::Bounds b = window.layout_bounds(layout_id);
  LayoutSlot& slot = *cell_->slot;
  slot.laid_out = true;
  slot.bounds = b;
  slot.font_family = family_;
  slot.font = font_;
  slot.line_height = line_height_;
  slot.lines.clear();
  slot.text_lines.clear();
  cell_->boxes.clear();
  if (text.empty()) return;
  ui::TextSystem& ts = window.text_system();
  const ui::FontSpec base = font();
  ts.layout_lines(base, text, b.size.width + 0.01F >= max_content_ ? kInf : b.size.width, false,
                  slot.text_lines);
  std::vector<PreparedRun> dense;
  dense_runs(runs_, text.size(), dense);
  const ui::TextStyle& now = window.text_style();
  for (std::size_t i = 0; i < slot.text_lines.size(); ++i) {
    const ui::TextLine& line = slot.text_lines[i];
    const float top = b.top() + static_cast<float>(i) * line_height_;
    const ui::Bounds box{{b.left(), top}, {line.width, line_height_}};
    slot.lines.push_back(box);
    cell_->boxes.push_back(box);
    const std::string_view line_text = text.substr(line.begin, line.end - line.begin);
    for (const PreparedRun& run : dense) {
      const std::uint64_t from = std::max<std::uint64_t>(run.start, line.begin);
      const std::uint64_t to = std::min<std::uint64_t>(run.end, line.end);
      if (from >= to) continue;
      const float x0 =
          ts.x_for_index(base, line_text, static_cast<std::uint32_t>(from - line.begin));
      const float x1 = ts.x_for_index(base, line_text, static_cast<std::uint32_t>(to - line.begin));
      if (run.background) {
        ui::QuadPrim quad;
        quad.bounds = {{b.left() + x0, top}, {x1 - x0, line_height_}};
        quad.background = *run.background;
        window.paint_quad(quad);
      }
      ui::FontSpec font = base;
      if (run.weight) font.weight = static_cast<std::uint16_t>(*run.weight);
      if (run.italic) font.italic = *run.italic;
      for (const auto& [range, family] : code_ranges_) {
        if (range.start <= from && to <= range.end) font.family = family;
      }
      ui::TextRunPrim prim;
      prim.origin = {b.left() + x0, top};
      prim.width = x1 - x0;
      prim.line_height = line_height_;
      prim.text = text.substr(from, to - from);
      prim.font = font;
      prim.color = run.color.value_or(now.color);
      prim.underline = run.underline.has_value() || now.underline;
      prim.strikethrough = run.strikethrough.has_value() || now.strikethrough;
      window.paint_text_run(prim);
    }
  }
}

}  // namespace

std::optional<TextHit> hit_test(const LayoutSlot& slot, ui::TextSystem& text_system,
                                std::string_view text, ui::Point point) {
  if (!slot.laid_out) return std::nullopt;
  if (slot.text_lines.empty() || slot.line_height <= 0) return TextHit{0, std::nullopt};
  const ui::FontSpec font = slot_font(slot);
  const float top = slot.bounds.top();
  const auto count = static_cast<std::ptrdiff_t>(slot.text_lines.size());
  const auto row = std::clamp<std::ptrdiff_t>(
      static_cast<std::ptrdiff_t>(std::floor((point.y - top) / slot.line_height)), 0, count - 1);
  const ui::TextLine& line = slot.text_lines[static_cast<std::size_t>(row)];
  const std::string_view line_text = text.substr(line.begin, line.end - line.begin);
  const float x = point.x - slot.bounds.left();
  TextHit hit;
  hit.offset = line.begin + text_system.closest_index_for_x(font, line_text, x);
  const bool inside_y =
      point.y >= top && point.y < top + static_cast<float>(count) * slot.line_height;
  if (inside_y) {
    if (const auto at = text_system.index_for_x(font, line_text, x); at && *at < line_text.size())
      hit.character = line.begin + *at;
  }
  return hit;
}

std::optional<TextHit> hit_test(const LayoutSlot& slot, std::span<const AtomicSpan> spans,
                                ui::TextSystem& text_system, std::string_view text,
                                ui::Point point) {
  std::optional<TextHit> hit = hit_test(slot, text_system, text, point);
  if (!hit || spans.empty()) return hit;
  hit->offset = source_offset(spans, hit->offset);
  if (hit->character) hit->character = source_offset(spans, *hit->character);
  return hit;
}

std::uint64_t floor_boundary(std::string_view text, std::uint64_t offset) {
  std::size_t at = std::min<std::uint64_t>(offset, text.size());
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0U) == 0x80U)
    --at;
  return at;
}

ByteRange selection_unit(std::string_view text, std::uint64_t offset, std::uint32_t clicks) {
  const std::size_t pos = floor_boundary(text, offset);
  if (clicks <= 1) return {pos, pos};
  if (clicks >= 3) {
    const std::size_t before = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
    const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
    const std::size_t next = text.find('\n', pos);
    return {start, next == std::string_view::npos ? text.size() : next};
  }
  std::size_t at = pos;
  if (at == text.size() || text[at] == '\n') {
    if (at == 0) return {pos, pos};
    at = previous_boundary(text, at);
    if (text[at] == '\n') return {pos, pos};
  }
  const unicode::Decoded here = unicode::decode(text, at);
  const CharClass kind = classify(here.scalar);
  if (kind == CharClass::Other) return {at, at + here.size};
  std::size_t start = at;
  while (start > 0) {
    const std::size_t p = previous_boundary(text, start);
    const char32_t c = unicode::decode(text, p).scalar;
    if (c == U'\n' || classify(c) != kind) break;
    start = p;
  }
  std::size_t end = at + here.size;
  while (end < text.size()) {
    const unicode::Decoded d = unicode::decode(text, end);
    if (d.scalar == U'\n' || classify(d.scalar) != kind) break;
    end += d.size;
  }
  return {start, end};
}

bool within_click_slop(ui::Point from, ui::Point to) {
  return std::abs(to.x - from.x) <= kClickSlop && std::abs(to.y - from.y) <= kClickSlop;
}

ui::AnyElement shaped_text_element(const MessageText& text) {
  std::vector<PreparedRun> runs;
  if (text.styled.runs) runs = *text.styled.runs;
  ui::Element* element = ui::current_arena().make<ShapedTextElement>(
      text.text, std::move(runs), text.styled.code_ranges, text.cell);
  return ui::div(text.id).min_w(ui::px(0)).child(ui::AnyElement(element));
}

}  // namespace marvek::desktop::view
