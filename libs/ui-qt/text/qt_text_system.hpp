#pragma once

// The text system on Qt's shaping: QTextLayout breaks and measures lines, QFontMetricsF gives the
// font's vertical metrics. Results are cached per font and text, with the frame that last used
// them; end_frame() ages the caches and drops what has not been used for a while.

#include <QFont>
#include <QHash>
#include <QRawFont>
#include <QTextLayout>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui-qt/text/utf16_text.hpp"
#include "ui/text_system.hpp"

namespace marvek::ui_qt {

// The italic faces fonts resolve to, by QFont::key().
using ItalicFaces = QHash<QString, QRawFont>;

// One line shaped for painting and hit testing.
struct ShapedLine {
  std::unique_ptr<QTextLayout> layout;
  float width = 0;               // the advance of the whole line, the ellipsis included
  float ascent = 0;              // of the primary font
  float descent = 0;             // of the primary font
  std::uint32_t text_bytes = 0;  // the UTF-8 length of the text without the ellipsis
  Utf16Text text;                // the text without the ellipsis
};

// The colour emoji font the views name for emoji drawn as text.
inline constexpr std::string_view kEmojiFamily = "Noto Color Emoji";

class QtTextSystem final : public ui::TextSystem {
 public:
  // Entries unused for this many frames go at the next sweep.
  static constexpr std::uint64_t kMaxAgeFrames = 120;

  QtTextSystem();
  ~QtTextSystem() override;

  ui::IntrinsicWidths intrinsic_widths(const ui::FontSpec& font, std::string_view text) override;
  void layout_lines(const ui::FontSpec& font, std::string_view text, float wrap_width,
                    ui::LineWrap wrap, std::vector<ui::TextLine>& out) override;

  // Single-line queries on the line as painted (shape()); offsets inside a cluster (a
  // combining mark, a surrogate pair, an emoji sequence) count from the cluster's start.
  std::optional<std::uint32_t> index_for_x(const ui::FontSpec& font, std::string_view line,
                                           float x) override;
  std::uint32_t closest_index_for_x(const ui::FontSpec& font, std::string_view line,
                                    float x) override;
  float x_for_index(const ui::FontSpec& font, std::string_view line, std::uint32_t index) override;
  float caret_x(const ui::FontSpec& font, std::string_view line, std::uint32_t index) override;
  std::pair<float, float> stretch_bounds(const ui::FontSpec& font, std::string_view line,
                                         std::uint32_t begin, std::uint32_t end) override;
  void shape_runs(const ui::FontSpec& font, std::string_view line,
                  std::span<const ui::TextRun> runs, std::vector<ui::ShapedRun>& out) override;
  // QFontDatabase::families(), sorted and without duplicates.
  std::vector<std::string> font_families() override;

  QFont font(const ui::FontSpec& spec, bool underline = false, bool strikethrough = false) const;

  // The line shaped as painted; valid until end_frame() drops it.
  const ShapedLine& shape(const ui::FontSpec& font, std::string_view text, bool ellipsis,
                          bool underline = false, bool strikethrough = false);

  void end_frame();
  std::uint64_t frame() const { return frame_; }
  std::size_t cached_entries() const {
    return widths_.size() + layouts_.size() + shaped_.size() + paragraph_widths_.size() +
           paragraph_lines_.size();
  }

 private:
  struct WidthsEntry {
    ui::IntrinsicWidths widths;
    std::uint64_t used;
  };
  struct LayoutEntry {
    std::vector<ui::TextLine> lines;
    std::uint64_t used;
  };
  struct ShapedEntry {
    ShapedLine line;
    std::uint64_t used;
  };

  void make_key(const ui::FontSpec& font, std::string_view text, std::uint32_t extra, float number);
  ui::IntrinsicWidths measure_widths(const ui::FontSpec& font, std::string_view text);
  void measure_lines(const ui::FontSpec& font, std::string_view text, float wrap_width,
                     ui::LineWrap wrap, std::vector<ui::TextLine>& out);
  // One hard line that is not blank; the lines' offsets count from its start.
  ui::IntrinsicWidths paragraph_widths(const QFont& f, std::string_view hard);
  void paragraph_lines(const ui::FontSpec& font, const QFont& f, std::string_view hard,
                       float wrap_width, ui::LineWrap wrap, std::vector<ui::TextLine>& out);
  float ellipsis_width(const QFont& font);

  QString default_family_;
  std::string key_;  // scratch, so that a cache hit does not allocate
  std::unordered_map<std::string, WidthsEntry> widths_;
  std::unordered_map<std::string, LayoutEntry> layouts_;
  std::unordered_map<std::string, ShapedEntry> shaped_;
  // The hard lines of texts of several, each on its own.
  std::unordered_map<std::string, WidthsEntry> paragraph_widths_;
  std::unordered_map<std::string, LayoutEntry> paragraph_lines_;
  ItalicFaces italic_faces_;
  std::uint64_t frame_ = 0;
};

}  // namespace marvek::ui_qt
