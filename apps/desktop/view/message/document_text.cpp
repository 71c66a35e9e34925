#include "view/message/document_text.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "base/unicode.hpp"
#include "math/formulas.hpp"
#include "ui/app.hpp"
#include "ui/bidi.hpp"
#include "ui/screen_scale.hpp"
#include "ui/window.hpp"
#include "view/elements/rich_content.hpp"

namespace marvek::desktop::view {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// The placeholders a formula is laid out as: they never break a line and take the selection and
// the line's runs like any text.
constexpr std::string_view kNoBreakSpace = "\u00A0";
constexpr std::string_view kNarrowNoBreakSpace = "\u202F";
// The text system measures no font metrics: a typical ascent and descent per pixel of size.
constexpr float kAscent = 0.8F;
constexpr float kDescent = 0.2F;
// Formulas render at 1.2 times the text size.
constexpr float kFormulaScale = 1.2F;

bool is_boundary(std::string_view text, std::uint64_t at) {
  return at == text.size() ||
         (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0U) != 0x80U);
}

// A rendered formula laid out over the placeholders [layout_start, layout_end) of the display
// text, with its picture's size and baseline in pixels.
struct Placement {
  math::FormulaRef formula;
  std::uint64_t layout_start = 0;
  std::uint64_t layout_end = 0;
  float width = 0;
  float height = 0;
  float baseline = 0;
  float slot = 0;  // the placeholders' width, over which the formula is centred
};

// How many wide (a) and narrow (b) placeholders cover `width` most tightly: at least one, never
// narrower than the formula, trying at most four fewer wide ones.
struct SpaceMix {
  std::uint64_t wide = 0;
  std::uint64_t narrow = 0;
  float total = 0;
};
SpaceMix space_mix(float width, float wide, float narrow, bool use_narrow) {
  const double n_real = std::ceil(static_cast<double>(width) / wide);
  const std::uint64_t n =
      n_real >= 1e18
          ? std::uint64_t{1'000'000'000'000'000'000}
          : std::max<std::uint64_t>(1, n_real > 0 ? static_cast<std::uint64_t>(n_real) : 0);
  SpaceMix best{n, 0, static_cast<float>(n) * wide};
  if (!use_narrow) return best;
  for (std::uint64_t a = n - std::min<std::uint64_t>(n, 4); a < n; ++a) {
    const float rest = width - static_cast<float>(a) * wide;
    const auto b = static_cast<std::uint64_t>(std::max(0.0F, std::ceil(rest / narrow)));
    const float total = static_cast<float>(a) * wide + static_cast<float>(b) * narrow;
    if (total >= width && a + b > 0 && total < best.total) best = {a, b, total};
  }
  return best;
}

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

// Whether any stretch is drawn in a font other than the base one.
bool restyled(std::span<const PreparedRun> dense, bool no_code) {
  return !no_code || std::ranges::any_of(dense, [](const PreparedRun& run) {
    return run.weight.has_value() || run.italic.has_value();
  });
}

ui::FontSpec slot_font(const LayoutSlot& slot) {
  ui::FontSpec font = slot.font;
  font.family = slot.font_family;
  return font;
}

// The font a moved stretch was drawn in; its family viewed in the stretch.
ui::FontSpec moved_font(const LayoutSlot& slot, const LayoutSlot::Moved& m) {
  ui::FontSpec font = slot_font(slot);
  if (!m.family.empty()) font.family = m.family;
  font.weight = m.weight;
  font.italic = m.italic;
  return font;
}

// How far the stretches drawn wider (or narrower) than the base font moved the line offset
// `offset` to the right.
float moved_before(std::span<const LayoutSlot::Moved> moved, std::uint64_t offset) {
  float shift = 0;
  for (const LayoutSlot::Moved& m : moved) {
    if (m.end <= offset) shift += m.extra;
  }
  return shift;
}

// The part of a run on a line, in the text's offsets and in the line's.
struct LineStretch {
  std::uint64_t from;
  std::uint64_t to;
  std::uint32_t begin;
  std::uint32_t end;
};

// A line's text as it is measured and drawn alone. A line that a direction override,
// embedding or isolate of the lines before it still reaches starts with those controls again
// (`context`): without them a wrapped override was reversed on its first line only. Offsets into
// `text` are the line's own plus `shift`.
struct LineText {
  std::string joined;
  std::string_view text;
  std::uint32_t shift = 0;
};

LineText line_text_of(std::string_view text, const ui::TextLine& line, std::string context) {
  LineText out;
  const std::string_view own = text.substr(line.begin, line.end - line.begin);
  out.text = own;
  if (context.empty()) return out;
  out.shift = static_cast<std::uint32_t>(context.size());
  out.joined = std::move(context);
  out.joined.append(own);
  out.text = out.joined;
  return out;
}

// What each line starts with when it is drawn alone, in one pass: the mark of its paragraph's
// direction, since a wrapped line would otherwise take that of its own first letter, then the
// controls still open there. An empty list for a text with neither, as most are, so that
// painting them allocates nothing.
std::vector<std::string> line_contexts(std::string_view text, std::span<const ui::TextLine> lines) {
  const bool controls = ui::has_explicit_controls(text);
  const bool mixed = ui::may_run_leftwards(text);
  if (!controls && !mixed) return {};
  std::vector<std::uint32_t> starts;
  starts.reserve(lines.size());
  for (const ui::TextLine& line : lines) starts.push_back(static_cast<std::uint32_t>(line.begin));
  std::vector<std::string> out =
      controls ? ui::open_controls_at(text, starts) : std::vector<std::string>(lines.size());
  if (!mixed) return out;
  const std::vector<char32_t> marks = ui::paragraph_marks(text, starts);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::string mark;
    unicode::append_utf8(mark, marks[i]);
    out[i].insert(0, mark);
  }
  return out;
}

// The stretch of `run` on `line`; its line offsets count `shift` bytes in front of the line.
std::optional<LineStretch> on_line(const PreparedRun& run, const ui::TextLine& line,
                                   std::uint32_t shift = 0) {
  const std::uint64_t from = std::max<std::uint64_t>(run.start, line.begin);
  const std::uint64_t to = std::min<std::uint64_t>(run.end, line.end);
  if (from >= to) return std::nullopt;
  return LineStretch{from, to, static_cast<std::uint32_t>(from - line.begin) + shift,
                     static_cast<std::uint32_t>(to - line.begin) + shift};
}

// The runs that reach into `line`. Dense runs are sorted and follow each other, so they are one
// stretch of the list: a long message's lines each walk only their own runs.
std::span<const PreparedRun> runs_on(std::span<const PreparedRun> runs, const ui::TextLine& line) {
  const auto first =
      std::ranges::upper_bound(runs, std::uint64_t{line.begin}, std::less<>{}, &PreparedRun::end);
  auto last = first;
  while (last != runs.end() && last->start < line.end) ++last;
  return {first, last};
}

// A text's intrinsic widths, kept from frame to frame in the element's state: measuring the
// stretches drawn in other fonts across a long paragraph is costly, and the element is made anew
// each frame. Kept with everything they were measured from, and used only when all of it is the
// same.
struct IntrinsicMemo {
  std::string text;
  std::vector<PreparedRun> runs;
  std::vector<std::pair<ByteRange, std::string>> code_ranges;
  std::string family;
  float size = 0;
  std::uint16_t weight = 0;
  bool italic = false;
  ui::LineWrap wrap = ui::LineWrap::Words;
  std::vector<float> probes;
  float min_content = 0;
  float max_content = 0;
  bool valid = false;

  bool holds(std::string_view t, std::span<const PreparedRun> r,
             std::span<const std::pair<ByteRange, std::string>> c, const ui::FontSpec& f,
             ui::LineWrap w, std::span<const float> p) const {
    return valid && f.family == family && f.size == size && f.weight == weight &&
           f.italic == italic && w == wrap && std::ranges::equal(p, probes) && t == text &&
           std::ranges::equal(r, runs) && std::ranges::equal(c, code_ranges);
  }
};

// Draws the runs of a message text over the lines the text system breaks it into, and leaves
// those lines in the text's layout slot for the hit test.
class ShapedTextElement final : public ui::Element {
 public:
  ShapedTextElement(SharedText text, std::vector<PreparedRun> runs,
                    std::vector<std::pair<ByteRange, std::string>> code_ranges,
                    std::shared_ptr<LayoutCell> cell, SharedFormulas formulas,
                    std::size_t formula_count)
      : text_(std::move(text)),
        runs_(std::move(runs)),
        code_ranges_(std::move(code_ranges)),
        cell_(std::move(cell)),
        formulas_(std::move(formulas)),
        formula_count_(formula_count) {}

  ui::LayoutId request_layout(ui::Window& window, ui::App& app) override {
    window_ = &window;
    const ui::TextStyle& style = window.text_style();
    family_ = std::string(style.font_family);
    wrap_ = style.white_space == ui::WhiteSpace::PreWrap ? ui::LineWrap::Preformatted
                                                         : ui::LineWrap::BreakWords;
    font_ = {{}, style.font_size, style.font_weight, style.italic};
    line_height_ = style.line_height();
    place_formulas(window, app);
    if (line_override_ > 0) line_height_ = line_override_;
    // The runs change only when the formulas are placed; measure, line breaking and paint share
    // them.
    dense_runs(runs_, view().size(), dense_);
    restyled_ = restyled(dense_, code_ranges_.empty());
    memo_ = &window.own_state<IntrinsicMemo>([] { return IntrinsicMemo{}; });
    layout_id = window.request_measured_layout(ui::default_style(), &measure, this);
    return layout_id;
  }
  void prepaint(ui::Window&, ui::App&) override {}
  void paint(ui::Window& window, ui::App& app) override;

 private:
  // The source's own text, or the text laid out with formulas in place.
  std::string_view view() const {
    if (display_) return *display_;
    return text_ ? std::string_view(*text_) : std::string_view();
  }
  std::string_view source() const { return text_ ? std::string_view(*text_) : std::string_view(); }
  void place_formulas(ui::Window& window, ui::App& app);
  void paint_formulas(ui::Window& window, const ui::TextLine& line, std::string_view line_text,
                      std::uint32_t shift, float left, float top, std::span<const PreparedRun> runs,
                      ui::Hsla colour, std::span<const LayoutSlot::Moved> moved);
  ui::FontSpec font() const {
    ui::FontSpec f = font_;
    f.family = family_;
    return f;
  }
  // The font of the stretch [from, to) of a run: its weight and slant, and the code font inside
  // a code range.
  ui::FontSpec run_font(const ui::FontSpec& base, const PreparedRun& run, std::uint64_t from,
                        std::uint64_t to) const {
    ui::FontSpec f = base;
    if (run.weight) f.weight = static_cast<std::uint16_t>(*run.weight);
    if (run.italic) f.italic = *run.italic;
    for (const auto& [range, code_family] : code_ranges_) {
      if (range.start <= from && to <= range.end) f.family = code_family;
    }
    return f;
  }
  // What each font the text is drawn in measures a fixed sample at: widths kept from an earlier
  // frame stand only while the fonts measure the same.
  std::vector<float> font_probes(ui::TextSystem& ts, const ui::FontSpec& base) const {
    constexpr std::string_view kSample = "Hamburgefonstiv 0123456789";
    const auto probe = [&](const ui::FontSpec& f) {
      return ts.x_for_index(f, kSample, static_cast<std::uint32_t>(kSample.size()));
    };
    std::vector<float> out{probe(base)};
    if (!restyled_) return out;
    std::set<std::pair<std::uint16_t, bool>> looks;
    for (const PreparedRun& run : dense_) {
      looks.emplace(run.weight ? static_cast<std::uint16_t>(*run.weight) : base.weight,
                    run.italic.value_or(base.italic));
    }
    for (const auto& [weight, italic] : looks) {
      ui::FontSpec f = base;
      f.weight = weight;
      f.italic = italic;
      out.push_back(probe(f));
    }
    std::set<std::string_view> families;
    for (const auto& [range, code_family] : code_ranges_) families.insert(code_family);
    for (const std::string_view family : families) {
      ui::FontSpec f = base;
      f.family = family;
      out.push_back(probe(f));
    }
    return out;
  }
  // Stretches of a line at least this wide are measured in the base font on their own, not in
  // the line: measuring a prefix costs the prefix, and a paragraph of 256 KiB with a bold word in
  // every line would cost minutes. Only the intrinsic width of such a line uses it, which then only
  // has to stay wider than any window.
  static constexpr float kMeasuredInLineBelow = 65'536;
  float line_extra(ui::TextSystem& ts, const ui::FontSpec& base, std::string_view text,
                   const ui::TextLine& line) const;
  void break_lines(ui::TextSystem& ts, const ui::FontSpec& base, std::string_view text, float width,
                   std::vector<ui::TextLine>& lines) const;
  static ui::Size measure(void* p, const ui::MeasureRequest& r) {
    auto* self = static_cast<ShapedTextElement*>(p);
    const std::string_view text = self->view();
    if (text.empty()) return {0, 0};
    ui::TextSystem& ts = self->window_->text_system();
    const ui::FontSpec font = self->font();
    IntrinsicMemo* memo = self->memo_;
    std::vector<float> probes;
    if (!self->intrinsic_done_ && memo != nullptr) probes = self->font_probes(ts, font);
    if (!self->intrinsic_done_ && memo != nullptr &&
        memo->holds(text, self->dense_, self->code_ranges_, font, self->wrap_, probes)) {
      self->min_content_ = memo->min_content;
      self->max_content_ = memo->max_content;
      self->intrinsic_done_ = true;
    }
    if (!self->intrinsic_done_) {
      std::vector<ui::TextLine>& whole = self->window_->text_lines_scratch();
      const ui::IntrinsicWidths iw =
          ui::wrapped_intrinsic_widths(ts, font, text, self->wrap_, whole);
      self->min_content_ = iw.min_content;
      self->max_content_ = iw.max_content;
      // A line drawn partly in other fonts is as wide as they draw it.
      if (self->restyled_) {
        ts.layout_lines(font, text, kInf, self->wrap_, whole);
        for (const ui::TextLine& line : whole) {
          self->max_content_ =
              std::max(self->max_content_, line.width + self->line_extra(ts, font, text, line));
        }
      }
      self->intrinsic_done_ = true;
      if (memo != nullptr) {
        *memo = {
            std::string(text), self->dense_,       self->code_ranges_, std::string(font.family),
            font.size,         font.weight,        font.italic,        self->wrap_,
            std::move(probes), self->min_content_, self->max_content_, true};
      }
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
    self->break_lines(ts, font, text, w >= self->max_content_ ? kInf : w, lines);
    return {w, static_cast<float>(lines.size()) * self->line_height_};
  }

  SharedText text_;
  std::vector<PreparedRun> runs_;
  std::vector<std::pair<ByteRange, std::string>> code_ranges_;
  std::vector<PreparedRun> dense_;  // the runs covering the whole laid-out text
  bool restyled_ = false;           // some of it is drawn in another font than the base
  std::shared_ptr<LayoutCell> cell_;
  ui::Window* window_ = nullptr;
  std::string family_;
  // A long address in a message breaks inside it rather than running out of the row; code keeps
  // its indentation.
  ui::LineWrap wrap_ = ui::LineWrap::BreakWords;
  ui::FontSpec font_;
  float line_height_ = 0;
  bool intrinsic_done_ = false;
  IntrinsicMemo* memo_ = nullptr;  // this frame's state of the element
  float min_content_ = 0;
  float max_content_ = 0;
  SharedFormulas formulas_;
  std::size_t formula_count_ = 0;
  SharedText display_;
  std::vector<AtomicSpan> spans_;
  std::vector<Placement> placements_;
  float baseline_ = 0;
  bool placed_ = false;
  float line_override_ = 0;  // a line tall enough for the formulas, when the style's is not
};

// Lays each rendered formula out as placeholders as wide as its picture, so that wrapping and
// selection treat it as one piece of text; a formula still rendering shows its source muted, a
// failed one its source marked in the code font. The runs and code ranges move to the
// laid-out offsets.
void ShapedTextElement::place_formulas(ui::Window& window, ui::App& app) {
  // Once per element: the runs and code ranges are moved in place.
  if (!formulas_ || formula_count_ == 0 || !text_ || std::exchange(placed_, true)) return;
  const std::string_view text = source();
  const float size = font_.size;
  // Formulas render at the window's scale, its zoom on the screen's density, so that a zoomed
  // window and a dense screen show them sharp.
  const float scale = ui::device_scale(window);
  math::sync_formula_scale(app, scale);
  ui::TextSystem& ts = window.text_system();
  const ui::FontSpec f = font();
  float wide = ts.x_for_index(f, kNoBreakSpace, static_cast<std::uint32_t>(kNoBreakSpace.size()));
  if (!(wide >= 0.1F)) wide = 0.25F * size;
  const float narrow = ts.x_for_index(f, kNarrowNoBreakSpace,
                                      static_cast<std::uint32_t>(kNarrowNoBreakSpace.size()));
  const bool use_narrow = narrow >= 0.1F && wide > narrow;
  const float base_line = std::round(line_height_);
  const float ascent = kAscent * size;
  const float descent = kDescent * size;
  const float base_size = kFormulaScale * size;

  std::string display;
  std::vector<ByteRange> pending;
  std::vector<ByteRange> failed;
  float required = base_line;
  std::uint64_t cursor = 0;
  const std::size_t count = std::min(formula_count_, formulas_->size());
  for (std::size_t i = 0; i < count; ++i) {
    const InlineFormula& m = (*formulas_)[i];
    const ByteRange r = m.range;
    if (r.start < cursor || r.end < r.start || r.end > text.size() || !is_boundary(text, r.start) ||
        !is_boundary(text, r.end))
      continue;
    const math::FormulaLookup lookup =
        math::formula_for_span(m.latex, false, base_size, scale, app);
    if (const auto* ready = std::get_if<math::lookup::Ready>(&lookup)) {
      const math::RenderedFormula& rf = *ready->formula;
      const float factor = rf.size > 0 ? base_size / rf.size : 1.0F;
      const float width = static_cast<float>(rf.width) * factor;
      const SpaceMix mix = space_mix(width, wide, narrow, use_narrow);
      display.append(text.substr(cursor, r.start - cursor));
      const std::uint64_t from = display.size();
      for (std::uint64_t k = 0; k < mix.wide; ++k) display.append(kNoBreakSpace);
      for (std::uint64_t k = 0; k < mix.narrow; ++k) display.append(kNarrowNoBreakSpace);
      spans_.push_back({r.start, r.end, from, display.size()});
      const float baseline = static_cast<float>(rf.baseline) * factor;
      const float height = static_cast<float>(rf.height) * factor;
      placements_.push_back(
          {ready->formula, from, display.size(), width, height, baseline, mix.total});
      required = std::max(
          {required, 2 * baseline - ascent + descent, 2 * (height - baseline) + ascent - descent});
      cursor = r.end;
    } else if (std::holds_alternative<math::lookup::Pending>(lookup)) {
      pending.push_back(r);
    } else if (std::holds_alternative<math::lookup::Failed>(lookup)) {
      failed.push_back(r);
    }
  }
  const float lines = std::ceil(required);
  if (lines > base_line) line_override_ = line_height_ = lines;
  baseline_ = ascent + (line_height_ - ascent - descent) * 0.5F;
  if (spans_.empty() && pending.empty() && failed.empty()) return;
  display.append(text.substr(cursor));

  std::vector<PreparedRun> split;
  for (const ByteRange& r : failed) {
    const ui::Hsla background =
        ui::themed(ui::rgba(15, 23, 42, 15.0F / 255.0F), ui::rgba(255, 255, 255, 20.0F / 255.0F))
            .resolve();
    const ui::Hsla mark = ui::themed(ui::rgb(143, 91, 0), ui::rgb(240, 178, 50)).resolve();
    dense_split(
        runs_, text.size(), r,
        [&](PreparedRun& run) {
          run.background = background;
          run.underline = RunUnderline{mark, 1.0F, true};
        },
        split);
    runs_.swap(split);
    const std::string_view name = configured_code_font();
    code_ranges_.emplace_back(r, std::string(resolved_code_font_of(name).value_or(name)));
  }
  for (const ByteRange& r : pending) {
    const ui::Hsla muted = ui::themed(ui::rgb(93, 102, 120), ui::rgb(148, 159, 178)).resolve();
    dense_split(
        runs_, text.size(), r, [&](PreparedRun& run) { run.color = muted; }, split);
    runs_.swap(split);
  }
  std::sort(code_ranges_.begin(), code_ranges_.end(),
            [](const auto& a, const auto& b) { return a.first.start < b.first.start; });
  if (spans_.empty()) return;

  // The runs in laid-out offsets: a run that touches a formula covers all of its placeholders,
  // and none overlaps the one before it.
  std::uint64_t last_end = 0;
  split.clear();
  for (PreparedRun run : runs_) {
    run.start = std::max(layout_offset(spans_, run.start, false), last_end);
    run.end = layout_offset(spans_, run.end, true);
    if (run.start >= run.end) continue;
    last_end = run.end;
    split.push_back(std::move(run));
  }
  runs_.swap(split);
  for (auto& [range, family] : code_ranges_) {
    range = {layout_offset(spans_, range.start, false), layout_offset(spans_, range.end, true)};
  }
  std::erase_if(code_ranges_, [](const auto& c) { return c.first.start >= c.first.end; });
  display_ = std::make_shared<const std::string>(std::move(display));
}

// How much wider than the base font measures it a line is drawn: each stretch in another font
// takes its own width.
float ShapedTextElement::line_extra(ui::TextSystem& ts, const ui::FontSpec& base,
                                    std::string_view text, const ui::TextLine& line) const {
  const std::string_view line_text = text.substr(line.begin, line.end - line.begin);
  const bool leftwards = ui::may_run_leftwards(line_text);
  const std::vector<std::uint8_t> levels =
      leftwards ? unicode::bidi_levels(line_text) : std::vector<std::uint8_t>{};
  float extra = 0;
  for (const PreparedRun& run : runs_on(dense_, line)) {
    const auto st = on_line(run, line);
    if (!st) continue;
    const ui::FontSpec f = run_font(base, run, st->from, st->to);
    if (f.weight == base.weight && f.italic == base.italic && f.family == base.family) continue;
    if (leftwards) {
      // Each piece of one direction is drawn on its own.
      for (const ui::DirectionPiece& p :
           ui::direction_pieces(line_text, levels, st->begin, st->end)) {
        const std::string_view piece = line_text.substr(p.begin, p.end - p.begin);
        const auto length = static_cast<std::uint32_t>(piece.size());
        const auto [x0, x1] = ts.stretch_bounds(base, line_text, p.begin, p.end);
        extra += ts.x_for_index(f, piece, length) - (x1 - x0);
      }
      continue;
    }
    const std::string_view piece = line_text.substr(st->begin, st->end - st->begin);
    const auto length = static_cast<std::uint32_t>(piece.size());
    float measured = ts.x_for_index(base, piece, length);
    if (line.width < kMeasuredInLineBelow) {
      measured =
          ts.x_for_index(base, line_text, st->end) - ts.x_for_index(base, line_text, st->begin);
    }
    extra += ts.x_for_index(f, piece, length) - measured;
  }
  return extra;
}

// The text system breaks lines in the base font; a line that its bold, italic or code stretches
// draw wider than `width` is broken again from its start, narrower by its excess (a few times at
// most), and the rest of its paragraph after it.
void ShapedTextElement::break_lines(ui::TextSystem& ts, const ui::FontSpec& base,
                                    std::string_view text, float width,
                                    std::vector<ui::TextLine>& lines) const {
  ts.layout_lines(base, text, width, wrap_, lines);
  if (!std::isfinite(width) || wrap_ == ui::LineWrap::Preformatted || !restyled_) return;
  std::vector<ui::TextLine> again;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      const ui::TextLine line = lines[i];
      const float excess = line.width + line_extra(ts, base, text, line) - width;
      if (excess <= 0.01F || line.width - excess <= 0) break;
      const std::size_t newline = text.find('\n', line.begin);
      const std::uint64_t end = newline == std::string_view::npos ? text.size() : newline;
      ts.layout_lines(base, text.substr(line.begin, end - line.begin), line.width - excess, wrap_,
                      again);
      if (again.empty() || again[0].end + line.begin >= line.end) break;
      ui::TextLine first = again[0];
      first.begin += line.begin;
      first.end += line.begin;
      // The rest of the paragraph is broken anew at the full width.
      std::size_t last = i + 1;
      while (last < lines.size() && lines[last].end <= end) ++last;
      ts.layout_lines(base, text.substr(first.end, end - first.end), width, wrap_, again);
      for (ui::TextLine& l : again) {
        l.begin += first.end;
        l.end += first.end;
      }
      lines[i] = first;
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i + 1),
                  lines.begin() + static_cast<std::ptrdiff_t>(last));
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i + 1), again.begin(), again.end());
    }
  }
}

void ShapedTextElement::paint_formulas(ui::Window& window, const ui::TextLine& line,
                                       std::string_view line_text, std::uint32_t shift, float left,
                                       float top, std::span<const PreparedRun> runs,
                                       ui::Hsla colour, std::span<const LayoutSlot::Moved> moved) {
  ui::TextSystem& ts = window.text_system();
  const ui::FontSpec base = font();
  for (const Placement& p : placements_) {
    if (p.layout_start < line.begin || p.layout_start >= line.end) continue;
    ui::Hsla tint = colour;
    for (const PreparedRun& run : runs) {
      if (run.start <= p.layout_start && p.layout_start < run.end && run.color) tint = *run.color;
    }
    auto picture = math::tinted_image(*p.formula, tint);
    if (!picture) continue;
    const auto at = static_cast<std::uint32_t>(p.layout_start - line.begin) + shift;
    const float x = ts.x_for_index(base, line_text, at) + moved_before(moved, at) +
                    std::max(0.0F, p.slot - p.width) / 2;
    ui::ImagePrim prim;
    prim.bounds = {{left + x, top + baseline_ - p.baseline}, {p.width, p.height}};
    prim.image_bounds = prim.bounds;
    prim.image = std::move(picture);
    window.paint_image(prim);
  }
}

void ShapedTextElement::paint(ui::Window& window, ui::App&) {
  const std::string_view text = view();
  window.inspect_text(source());
  const ui::Bounds b = window.layout_bounds(layout_id);
  LayoutSlot& slot = *cell_->slot;
  slot.laid_out = true;
  slot.bounds = b;
  slot.font_family = family_;
  slot.font = font_;
  slot.line_height = line_height_;
  slot.display_text = display_;
  slot.spans = spans_;
  slot.lines.clear();
  slot.text_lines.clear();
  slot.moved.clear();
  cell_->boxes.clear();
  if (text.empty()) return;
  ui::TextSystem& ts = window.text_system();
  const ui::FontSpec base = font();
  break_lines(ts, base, text, b.size.width + 0.01F >= max_content_ ? kInf : b.size.width,
              slot.text_lines);
  const ui::TextStyle& now = window.text_style();
  slot.moved.resize(slot.text_lines.size());
  // A run's stretch of a line and where it lies in the base font.
  struct Placed {
    const PreparedRun* run;
    LineStretch stretch;
    float x0;
    float x1;
    bool leftwards = false;  // the direction the line lays this piece out in
  };
  std::vector<Placed> placed;
  std::vector<std::string> contexts = line_contexts(text, slot.text_lines);
  for (std::size_t i = 0; i < slot.text_lines.size(); ++i) {
    const ui::TextLine& line = slot.text_lines[i];
    const float top = b.top() + static_cast<float>(i) * line_height_;
    const LineText shown =
        line_text_of(text, line, i < contexts.size() ? std::move(contexts[i]) : std::string());
    const std::string_view line_text = shown.text;
    std::vector<LayoutSlot::Moved>& moved = slot.moved[i];
    // The line is measured in the base font; a stretch in another font takes its own width
    // and moves the rest of the line, to its right, by the difference.
    float shift = 0;
    const std::span<const PreparedRun> line_runs = runs_on(dense_, line);
    const bool leftwards = ui::may_run_leftwards(line_text);
    // The line's levels, once for all its runs.
    const std::vector<std::uint8_t> levels =
        leftwards ? unicode::bidi_levels(line_text) : std::vector<std::uint8_t>{};
    placed.clear();
    for (const PreparedRun& run : line_runs) {
      const auto st = on_line(run, line, shown.shift);
      if (!st) continue;
      if (!leftwards) {
        placed.push_back({&run, *st, ts.x_for_index(base, line_text, st->begin),
                          ts.x_for_index(base, line_text, st->end)});
        continue;
      }
      // A run that changes direction lies in pieces apart on the line: each is drawn alone.
      for (const ui::DirectionPiece& piece :
           ui::direction_pieces(line_text, levels, st->begin, st->end)) {
        const auto [x0, x1] = ts.stretch_bounds(base, line_text, piece.begin, piece.end);
        placed.push_back({&run,
                          LineStretch{line.begin + piece.begin - shown.shift,
                                      line.begin + piece.end - shown.shift, piece.begin, piece.end},
                          x0, x1, piece.leftwards});
      }
    }
    // Right to left, the runs are drawn (and shifted) in the order they appear.
    if (leftwards) {
      std::ranges::stable_sort(placed, {}, &Placed::x0);
    }
    for (const Placed& at : placed) {
      const PreparedRun& run = *at.run;
      const auto [from, to, begin, end] = at.stretch;
      const ui::FontSpec font = run_font(base, run, from, to);
      const std::string_view family = font.family != base.family ? font.family : std::string_view();
      const float base_x0 = at.x0;
      const float base_x1 = at.x1;
      const float x0 = base_x0 + shift;
      float x1 = base_x1 + shift;
      if (font.weight != base.weight || font.italic != base.italic || !family.empty()) {
        const std::string_view piece = line_text.substr(begin, end - begin);
        const float own = ts.x_for_index(font, piece, end - begin);
        const float extra = own - (base_x1 - base_x0);
        if (extra != 0) {
          moved.push_back(
              {begin, end, x0, own, extra, std::string(family), font.weight, font.italic});
          shift += extra;
          x1 = x0 + own;
        }
      }
      if (run.background) {
        ui::QuadPrim quad;
        quad.bounds = {{b.left() + x0, top}, {x1 - x0, line_height_}};
        quad.background = *run.background;
        window.paint_quad(quad);
      }
      ui::TextRunPrim prim;
      prim.origin = {b.left() + x0, top};
      prim.width = x1 - x0;
      prim.line_height = line_height_;
      prim.text = text.substr(from, to - from);
      if (leftwards) {
        // Drawn alone, a piece reads as the line lays it out only under its direction: its
        // brackets face, and its spaces and numbers stand, where the line has them.
        prim.direction_override = prim.direction_at_end = at.leftwards ? U'\u202E' : U'\u202D';
      }
      prim.font = font;
      prim.color = run.color.value_or(now.color);
      prim.underline = run.underline.has_value() || now.underline;
      prim.strikethrough = run.strikethrough.has_value() || now.strikethrough;
      window.paint_text_run(prim);
    }
    const ui::Bounds box{{b.left(), top}, {line.width + shift, line_height_}};
    slot.lines.push_back(box);
    cell_->boxes.push_back(box);
    if (!placements_.empty())
      paint_formulas(window, line, line_text, shown.shift, b.left(), top, line_runs, now.color,
                     moved);
  }
}

// The hit over the laid-out text itself, in its own offsets.
std::optional<TextHit> layout_hit(const LayoutSlot& slot, ui::TextSystem& text_system,
                                  std::string_view text, ui::Point point) {
  if (!slot.laid_out) return std::nullopt;
  if (slot.text_lines.empty() || slot.line_height <= 0) return TextHit{0, std::nullopt};
  const ui::FontSpec font = slot_font(slot);
  const float top = slot.bounds.top();
  const auto count = static_cast<std::ptrdiff_t>(slot.text_lines.size());
  const auto row = std::clamp<std::ptrdiff_t>(
      static_cast<std::ptrdiff_t>(std::floor((point.y - top) / slot.line_height)), 0, count - 1);
  const auto line_index = static_cast<std::size_t>(row);
  const ui::TextLine& line = slot.text_lines[line_index];
  std::vector<std::string> context = line_contexts(text, std::span(&line, 1));
  const LineText shown = line_text_of(text, line, context.empty() ? std::string() : context[0]);
  const std::string_view line_text = shown.text;
  // Back from the offsets of the line as drawn to those of the text.
  const auto source = [&](std::uint64_t at) {
    return line.begin + std::max<std::uint64_t>(at, shown.shift) - shown.shift;
  };
  float x = point.x - slot.bounds.left();
  const bool inside_y =
      point.y >= top && point.y < top + static_cast<float>(count) * slot.line_height;
  TextHit hit;
  if (line_index < slot.moved.size() && !slot.moved[line_index].empty()) {
    const std::vector<LayoutSlot::Moved>& moved = slot.moved[line_index];
    // On a stretch drawn in its own font: measured in that font.
    for (const LayoutSlot::Moved& m : moved) {
      if (x < m.x || x >= m.x + m.width) continue;
      const ui::FontSpec own = moved_font(slot, m);
      const std::string_view piece = line_text.substr(m.begin, m.end - m.begin);
      hit.offset = source(m.begin + text_system.closest_index_for_x(own, piece, x - m.x));
      if (inside_y) {
        if (const auto at = text_system.index_for_x(own, piece, x - m.x); at && *at < piece.size())
          hit.character = source(m.begin + *at);
      }
      return hit;
    }
    // Elsewhere: back in the base font's measure.
    const float drawn = x;
    for (const LayoutSlot::Moved& m : moved) {
      if (m.x + m.width <= drawn) x -= m.extra;
    }
  }
  hit.offset = source(text_system.closest_index_for_x(font, line_text, x));
  if (inside_y) {
    if (const auto at = text_system.index_for_x(font, line_text, x); at && *at < line_text.size())
      hit.character = source(*at);
  }
  return hit;
}

}  // namespace

std::optional<TextHit> hit_test(const LayoutSlot& slot, ui::TextSystem& text_system,
                                std::string_view text, ui::Point point) {
  if (!slot.display_text) return layout_hit(slot, text_system, text, point);
  return hit_test(slot, slot.spans, text_system, *slot.display_text, point);
}

std::optional<TextHit> hit_test(const LayoutSlot& slot, std::span<const AtomicSpan> spans,
                                ui::TextSystem& text_system, std::string_view text,
                                ui::Point point) {
  std::optional<TextHit> hit = layout_hit(slot, text_system, text, point);
  if (!hit || spans.empty()) return hit;
  hit->offset = source_offset(spans, hit->offset);
  if (hit->character) hit->character = source_character(spans, *hit->character);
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
      text.text, std::move(runs), text.styled.code_ranges, text.cell, text.formulas,
      text.formula_count);
  return ui::div(text.id).min_w(ui::px(0)).child(ui::AnyElement(element));
}

}  // namespace marvek::desktop::view
