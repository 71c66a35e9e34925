#include "ui/text/text_model.hpp"

#include <algorithm>
#include <vector>

#include "base/secret.hpp"
#include "base/unicode.hpp"

namespace marvek::ui {

namespace {

enum class SpanKind : std::uint8_t { Word, Space, LineBreak, Other };

// LF is the only line break the text holds: every CR given to the model becomes LF, or a space.
bool is_line_break(char c) { return c == '\n'; }

// The bytes of a line break other than LF and CR that starts at `i`: U+0085, U+2028, U+2029.
std::size_t unicode_line_break(std::string_view t, std::size_t i) {
  if (t.substr(i, 2) == "\xC2\x85") return 2;
  if (t.substr(i, 3) == "\xE2\x80\xA8" || t.substr(i, 3) == "\xE2\x80\xA9") return 3;
  return 0;
}

SpanKind kind_of(std::string_view text, const unicode::WordSpan& span) {
  if (span.is_word) return SpanKind::Word;
  bool space = true;
  for (std::size_t i = span.begin; i < span.end;) {
    if (is_line_break(text[i])) return SpanKind::LineBreak;
    const unicode::Decoded d = unicode::decode(text, i);
    space = space && d.valid && unicode::is_white_space(d.scalar);
    i += d.size;
  }
  return space ? SpanKind::Space : SpanKind::Other;
}

struct Spans {
  std::vector<unicode::WordSpan> spans;
  std::vector<SpanKind> kinds;

  explicit Spans(std::string_view text) : spans(unicode::word_spans(text)) {
    kinds.reserve(spans.size());
    for (const auto& s : spans) kinds.push_back(kind_of(text, s));
  }
  // The span holding byte `offset`.
  std::size_t at(std::size_t offset) const {
    auto it = std::upper_bound(spans.begin(), spans.end(), offset,
                               [](std::size_t o, const unicode::WordSpan& s) { return o < s.end; });
    return static_cast<std::size_t>(it - spans.begin());
  }
};

// Overwrites every byte the string's buffer holds, the room past its end too, and empties it.
void wipe(std::string& s) noexcept {
  s.resize(s.capacity());  // within the capacity: no new buffer, and no throw
  secure_wipe(s.data(), s.size());
  s.clear();
}

}  // namespace

TextModel::TextModel(std::string_view text, TextModelOptions options) : options_(options) {
  set_text(text);
}

TextModel::TextModel(TextModel&& other) noexcept
    : text_(std::move(other.text_)),
      anchor_(other.anchor_),
      head_(other.head_),
      marked_(other.marked_),
      goal_column_(other.goal_column_),
      options_(other.options_),
      revision_(other.revision_),
      undo_(std::move(other.undo_)),
      redo_(std::move(other.redo_)),
      last_kind_(other.last_kind_),
      last_end_(other.last_end_) {
  // A short text moves by copy and stays behind in the moved-from string's own bytes.
  if (other.options_.masked) wipe(other.text_);
  other.mask_ends_revision_.reset();
}

TextModel& TextModel::operator=(const TextModel& other) {
  // Through a copy: the move wipes what this model held, and the copy wipes itself.
  if (this != &other) *this = TextModel(other);
  return *this;
}

TextModel& TextModel::operator=(TextModel&& other) noexcept {
  if (this == &other) return *this;
  if (options_.masked) wipe(text_);
  // The moved-from string may be handed our old buffer or keep a short text's bytes.
  text_ = std::move(other.text_);
  if (other.options_.masked) wipe(other.text_);
  anchor_ = other.anchor_;
  head_ = other.head_;
  marked_ = other.marked_;
  goal_column_ = other.goal_column_;
  options_ = other.options_;
  revision_ = other.revision_;
  undo_ = std::move(other.undo_);
  redo_ = std::move(other.redo_);
  last_kind_ = other.last_kind_;
  last_end_ = other.last_end_;
  // The revisions of two models say nothing about each other's texts.
  mask_ends_revision_.reset();
  other.mask_ends_revision_.reset();
  return *this;
}

TextModel::~TextModel() {
  if (options_.masked) wipe(text_);
}

void TextModel::set_single_line(bool on) {
  options_.single_line = on;
  if (!on) return;
  const std::uint32_t a = anchor_, h = head_;
  std::string normalised = normalise(text_);
  if (normalised != text_) {
    text_.swap(normalised);
    ++revision_;
    marked_.reset();
    select(a, h);
  }
  if (options_.masked) wipe(normalised);  // the old text, or a copy of it
}

std::string TextModel::normalise(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  // A text area keeps LF alone: a CR the field would show on one row would read as a break
  // to whoever gets the text.
  const char line_break = options_.single_line ? ' ' : '\n';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.push_back(line_break);
    } else if (const std::size_t n = options_.single_line ? unicode_line_break(text, i) : 0) {
      i += n - 1;
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void TextModel::set_text(std::string_view text) {
  // The caret ends up after the new text, at its end.
  replace_normalised({0, size()}, text);
  marked_.reset();
  undo_.clear();
  redo_.clear();
  last_end_.reset();
}

// One character, not a line break, goes on the run of typing.
TextModel::EditKind TextModel::kind_of(std::string_view text) {
  const bool typed = !text.empty() && text.find('\n') == std::string_view::npos &&
                     unicode::next_grapheme_boundary(text, 0) == text.size();
  return typed ? EditKind::Typing : EditKind::Other;
}

void TextModel::record(EditKind kind, TextRange range, std::string_view inserted) {
  if (options_.masked) return;
  redo_.clear();
  bool joins = kind != EditKind::Other && kind == last_kind_ && last_end_.has_value();
  if (joins && kind == EditKind::Typing) {
    // A space after a word begins the next step, so that undo takes back a word at a time.
    const bool space = inserted == " " || inserted == "\t";
    joins = range.empty() && range.start == *last_end_ &&
            !(space && range.start > 0 && text_[range.start - 1] != ' ' &&
              text_[range.start - 1] != '\t');
  } else if (joins) {
    joins = range.end == *last_end_ || range.start == *last_end_;
  }
  if (joins) return;
  undo_.push_back({text_, anchor_, head_});
  if (undo_.size() > kUndoSteps) undo_.erase(undo_.begin());
  // Long texts keep fewer steps: the oldest go while the kept texts pass the byte budget.
  std::size_t bytes = 0;
  for (const Step& s : undo_) bytes += s.text.size();
  while (bytes > kUndoBytes && undo_.size() > 1) {
    bytes -= undo_.front().text.size();
    undo_.erase(undo_.begin());
  }
}

bool TextModel::step(std::vector<Step>& from, std::vector<Step>& to) {
  if (options_.read_only || from.empty()) return false;
  to.push_back({std::move(text_), anchor_, head_});
  Step back = std::move(from.back());
  from.pop_back();
  text_ = std::move(back.text);
  anchor_ = clamp(back.anchor);
  head_ = clamp(back.head);
  marked_.reset();
  goal_column_.reset();
  last_end_.reset();
  ++revision_;
  return true;
}

bool TextModel::undo() { return step(undo_, redo_); }

bool TextModel::redo() { return step(redo_, undo_); }

TextRange TextModel::selection() const {
  return {std::min(anchor_, head_), std::max(anchor_, head_)};
}

std::string_view TextModel::selected_text() const {
  const TextRange r = selection();
  return std::string_view(text_).substr(r.start, r.size());
}

std::uint32_t TextModel::clamp(std::uint32_t offset) const {
  offset = std::min(offset, size());
  while (offset > 0 && offset < size() &&
         (static_cast<std::uint8_t>(text_[offset]) & 0xC0) == 0x80) {
    --offset;
  }
  return offset;
}

std::uint32_t TextModel::snap(std::uint32_t offset) const {
  offset = clamp(offset);
  if (unicode::is_grapheme_boundary(text_, offset)) return offset;
  return static_cast<std::uint32_t>(unicode::previous_grapheme_boundary(text_, offset));
}

TextRange TextModel::clamp_range(TextRange range) const {
  std::uint32_t a = clamp(range.start), b = clamp(range.end);
  if (b < a) std::swap(a, b);
  return {a, b};
}

void TextModel::select(std::uint32_t anchor, std::uint32_t head) {
  anchor_ = snap(anchor);
  head_ = snap(head);
  goal_column_.reset();
  last_end_.reset();
}

std::uint32_t TextModel::line_move(std::uint32_t from, Direction direction) {
  const std::string_view t = text_;
  const std::size_t line_start = from == 0 ? 0 : t.find_last_of('\n', from - 1) + 1;
  if (!goal_column_)
    goal_column_ = unicode::grapheme_count(t.substr(line_start, from - line_start));
  std::size_t target_start;
  if (direction == Direction::Backward) {
    if (line_start == 0) return 0;
    const std::size_t prev_end = line_start - 1;
    target_start = prev_end == 0 ? 0 : t.find_last_of('\n', prev_end - 1) + 1;
  } else {
    const std::size_t nl = t.find('\n', from);
    if (nl == std::string_view::npos) return size();
    target_start = nl + 1;
  }
  std::size_t target_end = t.find('\n', target_start);
  if (target_end == std::string_view::npos) target_end = t.size();
  std::size_t at = target_start;
  for (std::size_t n = 0; n < *goal_column_ && at < target_end; ++n) {
    at = std::min(unicode::next_grapheme_boundary(t, at), target_end);
  }
  return static_cast<std::uint32_t>(at);
}

void TextModel::move(Unit unit, Direction direction, bool extend) {
  const bool back = direction == Direction::Backward;
  std::uint32_t to = head_;
  if (unit == Unit::Character && !extend && has_selection()) {
    to = back ? selection().start : selection().end;
  } else {
    switch (unit) {
      case Unit::Character:
        to = static_cast<std::uint32_t>(back ? unicode::previous_grapheme_boundary(text_, head_)
                                             : unicode::next_grapheme_boundary(text_, head_));
        break;
      case Unit::Word:
        to = back ? previous_word_start(head_) : next_word_end(head_);
        break;
      case Unit::Line:
        to = line_move(head_, direction);
        break;
      case Unit::LineBoundary: {
        const std::string_view t = text_;
        if (back) {
          to = head_ == 0 ? 0 : static_cast<std::uint32_t>(t.find_last_of('\n', head_ - 1) + 1);
        } else {
          std::size_t end = t.find('\n', head_);
          if (end == std::string_view::npos) end = t.size();
          to = static_cast<std::uint32_t>(end);
        }
        break;
      }
      case Unit::Document:
        to = back ? 0 : size();
        break;
    }
  }
  const std::optional<std::size_t> kept = unit == Unit::Line ? goal_column_ : std::nullopt;
  select(extend ? anchor_ : to, to);
  goal_column_ = kept;
}

void TextModel::replace(TextRange range, std::string_view text) {
  const std::size_t size = text_.size() - range.size() + text.size();
  if (options_.masked && size > text_.capacity()) {
    // Growing in place would free the old buffer with the typed text still in it.
    std::string grown;
    grown.reserve(std::max(size, 2 * text_.capacity()));
    grown.append(text_, 0, range.start).append(text).append(text_, range.end);
    text_.swap(grown);
    wipe(grown);  // the old buffer now
  } else {
    text_.replace(range.start, range.size(), text);
  }
  ++revision_;
  anchor_ = head_ = range.start + static_cast<std::uint32_t>(text.size());
  goal_column_.reset();
}

bool TextModel::insert(std::string_view text) {
  if (options_.read_only) return false;
  const TextRange range = marked_ ? *marked_ : selection();
  // A composition was recorded when it began.
  const EditKind kind = kind_of(text);
  if (!marked_) record(kind, range, text);
  marked_.reset();
  replace_normalised(range, text);
  ran(kind);
  return true;
}

void TextModel::replace_normalised(TextRange range, std::string_view text) {
  std::string normalised = normalise(text);
  replace(range, normalised);
  if (options_.masked) wipe(normalised);
}

bool TextModel::delete_range(TextRange range) {
  if (options_.read_only) return false;
  marked_.reset();
  if (range.empty()) {
    goal_column_.reset();
    return false;
  }
  const EditKind kind = has_selection() ? EditKind::Other : EditKind::Deleting;
  record(kind, range);
  replace(range, {});
  ran(kind);
  return true;
}

bool TextModel::backspace() {
  if (has_selection()) return delete_range(selection());
  return delete_range(
      {static_cast<std::uint32_t>(unicode::previous_grapheme_boundary(text_, head_)), head_});
}

bool TextModel::delete_forward() {
  if (has_selection()) return delete_range(selection());
  return delete_range(
      {head_, static_cast<std::uint32_t>(unicode::next_grapheme_boundary(text_, head_))});
}

bool TextModel::delete_to_previous_word_start() {
  if (has_selection()) return delete_range(selection());
  return delete_range({previous_word_start(head_), head_});
}

bool TextModel::delete_to_next_word_end() {
  if (has_selection()) return delete_range(selection());
  return delete_range({head_, next_word_end(head_)});
}

std::optional<std::string> TextModel::copy() const {
  if (options_.masked || !has_selection()) return std::nullopt;
  return std::string(selected_text());
}

std::optional<std::string> TextModel::cut() {
  if (options_.read_only) return std::nullopt;
  std::optional<std::string> out = copy();
  if (out) delete_range(selection());
  return out;
}

// A masked model has no words to show: its word moves and deletions go to either end, so the
// caret never tells where the hidden text has spaces or punctuation.
std::uint32_t TextModel::previous_word_start(std::uint32_t offset) const {
  std::uint32_t p = clamp(offset);
  if (p == 0 || options_.masked) return 0;
  const std::string_view t = text_;
  if (is_line_break(t[p - 1])) return p - 1;
  const Spans s(t);
  std::size_t i = s.at(p - 1);
  // White space can come in several spans (tabs): all of it, up to a line break, is skipped.
  while (s.kinds[i] == SpanKind::Space) {
    p = static_cast<std::uint32_t>(s.spans[i].begin);
    if (p == 0 || is_line_break(t[p - 1])) return p;
    i = s.at(p - 1);
  }
  if (s.kinds[i] == SpanKind::Word) return static_cast<std::uint32_t>(s.spans[i].begin);
  while (s.kinds[i] == SpanKind::Other) {
    p = static_cast<std::uint32_t>(s.spans[i].begin);
    if (i == 0) break;
    --i;
  }
  return p;
}

std::uint32_t TextModel::next_word_end(std::uint32_t offset) const {
  std::uint32_t p = clamp(offset);
  const std::string_view t = text_;
  if (p >= t.size() || options_.masked) return size();
  if (is_line_break(t[p])) return p + 1;
  const Spans s(t);
  std::size_t i = s.at(p);
  while (s.kinds[i] == SpanKind::Space) {
    p = static_cast<std::uint32_t>(s.spans[i].end);
    if (p >= t.size() || is_line_break(t[p])) return p;
    i = s.at(p);
  }
  if (s.kinds[i] == SpanKind::Word) return static_cast<std::uint32_t>(s.spans[i].end);
  while (i < s.spans.size() && s.kinds[i] == SpanKind::Other) {
    p = static_cast<std::uint32_t>(s.spans[i].end);
    ++i;
  }
  return p;
}

// Every frame draws the masks and places the caret through these: walking the text's graphemes
// for each of them made each key of a long password slower than the last.
const std::vector<std::size_t>& TextModel::mask_ends() const {
  if (mask_ends_revision_ != revision_) {
    mask_ends_ = unicode::grapheme_ends(text_);
    mask_ends_revision_ = revision_;
  }
  return mask_ends_;
}

std::string TextModel::display_text() const {
  if (!options_.masked) return text_;
  std::string out;
  const std::size_t n = mask_ends().size();
  out.reserve(n * kMask.size());
  for (std::size_t i = 0; i < n; ++i) out += kMask;
  return out;
}

std::uint32_t TextModel::to_display(std::uint32_t offset) const {
  offset = snap(offset);
  if (!options_.masked) return offset;
  const std::vector<std::size_t>& ends = mask_ends();
  const auto n = std::upper_bound(ends.begin(), ends.end(), offset) - ends.begin();
  return static_cast<std::uint32_t>(static_cast<std::size_t>(n) * kMask.size());
}

std::uint32_t TextModel::from_display(std::uint32_t display_offset) const {
  if (!options_.masked) return snap(display_offset);
  const std::size_t graphemes = display_offset / kMask.size();
  if (graphemes == 0) return 0;
  const std::vector<std::size_t>& ends = mask_ends();
  return static_cast<std::uint32_t>(graphemes <= ends.size() ? ends[graphemes - 1] : size());
}

std::uint32_t TextModel::to_utf16(std::uint32_t offset) const {
  return static_cast<std::uint32_t>(
      unicode::utf16_length(std::string_view(text_).substr(0, clamp(offset))));
}

std::uint32_t TextModel::from_utf16(std::uint32_t utf16) const {
  std::uint32_t units = 0;
  for (std::size_t i = 0; i < text_.size();) {
    const unicode::Decoded d = unicode::decode(text_, i);
    units += d.scalar > 0xFFFF ? 2 : 1;
    if (units > utf16) return static_cast<std::uint32_t>(i);
    i += d.size;
  }
  return size();
}

TextRange TextModel::from_utf16(Utf16Range range) const {
  std::uint32_t a = from_utf16(range.start), b = from_utf16(range.end);
  if (b < a) std::swap(a, b);
  return {a, b};
}

bool TextModel::set_marked_text(std::optional<TextRange> range, std::string_view text,
                                std::optional<TextRange> selected) {
  if (options_.read_only) return false;
  const TextRange target = range ? clamp_range(*range) : marked_ ? *marked_ : selection();
  if (!marked_) record(EditKind::Other, target);
  std::string inserted = normalise(text);
  replace(target, inserted);
  const auto len = static_cast<std::uint32_t>(inserted.size());
  if (options_.masked) wipe(inserted);
  marked_ = len == 0 ? std::nullopt : std::optional(TextRange{target.start, target.start + len});
  if (selected) {
    const std::uint32_t a = target.start + std::min(selected->start, len);
    const std::uint32_t b = target.start + std::min(selected->end, len);
    anchor_ = clamp(a);
    head_ = clamp(b);
  }
  last_end_.reset();
  return true;
}

bool TextModel::commit_text(std::optional<TextRange> range, std::string_view text) {
  if (options_.read_only) return false;
  const TextRange target = range ? clamp_range(*range) : marked_ ? *marked_ : selection();
  // Keys typed without a composition arrive here one character at a time.
  const EditKind kind = marked_ ? EditKind::Other : kind_of(text);
  if (!marked_) record(kind, target, text);
  marked_.reset();
  replace_normalised(target, text);
  ran(kind);
  return true;
}

}  // namespace marvek::ui
