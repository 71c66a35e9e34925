#include "ui-qt/text/qt_text_system.hpp"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTextCharFormat>
#include <QTextLine>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "base/unicode.hpp"

namespace marvek::ui_qt {

namespace {

// Characters the shaper draws as nothing: the direction controls and the zero-width space, word
// joiner and byte-order mark (the joiners are left alone: they hold clusters together).
constexpr bool invisible_format(char32_t c) {
  return unicode::is_bidi_control(c) || c == 0x200B || c == 0x2060 || c == 0xFEFF;
}

constexpr float kSlack = 0.01f;
constexpr qreal kUnbounded = 1e7;
constexpr std::uint64_t kSweepEvery = 16;
const QString kEllipsis = QString(QChar(0x2026));

template <class Map>
void sweep(Map& map, std::uint64_t now) {
  std::erase_if(map,
                [&](const auto& kv) { return now - kv.second.used > QtTextSystem::kMaxAgeFrames; });
}

// What the caches may hold together before the least recently used entries go.
constexpr std::size_t kCacheBytes = 32u << 20;
// Estimates of what an entry holds besides its key: the map's node, and for a shaped line its
// layout and, per UTF-16 unit, the text, its byte offsets and the glyphs Qt keeps for it.
constexpr std::size_t kEntryBytes = 128;
constexpr std::size_t kLayoutBytes = 1024;
constexpr std::size_t kUnitBytes = 2 + 4 + 40;

template <class Entry>
std::size_t entry_bytes(const std::string& key, const Entry& e) {
  std::size_t bytes = kEntryBytes + key.size();
  if constexpr (requires { e.lines; }) bytes += e.lines.capacity() * sizeof(ui::TextLine);
  if constexpr (requires { e.line; }) {
    bytes += kLayoutBytes + static_cast<std::size_t>(e.line.text.string().size() + 1) * kUnitBytes;
  }
  return bytes;
}

// Drops the least recently used entries, a frame's worth at a time, while the caches hold more
// than their budget; not those the frame just ended used, which the next one is likely to need.
template <class... Maps>
void keep_within_budget(std::uint64_t last_frame, Maps&... maps) {
  std::size_t total = 0;
  auto count = [&](const auto& map) {
    for (const auto& [key, e] : map) total += entry_bytes(key, e);
  };
  (count(maps), ...);
  if (total <= kCacheBytes) return;
  std::vector<std::pair<std::uint64_t, std::size_t>> older;  // frame last used, bytes
  auto collect = [&](const auto& map) {
    for (const auto& [key, e] : map) {
      if (e.used < last_frame) older.emplace_back(e.used, entry_bytes(key, e));
    }
  };
  (collect(maps), ...);
  std::sort(older.begin(), older.end());
  std::uint64_t before = 0;  // entries last used before this frame go
  for (const auto& [used, bytes] : older) {
    if (total <= kCacheBytes && used >= before) break;
    total -= bytes;
    before = used + 1;
  }
  (std::erase_if(maps, [&](const auto& kv) { return kv.second.used < before; }), ...);
}

QTextOption option(QTextOption::WrapMode mode) {
  QTextOption o;
  o.setWrapMode(mode);
  return o;
}

// Whether s[from, to) holds what makes an emoji sequence: a presentation selector, a joiner, a
// keycap or a skin tone.
bool has_sequence_mark(const QString& s, qsizetype from, qsizetype to) {
  for (qsizetype i = from; i < to; ++i) {
    const char16_t c = s[i].unicode();
    if (c == 0xFE0F || c == 0x200D || c == 0x20E3) return true;
    if (c == 0xD83C && i + 1 < to && s[i + 1].unicode() >= 0xDFFB && s[i + 1].unicode() <= 0xDFFF)
      return true;
  }
  return false;
}

// Whether a character cluster is an emoji sequence: it starts with a character that can be an
// emoji (a keycap's base, a symbol, or one from the emoji planes) and holds a sequence mark.
// Joiners also shape Indic and Arabic letters, which must stay in their own fonts.
bool emoji_cluster(const QString& s, qsizetype from, qsizetype to) {
  const char16_t c = s[from].unicode();
  const bool base = c == '#' || c == '*' || (c >= '0' && c <= '9') || c == 0x00A9 || c == 0x00AE ||
                    (c >= 0x203C && c <= 0x3299) || (c >= 0xD83C && c <= 0xD83E);
  return base && has_sequence_mark(s, from, to);
}

// The character at s[i], a surrogate pair read whole.
char32_t code_point_at(const QString& s, qsizetype i) {
  if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
    return QChar::surrogateToUcs4(s[i], s[i + 1]);
  }
  return s[i].unicode();
}

// Whether s[from, to) holds a character shown as an emoji by default. The cheap test first:
// every such character lies at or above U+231A.
bool has_default_emoji(const QString& s, qsizetype from, qsizetype to) {
  for (qsizetype i = from; i < to; ++i) {
    if (s[i].unicode() < 0x231A || s[i].isLowSurrogate()) continue;
    if (unicode::has_emoji_presentation(code_point_at(s, i))) return true;
  }
  return false;
}

// Whether a cluster is one character shown as an emoji by default, with its marks, and no
// U+FE0E asking for the text style.
bool default_emoji_cluster(const QString& s, qsizetype from, qsizetype to) {
  if (!has_default_emoji(s, from, from + 1)) return false;
  for (qsizetype i = from; i < to; ++i) {
    if (s[i].unicode() == 0xFE0E) return false;
  }
  return true;
}

// Whether the emoji font is installed: without it the text fonts' glyphs are all there is.
bool emoji_font_installed() {
  static const bool installed = QFontDatabase::families().contains(
      QString::fromUtf8(kEmojiFamily.data(), static_cast<qsizetype>(kEmojiFamily.size())));
  return installed;
}

// Whether a character is one a font is not asked to draw: controls, format characters and
// variation selectors.
bool drawn_by_no_font(char32_t c) {
  const QChar::Category category = QChar::category(c);
  return category == QChar::Other_Control || category == QChar::Other_Format ||
         (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}

// Whether the cluster holds a character the font's own face has no glyph for.
bool missing_from(const QRawFont& face, const QString& s, qsizetype from, qsizetype to) {
  for (qsizetype i = from; i < to; ++i) {
    const char32_t c = code_point_at(s, i);
    if (c > 0xFFFF) ++i;
    if (!drawn_by_no_font(c) && !face.supportsCharacter(c)) return true;
  }
  return false;
}

// The italic face that `font` resolves to, once per font.
const QRawFont& italic_face(ItalicFaces& faces, const QFont& font) {
  const QString key = font.key();
  auto it = faces.find(key);
  if (it == faces.end()) it = faces.insert(key, QRawFont::fromFont(font));
  return *it;
}

void add_range(QList<QTextLayout::FormatRange>& ranges, qsizetype start, qsizetype end,
               const QFont& font) {
  if (!ranges.empty() && ranges.back().start + ranges.back().length == start &&
      ranges.back().format.font() == font) {
    ranges.back().length += static_cast<int>(end - start);
    return;
  }
  QTextLayout::FormatRange range;
  range.start = static_cast<int>(start);
  range.length = static_cast<int>(end - start);
  range.format.setFont(font, QTextCharFormat::FontPropertiesAll);
  ranges.push_back(std::move(range));
}

// Gives the layout's text the fonts Qt's fallback would get wrong.
// - Emoji sequences go to the emoji font alone. With fallback, Qt gives a sequence's first
//   character and its U+FE0F to the text font, which maps the selector, and the sequence splits
//   into two glyphs (❤️‍🔥 as ❤ and 🔥).
// - So does a lone character shown as an emoji by default: the text font may have a
//   black-and-white glyph for it (DejaVu Sans draws the faces), which Qt would take.
// - In italic, letters the italic face lacks are asked for in the upright style, which Qt slants
//   itself. Its fallback looks for an italic face first, and takes one that lacks them too (here
//   DejaVu Sans Oblique has no Arabic, though DejaVu Sans has): they drew as empty boxes.
void set_fallback_formats(QTextLayout& layout, const QFont& font, ItalicFaces& faces) {
  if (font.styleStrategy() & QFont::NoFontMerging) return;
  const QString& s = layout.text();
  const bool emoji = has_sequence_mark(s, 0, s.size()) ||
                     (emoji_font_installed() && has_default_emoji(s, 0, s.size()));
  if (!emoji && !font.italic()) return;
  QFont emoji_font = font;
  emoji_font.setFamilies(
      {QString::fromUtf8(kEmojiFamily.data(), static_cast<qsizetype>(kEmojiFamily.size()))});
  emoji_font.setStyleStrategy(QFont::NoFontMerging);
  std::optional<QFont> upright;
  const QRawFont* face = nullptr;
  if (font.italic()) {
    face = &italic_face(faces, font);
    QFont plain = font;
    plain.setItalic(false);
    upright = font;
    upright->setStyleName(QFontInfo(plain).styleName());
  }
  QList<QTextLayout::FormatRange> ranges;
  QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, s);
  qsizetype start = 0;
  for (qsizetype end = clusters.toNextBoundary(); end != -1;
       start = end, end = clusters.toNextBoundary()) {
    if ((end - start >= 2 && emoji_cluster(s, start, end)) ||
        (emoji && emoji_font_installed() && default_emoji_cluster(s, start, end))) {
      add_range(ranges, start, end, emoji_font);
    } else if (face != nullptr && face->isValid() && missing_from(*face, s, start, end)) {
      add_range(ranges, start, end, *upright);
    }
  }
  if (!ranges.empty()) layout.setFormats(ranges);
}

// The width of the text laid out on one unbounded line, as a run of it is painted.
qreal one_line_width(const QString& text, const QFont& font, ItalicFaces& faces) {
  QTextLayout layout(text, font);
  set_fallback_formats(layout, font, faces);
  layout.setTextOption(option(QTextOption::NoWrap));
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(kUnbounded);
  layout.endLayout();
  return line.naturalTextWidth();
}

}  // namespace

QtTextSystem::QtTextSystem() {
  // DejaVu Sans is what the packaged fonts and the tests have; elsewhere Qt's default.
  const QStringList known = QFontDatabase::families();
  default_family_ = known.contains(QStringLiteral("DejaVu Sans"))
                        ? QStringLiteral("DejaVu Sans")
                        : QGuiApplication::font().family();
}

QtTextSystem::~QtTextSystem() = default;

QFont QtTextSystem::font(const ui::FontSpec& spec, bool underline, bool strikethrough) const {
  QFont f(spec.family.empty()
              ? default_family_
              : QString::fromUtf8(spec.family.data(), static_cast<qsizetype>(spec.family.size())));
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(spec.size))));
  f.setWeight(static_cast<QFont::Weight>(std::clamp<int>(spec.weight, 1, 1000)));
  f.setItalic(spec.italic);
  f.setUnderline(underline);
  f.setStrikeOut(strikethrough);
  // Unhinted outlines measure the same at every zoom, so what is laid out at one scale is what
  // is painted at another.
  f.setHintingPreference(QFont::PreferNoHinting);
  // Text asked for in the emoji font is shaped in it alone. With fallback, Qt gives a character
  // and its U+FE0F to a text font that maps the selector, which splits the sequence (❤️‍🔥
  // draws as ❤ and 🔥, twice as wide as its cell).
  if (spec.family == kEmojiFamily) f.setStyleStrategy(QFont::NoFontMerging);
  return f;
}

std::vector<std::string> QtTextSystem::font_families() {
  std::vector<std::string> out;
  for (const QString& f : QFontDatabase::families()) out.push_back(f.toStdString());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void QtTextSystem::make_key(const ui::FontSpec& font, std::string_view text, std::uint32_t extra,
                            float number) {
  key_.clear();
  char fixed[4 + 2 + 4 + 4 + 1];
  std::memcpy(fixed, &font.size, 4);
  std::memcpy(fixed + 4, &font.weight, 2);
  std::memcpy(fixed + 6, &extra, 4);
  std::memcpy(fixed + 10, &number, 4);
  fixed[14] = font.italic ? 1 : 0;
  key_.append(fixed, sizeof fixed);
  key_.append(font.family);
  key_.push_back('\0');
  key_.append(text);
}

float QtTextSystem::ellipsis_width(const QFont& font) {
  return static_cast<float>(QFontMetricsF(font).horizontalAdvance(kEllipsis));
}

// A text of several hard lines is measured line by line, each kept on its own: an edit of a long
// text (a composer holding a large paste) measures again only the line it changed. Such a text
// longer than this is not kept whole as well: a key the size of the text for every edit would
// crowd its lines out of the budget.
namespace {
constexpr std::uint32_t kParagraphKey = 1u << 16;
constexpr std::size_t kWholeTextLimit = 4096;

bool kept_by_lines(std::string_view text) {
  return text.size() > kWholeTextLimit && text.find('\n') != std::string_view::npos;
}

// The entry of `map` under `key`, made from what `make` gives on a miss, marked used in `frame`.
// The key is copied before making: measuring reuses the scratch key it usually is.
template <class Map, class Make>
typename Map::mapped_type& cached(Map& map, const std::string& key, std::uint64_t frame,
                                  Make make) {
  auto it = map.find(key);
  if (it == map.end()) {
    std::string kept = key;
    it = map.emplace(std::move(kept), typename Map::mapped_type{make(), 0}).first;
  }
  it->second.used = frame;
  return it->second;
}
}  // namespace

ui::IntrinsicWidths QtTextSystem::intrinsic_widths(const ui::FontSpec& font,
                                                   std::string_view text) {
  if (kept_by_lines(text)) return measure_widths(font, text);
  make_key(font, text, 0, 0);
  return cached(widths_, key_, frame_, [&] { return measure_widths(font, text); }).widths;
}

void QtTextSystem::layout_lines(const ui::FontSpec& font, std::string_view text, float wrap_width,
                                ui::LineWrap wrap, std::vector<ui::TextLine>& out) {
  if (kept_by_lines(text)) {
    measure_lines(font, text, wrap_width, wrap, out);
    return;
  }
  make_key(font, text, static_cast<std::uint32_t>(wrap) + 1,
           std::isfinite(wrap_width) ? wrap_width : -1);
  const LayoutEntry& e = cached(layouts_, key_, frame_, [&] {
    std::vector<ui::TextLine> lines;
    measure_lines(font, text, wrap_width, wrap, lines);
    return lines;
  });
  out.assign(e.lines.begin(), e.lines.end());
}

ui::IntrinsicWidths QtTextSystem::paragraph_widths(const QFont& f, std::string_view hard) {
  ui::IntrinsicWidths w;
  const std::size_t first = hard.find_first_not_of(' ');
  const std::size_t last = hard.find_last_not_of(' ') + 1;
  const Utf16Text piece(hard.substr(first, last - first));
  w.max_content = static_cast<float>(one_line_width(piece.string(), f, italic_faces_));
  // At width zero every break opportunity is taken: the widest line is the widest piece.
  QTextLayout layout(piece.string(), f);
  set_fallback_formats(layout, f, italic_faces_);
  layout.setTextOption(option(QTextOption::WordWrap));
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(0);
    w.min_content = std::max(w.min_content, static_cast<float>(line.naturalTextWidth()));
  }
  layout.endLayout();
  return w;
}

ui::IntrinsicWidths QtTextSystem::measure_widths(const ui::FontSpec& spec, std::string_view text) {
  const QFont f = font(spec);
  const bool several = text.find('\n') != std::string_view::npos;
  ui::IntrinsicWidths w;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t stop = text.find('\n', pos);
    if (stop == std::string_view::npos) stop = text.size();
    const std::string_view hard = text.substr(pos, stop - pos);
    if (hard.find_first_not_of(' ') != std::string_view::npos) {
      ui::IntrinsicWidths p;
      if (several) {
        make_key(spec, hard, kParagraphKey, 0);
        p = cached(paragraph_widths_, key_, frame_, [&] {
              return paragraph_widths(f, hard);
            }).widths;
      } else {
        p = paragraph_widths(f, hard);
      }
      w.max_content = std::max(w.max_content, p.max_content);
      w.min_content = std::max(w.min_content, p.min_content);
    }
    if (stop == text.size()) break;
    pos = stop + 1;
  }
  return w;
}

void QtTextSystem::measure_lines(const ui::FontSpec& spec, std::string_view text, float wrap_width,
                                 ui::LineWrap wrap, std::vector<ui::TextLine>& out) {
  out.clear();
  const QFont f = font(spec);
  const bool several = text.find('\n') != std::string_view::npos;
  std::vector<ui::TextLine> scratch;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t stop = text.find('\n', pos);
    if (stop == std::string_view::npos) stop = text.size();
    const std::string_view hard = text.substr(pos, stop - pos);
    if (hard.find_first_not_of(' ') == std::string_view::npos) {
      // A blank segment takes a line only between hard breaks, as in CSS.
      if (stop < text.size()) {
        out.push_back({static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(pos), 0, false});
      }
    } else {
      const std::vector<ui::TextLine>* lines = &scratch;
      if (several) {
        make_key(spec, hard, kParagraphKey | (static_cast<std::uint32_t>(wrap) + 1),
                 std::isfinite(wrap_width) ? wrap_width : -1);
        lines = &cached(paragraph_lines_, key_, frame_, [&] {
                   std::vector<ui::TextLine> made;
                   paragraph_lines(spec, f, hard, wrap_width, wrap, made);
                   return made;
                 }).lines;
      } else {
        paragraph_lines(spec, f, hard, wrap_width, wrap, scratch);
      }
      const auto at = static_cast<std::uint32_t>(pos);
      for (ui::TextLine line : *lines) {
        line.begin += at;
        line.end += at;
        out.push_back(line);
      }
    }
    if (stop == text.size()) break;
    pos = stop + 1;
  }
}

void QtTextSystem::paragraph_lines(const ui::FontSpec& spec, const QFont& f, std::string_view hard,
                                   float wrap_width, ui::LineWrap wrap,
                                   std::vector<ui::TextLine>& out) {
  out.clear();
  const bool ellipsis = wrap == ui::LineWrap::Ellipsis;
  const bool preformatted = wrap == ui::LineWrap::Preformatted;
  const bool wraps = !ellipsis && std::isfinite(wrap_width);
  const std::size_t first = hard.find_first_not_of(' ');
  const std::size_t last = hard.find_last_not_of(' ') + 1;
  const std::size_t from = preformatted ? 0 : first;  // code keeps its indentation
  const auto base = static_cast<std::uint32_t>(from);
  const Utf16Text piece(hard.substr(from, last - from));
  const QString& s = piece.string();
  QTextLayout layout(s, f);
  set_fallback_formats(layout, f, italic_faces_);
  // Breaking words: a word wider than the line breaks between characters.
  layout.setTextOption(option(!wraps ? QTextOption::NoWrap
                              : wrap == ui::LineWrap::Words
                                  ? QTextOption::WordWrap
                                  : QTextOption::WrapAtWordBoundaryOrAnywhere));
  layout.beginLayout();
  if (!wraps) {
    QTextLine line = layout.createLine();
    line.setLineWidth(kUnbounded);
    layout.endLayout();
    const auto full = static_cast<float>(line.naturalTextWidth());
    if (!ellipsis || full <= wrap_width + kSlack) {
      out.push_back({base, base + piece.byte_of(static_cast<int>(s.size())), full, false});
    } else {
      const float ew = ellipsis_width(f);
      const qreal room = std::max(0.0f, wrap_width - ew);
      // The longest prefix that fits, measured as it is painted: alone, before the "…".
      // Where directions mix, the line's x positions do not grow with the offset, so they
      // cannot tell how much of the text fits.
      const auto prefix_width = [&](int n) { return one_line_width(s.left(n), f, italic_faces_); };
      std::vector<int> cuts;  // the places between characters, from the start
      for (int c = 0; c < s.size(); c = layout.nextCursorPosition(c)) cuts.push_back(c);
      std::size_t fits = 0;  // the empty prefix always does
      std::size_t above = cuts.size();
      while (above - fits > 1) {
        const std::size_t mid = fits + (above - fits) / 2;
        if (prefix_width(cuts[mid]) <= room + kSlack) {
          fits = mid;
        } else {
          above = mid;
        }
      }
      int cut = cuts[fits];
      while (cut > 0 && s[cut - 1] == QLatin1Char(' ')) --cut;
      const auto kept = static_cast<float>(cut > 0 ? prefix_width(cut) : 0);
      out.push_back({base, base + piece.byte_of(cut), kept + ew, true});
    }
  } else {
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(std::max(0.0f, wrap_width));
      const int start = line.textStart();
      int end = start + line.textLength();
      while (end > start && s[end - 1] == QLatin1Char(' ')) --end;
      const std::uint32_t b = base + piece.byte_of(start), e = base + piece.byte_of(end);
      // A wrapped line's own width can differ from the same text shaped alone by the last
      // glyph's bearing; report what painting the run advances.
      out.push_back({b, e, shape(spec, hard.substr(b, e - b), false).width, false});
    }
    layout.endLayout();
  }
}

const ShapedLine& QtTextSystem::shape(const ui::FontSpec& spec, std::string_view text,
                                      bool ellipsis, bool underline, bool strikethrough) {
  const std::uint32_t flags =
      (ellipsis ? 1u : 0u) | (underline ? 2u : 0u) | (strikethrough ? 4u : 0u) | 8u;
  make_key(spec, text, flags, 0);
  auto it = shaped_.find(key_);
  if (it == shaped_.end()) {
    ShapedEntry e{{}, 0};
    ShapedLine& sl = e.line;
    sl.text.assign(text);
    sl.text_bytes = static_cast<std::uint32_t>(text.size());
    const QFont f = font(spec, underline, strikethrough);
    sl.layout = std::make_unique<QTextLayout>(
        ellipsis ? sl.text.string() + kEllipsis : sl.text.string(), f);
    set_fallback_formats(*sl.layout, f, italic_faces_);
    sl.layout->setTextOption(option(QTextOption::NoWrap));
    sl.layout->setCacheEnabled(true);
    sl.layout->beginLayout();
    QTextLine line = sl.layout->createLine();
    line.setLineWidth(kUnbounded);
    line.setPosition(QPointF(0, 0));
    sl.layout->endLayout();
    const QFontMetricsF fm(f);
    sl.width = static_cast<float>(line.naturalTextWidth());
    sl.ascent = static_cast<float>(fm.ascent());
    sl.descent = static_cast<float>(fm.descent());
    it = shaped_.emplace(key_, std::move(e)).first;
  }
  it->second.used = frame_;
  return it->second.line;
}

namespace {

// The cursor position at or before `cursor` that does not split a cluster.
int cluster_start(const QTextLayout& layout, int cursor) {
  if (cursor <= 0 || layout.isValidCursorPosition(cursor)) return std::max(0, cursor);
  return layout.previousCursorPosition(cursor);
}

}  // namespace

std::optional<std::uint32_t> QtTextSystem::index_for_x(const ui::FontSpec& font,
                                                       std::string_view line, float x) {
  const ShapedLine& sl = shape(font, line, false);
  if (x < 0 || x >= sl.width) return std::nullopt;
  const QTextLine l = sl.layout->lineAt(0);
  // The boundary before the cluster whose box holds x.
  int cursor = l.xToCursor(x, QTextLine::CursorOnCharacter);
  cursor = cluster_start(*sl.layout, cursor);
  if (l.cursorToX(cursor) > x) cursor = sl.layout->previousCursorPosition(cursor);
  return sl.text.byte_of(cursor);
}

std::uint32_t QtTextSystem::closest_index_for_x(const ui::FontSpec& font, std::string_view line,
                                                float x) {
  const ShapedLine& sl = shape(font, line, false);
  if (x <= 0) return 0;
  if (x >= sl.width) return static_cast<std::uint32_t>(line.size());
  const QTextLine l = sl.layout->lineAt(0);
  const int cursor = cluster_start(*sl.layout, l.xToCursor(x, QTextLine::CursorBetweenCharacters));
  return sl.text.byte_of(cursor);
}

float QtTextSystem::x_for_index(const ui::FontSpec& font, std::string_view line,
                                std::uint32_t index) {
  const ShapedLine& sl = shape(font, line, false);
  if (index >= line.size()) return sl.width;
  const QTextLine l = sl.layout->lineAt(0);
  const int cursor = cluster_start(*sl.layout, sl.text.utf16_of(index));
  return static_cast<float>(l.cursorToX(cursor));
}

float QtTextSystem::caret_x(const ui::FontSpec& font, std::string_view line, std::uint32_t index) {
  if (index < line.size()) return x_for_index(font, line, index);
  const ShapedLine& sl = shape(font, line, false);
  return static_cast<float>(sl.layout->lineAt(0).cursorToX(sl.text.utf16_of(line.size())));
}

std::pair<float, float> QtTextSystem::stretch_bounds(const ui::FontSpec& font,
                                                     std::string_view line, std::uint32_t begin,
                                                     std::uint32_t end) {
  const ShapedLine& sl = shape(font, line, false);
  const auto size = static_cast<std::uint32_t>(line.size());
  // Invisible formatting characters at the stretch's edges are left out: the shaper gives each
  // the space glyph with no advance of its own on the line, but the glyph's font advance would
  // widen the stretch over its neighbour (an override's closer over the space after it).
  end = std::min(end, size);
  begin = std::min(begin, end);
  std::uint32_t visible_begin = end;
  std::uint32_t visible_end = begin;
  for (std::uint32_t i = begin; i < end;) {
    const unicode::Decoded d = unicode::decode(line, i);
    if (!invisible_format(d.scalar)) {
      visible_begin = std::min(visible_begin, i);
      visible_end = i + d.size;
    }
    i += d.size;
  }
  if (visible_begin >= visible_end) {
    const float x = x_for_index(font, line, begin);
    return {x, x};
  }
  begin = visible_begin;
  end = visible_end;
  const int first = cluster_start(*sl.layout, sl.text.utf16_of(std::min(begin, size)));
  const int last = end >= size ? static_cast<int>(sl.text.string().size())
                               : cluster_start(*sl.layout, sl.text.utf16_of(end));
  // The glyphs' own places: where the direction changes, a boundary has two places, and the
  // cursor's tells only one of them.
  float lo = std::numeric_limits<float>::infinity();
  float hi = -lo;
  if (last > first) {
    for (const QGlyphRun& run : sl.layout->glyphRuns(first, last - first)) {
      const QList<quint32> glyphs = run.glyphIndexes();
      const QList<QPointF> places = run.positions();
      const QList<QPointF> advances = run.rawFont().advancesForGlyphIndexes(glyphs);
      for (qsizetype i = 0; i < glyphs.size() && i < places.size() && i < advances.size(); ++i) {
        lo = std::min(lo, static_cast<float>(places[i].x()));
        hi = std::max(hi, static_cast<float>(places[i].x() + advances[i].x()));
      }
    }
  }
  if (lo > hi) return {x_for_index(font, line, begin), x_for_index(font, line, end)};
  return {lo, hi};
}

void QtTextSystem::shape_runs(const ui::FontSpec& font, std::string_view line,
                              std::span<const ui::TextRun> runs, std::vector<ui::ShapedRun>& out) {
  out.clear();
  const auto size = static_cast<std::uint32_t>(line.size());
  const ShapedLine& sl = shape(font, line, false);
  std::uint32_t begin = 0;
  float x = 0;
  auto place = [&](std::uint32_t end, const ui::TextRun& look) {
    // A run ends on a cluster boundary: a cluster takes the look of the run it starts in.
    if (end < size) {
      int cursor = sl.text.utf16_of(end);
      if (sl.text.byte_of(cursor) != end || !sl.layout->isValidCursorPosition(cursor)) {
        cursor = sl.layout->nextCursorPosition(cursor);
      }
      end = std::min(size, sl.text.byte_of(cursor));
    }
    if (end <= begin) return;
    const float right = x_for_index(font, line, end);
    out.push_back({begin, end, x, right - x, look.color, look.background, look.underline,
                   look.strikethrough});
    x = right;
    begin = end;
  };
  for (const ui::TextRun& run : runs) {
    if (begin >= size) break;
    place(static_cast<std::uint32_t>(
              std::min<std::uint64_t>(std::uint64_t{begin} + run.length, size)),
          run);
  }
  if (begin < size && !runs.empty()) place(size, runs.back());
}

void QtTextSystem::end_frame() {
  ++frame_;
  if (frame_ % kSweepEvery == 0) {
    sweep(widths_, frame_);
    sweep(layouts_, frame_);
    sweep(shaped_, frame_);
    sweep(paragraph_widths_, frame_);
    sweep(paragraph_lines_, frame_);
  }
  keep_within_budget(frame_ - 1, widths_, layouts_, shaped_, paragraph_widths_, paragraph_lines_);
}

}  // namespace marvek::ui_qt
