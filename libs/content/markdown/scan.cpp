#include "content/markdown/scan.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "content/markdown/detail.hpp"
#include "content/markdown/translate.hpp"

namespace marvek::content::markdown {

namespace {

constexpr std::string_view kObjectReplacement = "\xEF\xBF\xBC";

// Masks bytes with "x", keeping line breaks so that lines stay where they are.
void mask(std::string& buffer, std::size_t start, std::size_t end) {
  end = std::min(end, buffer.size());
  for (std::size_t i = start; i < end; ++i) {
    if (buffer[i] != '\n' && buffer[i] != '\r') buffer[i] = 'x';
  }
}

// Whether the text is White_Space only. An ASCII byte that is not white space settles it
// without decoding: a character of its own, or the end of a broken sequence before it.
bool only_white_space(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80 && c != ' ' && (c < 0x09 || c > 0x0D)) return false;
  }
  return unicode::trim_white_space(text).empty();
}

bool is_char_boundary(std::string_view text, std::size_t pos) {
  return pos == 0 || pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

// A bare address that begins inside an inline link or image stops at the link's own markup: in
// the text it ends before the "](", in the destination before the closing parenthesis. The
// finder would run on through them and whatever follows, and masking that would hide the link
// from the parse.
std::size_t end_of_bare_mask(std::string_view source, const markup::BareLink& bare,
                             const ByteRange* link) {
  if (link == nullptr || bare.start <= link->start || source[link->end - 1] != ')') {
    return bare.end;
  }
  const std::size_t before = source.rfind("](", bare.start);
  if (before != std::string_view::npos && before >= link->start) {
    return bare.end < link->end ? bare.end : link->end - 1;
  }
  const std::size_t after = source.find("](", bare.start);
  if (after != std::string_view::npos && after < link->end && bare.end > after) return after;
  return bare.end;
}

// The scan reads positions, math and no link targets (a reference link shows as typed), so it
// never has the parser copy texts or targets.
ParserOptions plain_commonmark() {
  ParserOptions options;
  options.reference_targets = false;
  options.texts = false;
  return options;
}

ParserOptions extensions() {
  ParserOptions options = plain_commonmark();
  options.strikethrough = true;
  options.math = true;
  return options;
}

// The prefix of open containers that each later line repeats is markup too.
void hide_continuation_prefixes(TranslatorState& s) {
  const std::string_view src = s.source;
  std::vector<ContainerRecord> records = s.containers;
  detail::stable_sort_unless_sorted(
      records.begin(), records.end(),
      [](const ContainerRecord& a, const ContainerRecord& b) { return a.start < b.start; });
  // Segments as ranges, for the lines that lie inside a code or math block.
  std::vector<ByteRange> segments;
  for (const auto& seg : s.segments) {
    if (const auto* code = std::get_if<CodeSegment>(&seg)) {
      segments.push_back(code->source);
    } else {
      segments.push_back(std::get<MathSegment>(seg).ranges.front());
    }
  }
  std::vector<ContainerRecord> stack;
  std::size_t next_record = 0;
  std::size_t next_segment = 0;
  std::size_t line = 0;
  while (true) {
    const std::size_t lf = src.find('\n', line);
    if (lf == std::string_view::npos) break;
    line = lf + 1;
    if (line >= src.size()) break;
    // Containers nest or follow one another (a quote or item ends where its last line does, so
    // within its parent and before its next sibling starts), and start order puts each inside
    // the one below it: the ended ones are always on top.
    while (next_record < records.size() && records[next_record].start < line) {
      const auto& r = records[next_record];
      while (!stack.empty() && stack.back().end <= r.start) stack.pop_back();
      stack.push_back(r);
      ++next_record;
    }
    while (!stack.empty() && stack.back().end <= line) stack.pop_back();
    if (stack.empty()) continue;
    while (next_segment < segments.size() && segments[next_segment].end <= line) ++next_segment;
    if (next_segment < segments.size() && segments[next_segment].start < line &&
        line < segments[next_segment].end) {
      continue;
    }
    std::size_t walk = line;
    for (const auto& c : stack) {
      // At a carriage return no prefix goes further, so the rest of a deep stack is not walked.
      if (walk >= src.size() || src[walk] == '\n' || src[walk] == '\r') break;
      if (c.kind == ContainerRecord::Kind::Quote) {
        std::size_t i = walk;
        std::size_t spaces = 0;
        while (i < src.size() && src[i] == ' ' && spaces < 3) {
          ++i;
          ++spaces;
        }
        if (i >= src.size() || src[i] != '>') break;
        ++i;
        if (i < src.size() && (src[i] == ' ' || src[i] == '\t')) ++i;
        walk = i;
      } else {
        // Columns count from where the item's prefix begins on this line.
        std::size_t i = walk;
        std::size_t column = 0;
        bool complete = false;
        while (column < c.content_indent) {
          if (i >= src.size()) break;
          const char ch = src[i];
          if (ch == ' ') {
            ++column;
          } else if (ch == '\t') {
            column += 4 - column % 4;
          } else {
            complete = ch == '\n' || ch == '\r';
            break;
          }
          ++i;
        }
        if (column >= c.content_indent) complete = true;
        if (!complete) break;
        walk = i;
      }
    }
    if (walk > line) hide(s, line, walk);
  }
}

// The structure events the translation makes of a parse event at most (an opening and a
// closing one for a construct).
std::size_t structure_events_of(const Event& e) {
  switch (e.kind) {
    case EventKind::Start:
      switch (e.tag) {
        case Tag::Heading:
        case Tag::BlockQuote:
        case Tag::Item:
        case Tag::Emphasis:
        case Tag::Strong:
        case Tag::Strikethrough:
        case Tag::Link:
          return 2;
        default:
          return 0;
      }
    case EventKind::Code:
      return 2;
    case EventKind::Rule:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

std::string prescan_quotes(std::string_view text) {
  std::string copy;
  bool changed = false;
  std::size_t pos = 0;
  std::size_t next_cr = std::min(text.find('\r'), text.size());  // kept until a line passes it
  while (pos <= text.size()) {
    std::size_t i = pos;
    for (;;) {
      if (i >= text.size()) break;
      const char c = text[i];
      if (c == ' ' || c == '\t') {
        ++i;
      } else if ((c == '*' || c == '+' || c == '-') && i + 1 < text.size() &&
                 (text[i + 1] == ' ' || text[i + 1] == '\t')) {
        ++i;
      } else if (detail::is_ascii_digit(c)) {
        std::size_t j = i;
        while (j < text.size() && detail::is_ascii_digit(text[j]) && j - i < 10) ++j;
        if (j - i <= 9 && j + 1 < text.size() && (text[j] == '.' || text[j] == ')') &&
            (text[j + 1] == ' ' || text[j + 1] == '\t')) {
          i = j + 1;
        } else {
          break;
        }
      } else if (c == '>') {
        std::size_t j = i;
        while (j < text.size() && text[j] == '>') ++j;
        if (j >= text.size() || text[j] == '\t' || text[j] == '\n' || text[j] == '\r' ||
            text[j] == ' ') {
          i = j;
          continue;
        }
        if (!changed) {
          copy.assign(text);
          changed = true;
        }
        for (std::size_t k = i; k < j; ++k) copy[k] = '%';
        break;
      } else {
        break;
      }
    }
    // The next line; "\r\n" counts as two line ends.
    if (next_cr < i) next_cr = std::min(text.find('\r', i), text.size());
    const std::size_t end = std::min(std::min(text.find('\n', i), text.size()), next_cr);
    if (end >= text.size()) break;
    pos = end + 1;
  }
  if (!changed || !is_valid_utf8(copy)) return std::string(text);
  return copy;
}

ShadowText shadow_text(std::string_view source) {
  ShadowText out;
  out.prescanned = prescan_quotes(source);
  std::string buffer = out.prescanned;
  std::vector<ByteRange> restore;
  std::vector<ByteRange> inline_links;
  {
    Parser parser(out.prescanned, plain_commonmark());
    bool in_code = false;
    while (const Event* next = parser.next()) {
      const Event& e = *next;
      const std::size_t s = e.range.start;
      const std::size_t t = e.range.end;
      out.structure_events += structure_events_of(e);
      if (e.kind == EventKind::Start && e.tag == Tag::CodeBlock) {
        in_code = true;
      } else if (e.kind == EventKind::End && e.tag == Tag::CodeBlock) {
        in_code = false;
      } else if (e.kind == EventKind::Text && in_code) {
        mask(buffer, s, t);
      } else if (e.kind == EventKind::Code) {
        std::size_t n = 0;
        while (s + n < t && source[s + n] == '`') ++n;
        if (2 * n <= t - s) mask(buffer, s + n, t - n);
      } else if (e.kind == EventKind::Start && e.tag == Tag::Link && t - s >= 2 &&
                 e.link_kind == LinkKind::Email) {
        mask(buffer, s + 1, t - 1);
      } else if (e.kind == EventKind::Start && e.tag == Tag::Link && t - s >= 2 &&
                 e.link_kind == LinkKind::Autolink) {
        const std::string_view inner = source.substr(s + 1, t - s - 2);
        const std::size_t colon = inner.find(':');
        const std::size_t from = colon == std::string_view::npos ? s + 1 : s + 1 + colon + 1;
        mask(buffer, from, t - 1);
        if (colon != std::string_view::npos) restore.push_back({s + 1, s + 1 + colon + 1});
      } else if (e.kind == EventKind::InlineHtml && t - s >= 2) {
        mask(buffer, s + 1, t - 1);
      } else if (e.kind == EventKind::Start && (e.tag == Tag::Link || e.tag == Tag::Image) &&
                 e.link_kind == LinkKind::Inline) {
        inline_links.push_back({s, t});
      }
    }
  }
  out.bare_links = markup::find_bare_links(source);
  // Links and images come in start order and nest properly, so a stack of the open ones gives
  // the innermost link around each address in one sweep.
  std::vector<ByteRange> open;
  std::size_t next_link = 0;
  for (const auto& bare : out.bare_links) {
    while (next_link < inline_links.size() && inline_links[next_link].start < bare.start) {
      const ByteRange link = inline_links[next_link++];
      while (!open.empty() && open.back().end <= link.start) open.pop_back();
      open.push_back(link);
    }
    while (!open.empty() && open.back().end <= bare.start) open.pop_back();
    mask(buffer, bare.start, end_of_bare_mask(source, bare, open.empty() ? nullptr : &open.back()));
  }
  for (const auto& r : restore) {
    for (std::size_t i = r.start; i < r.end && i < buffer.size(); ++i) buffer[i] = source[i];
  }
  if (!is_valid_utf8(buffer)) buffer.assign(source.size(), 'x');
  out.shadow = std::move(buffer);
  return out;
}

std::optional<MathRange> accept_math(std::string_view prescanned, ByteRange range,
                                     std::string_view content, bool display) {
  const std::size_t d = display ? 2 : 1;
  if (range.end > prescanned.size() || range.start > range.end) return std::nullopt;
  if (!is_char_boundary(prescanned, range.start) || !is_char_boundary(prescanned, range.end)) {
    return std::nullopt;
  }
  const std::size_t len = range.end - range.start;
  if (len < 2 * d) return std::nullopt;
  const std::string_view delimiter = display ? "$$" : "$";
  if (prescanned.substr(range.start, d) != delimiter ||
      prescanned.substr(range.end - d, d) != delimiter) {
    return std::nullopt;
  }
  const std::string_view between = prescanned.substr(range.start + d, len - 2 * d);
  if (between != content) return std::nullopt;
  if (content.find('`') != std::string_view::npos ||
      content.find(kObjectReplacement) != std::string_view::npos) {
    return std::nullopt;
  }
  if (only_white_space(content) || content.size() > kMathContentLimit) {
    return std::nullopt;
  }
  return MathRange{range.start, range.end, display};
}

namespace {

// One event's part in the math search: an accepted range, or the delimiters of a rejected one.
void note_math(const Event& e, std::string_view prescanned, std::span<const EmbeddedTag> tags,
               std::vector<MathRange>& accepted, std::vector<std::size_t>* rejected) {
  if (e.kind != EventKind::InlineMath && e.kind != EventKind::DisplayMath) return;
  const bool display = e.kind == EventKind::DisplayMath;
  auto math = accept_math(prescanned, e.range, e.text, display);
  if (math && tag_inside(tags, e.range.start, e.range.end)) math.reset();
  if (math) {
    accepted.push_back(*math);
    return;
  }
  if (rejected == nullptr) return;
  const std::size_t len = e.range.end - e.range.start;
  if (!display && len >= 2) {
    rejected->push_back(e.range.start);
    rejected->push_back(e.range.end - 1);
  } else if (display && len >= 4) {
    rejected->insert(rejected->end(),
                     {e.range.start, e.range.start + 1, e.range.end - 2, e.range.end - 1});
  }
}

}  // namespace

std::vector<MathRange> find_math(std::string_view shadow, std::string_view prescanned,
                                 std::span<const EmbeddedTag> tags,
                                 std::vector<std::size_t>* rejected) {
  std::vector<MathRange> accepted;
  Parser parser(shadow, extensions());
  while (const Event* e = parser.next()) note_math(*e, prescanned, tags, accepted, rejected);
  return accepted;
}

MarkdownScan scan(std::string_view source, std::span<const EmbeddedTag> tags) {
  ShadowText shadow = shadow_text(source);

  auto fresh = [&] {
    TranslatorState s;
    s.source = source;
    s.prescanned = shadow.prescanned;
    for (std::size_t i = source.find('\n'); i != std::string_view::npos;
         i = source.find('\n', i + 1)) {
      s.line_feeds.push_back(i);
    }
    s.tags = tags;
    for (const auto& tag : tags) {
      if (tag.text.size() >= 5 && tag.text.starts_with("link:")) {
        s.link_tags.push_back(tag.position);
      }
    }
    s.events.reserve(shadow.structure_events);
    return s;
  };

  // The math search and the translation read the same parse of the shadow text, so they share
  // one pass. Only when rejected delimiters change the shadow text do both run again over it.
  std::vector<std::size_t> rejected;
  std::vector<MathRange> math;
  TranslatorState state = fresh();
  state.bare_links = std::move(shadow.bare_links);  // only read
  {
    Parser parser(shadow.shadow, extensions());
    while (const Event* e = parser.next()) {
      note_math(*e, shadow.prescanned, tags, math, &rejected);
      translate_event(state, *e);
    }
  }
  if (!rejected.empty()) {
    for (const std::size_t p : rejected) {
      if (p < shadow.shadow.size()) shadow.shadow[p] = '%';
    }
    if (!is_valid_utf8(shadow.shadow)) shadow.shadow.assign(source.size(), 'x');
    math.clear();
    TranslatorState again = fresh();
    again.bare_links = std::move(state.bare_links);
    state = std::move(again);
    Parser parser(shadow.shadow, extensions());
    while (const Event* e = parser.next()) {
      note_math(*e, shadow.prescanned, tags, math, nullptr);
      translate_event(state, *e);
    }
  }
  hide_continuation_prefixes(state);
  detail::stable_sort_unless_sorted(
      state.elided.begin(), state.elided.end(),
      [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });

  MarkdownScan out;
  out.elided = std::move(state.elided);
  out.events = std::move(state.events);
  out.segments = std::move(state.segments);
  out.math = std::move(math);
  return out;
}

}  // namespace marvek::content::markdown
