/*
 * Feeds parser events one by one through translate_event, which settles a waiting list marker,
 * widens the open heading's content span, then hands the event to start, end or leaf handling.
 * Each start pushes one Construct and each end pops one to learn what was opened, so events must
 * arrive nested and in source order. Markers, headings, code blocks and inline links are decided
 * late, from state kept in TranslatorState between calls. Offsets are bytes into `source`, and
 * hidden ranges are appended as they are found, not sorted.
 */
#include "content/markdown/translate.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "content/markdown/detail.hpp"

namespace marvek::content::markdown {

namespace {

using Opened = TranslatorState::Opened;
using markup::Container;

// Line ends are left out, so scans that use this stay on their line.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Moves back from `pos` over the spaces and tabs before it on its line.
std::size_t back_over_blanks(std::string_view text, std::size_t pos) {
  while (pos > 0 && is_blank(text[pos - 1])) --pos;
  return pos;
}

StructureEvent open(Container container) {
  return {StructureEvent::Kind::Open, std::move(container)};
}
StructureEvent close() { return {StructureEvent::Kind::Close, {}}; }

Container styled(Container::Kind kind) {
  Container c;
  c.kind = kind;
  return c;
}

// Hides an item's marker once the next event shows where the content begins. For "- foo" the text
// starts at 2, so bytes 0 to 2 are hidden.
void resolve_pending_marker(TranslatorState& s, const Event& e) {
  if (!s.pending_marker) return;
  const auto m = *s.pending_marker;
  s.pending_marker.reset();
  const std::string_view src = s.source;
  std::size_t i = m.item_start;
  while (i < m.line_end && src[i] == ' ') ++i;
  if (m.ordered) {
    while (i < m.line_end && detail::is_ascii_digit(src[i])) ++i;
  }
  if (i < m.line_end) ++i;  // the bullet, "." or ")"
  while (i < m.line_end && is_blank(src[i])) ++i;
  const bool ends_item = e.kind == EventKind::End && e.tag == Tag::Item &&
                         e.range.start == m.item_start && e.range.end == m.item_end;
  // Blanks that belong to the first child stay outside the hidden range. An empty item is followed
  // by its own end, whose start is the item's start; capping there would leave the marker visible.
  if (!ends_item) i = std::min(i, e.range.start);
  hide(s, back_over_blanks(src, m.item_start), i);
}

// Depths 1 and 4 both take the default bullet.
std::string bullet(std::size_t depth) {
  switch (depth) {
    case 2:
      return "\u25E6";
    case 3:
      return "\u25AA";
    default:
      return "\u2022";
  }
}

// Only parks the block in `s.code`; text events then add their ranges to it until end_code_block.
// The language is the first word after the fence, so "```cpp x" gives "cpp", and it stays unset
// when there is none.
void start_code_block(TranslatorState& s, const Event& e) {
  TranslatorState::CodeBlock block;
  block.fenced = e.code_kind == CodeBlockKind::Fenced;
  if (block.fenced) {
    const std::string_view src = s.source;
    std::size_t i = e.range.start;
    const std::size_t end = line_end(s, i);
    while (i < end && unicode::is_white_space(static_cast<unsigned char>(src[i]))) ++i;
    while (i < end && (src[i] == '`' || src[i] == '~')) ++i;
    while (i < end && is_blank(src[i])) ++i;
    std::size_t j = i;
    while (j < end && !is_blank(src[j])) ++j;
    if (j > i) block.language = std::string(first_chars(src.substr(i, j - i), kLanguageLimit));
  }
  // The span takes in the indentation before the block.
  block.start = back_over_blanks(s.source, e.range.start);
  s.code = std::move(block);
}

void end_code_block(TranslatorState& s, const Event& e) {
  if (!s.code) return;
  TranslatorState::CodeBlock block = std::move(*s.code);
  s.code.reset();
  const std::string_view src = s.source;
  std::size_t end = e.range.end;
  // Leaves the final line feed out of the span and trims the last content range to match, dropping
  // that range if nothing remains.
  if (end > block.start && src[end - 1] == '\n') {
    --end;
    if (!block.content.empty()) {
      ByteRange& last = block.content.back();
      last.end = std::min(last.end, end);
      if (last.end <= last.start) block.content.pop_back();
    }
  }
  // Text between the previous segment, or the source's start, and this block counts as a block of
  // its own. A first block at offset 10 costs 2, one at offset 0 costs 1.
  const bool gap = s.last_segment_end ? *s.last_segment_end != block.start : block.start != 0;
  const std::size_t g = gap ? 1 : 0;
  // Keeps the count at or under kBlockBudget. With 511 used, a block after a gap is refused and
  // one without a gap still fits. A refused block makes no segment and leaves `last_segment_end`
  // alone.
  if (s.block_count + g > kBlockBudget - 1) return;
  s.block_count += 1 + g;
  std::string code;
  for (const auto& r : block.content) code.append(src.substr(r.start, r.end - r.start));
  // A "math" fence that is blank, too long or over budget falls through to an ordinary code
  // segment.
  if (block.fenced && block.language == "math" && s.math_blocks < kMathBlockBudget &&
      !unicode::trim_white_space(code).empty() && code.size() <= kMathContentLimit) {
    std::size_t first = block.start;
    while (first < end && is_blank(src[first])) ++first;
    std::size_t last = end;
    while (last > first && detail::is_line_end(src[last - 1])) --last;
    // An embedded tag within the formula also makes it plain code.
    if (!tag_inside(s.tags, first, last)) {
      ++s.math_blocks;
      MathSegment math;
      math.source = std::string(src.substr(first, last - first));
      math.tex = std::move(code);
      math.ranges.push_back({block.start, end});
      push_segment(s, std::move(math));
      s.last_segment_end = end;
      return;
    }
  }
  CodeSegment segment;
  segment.language = std::move(block.language);
  segment.code = std::move(code);
  segment.source = {block.start, end};
  segment.content = std::move(block.content);
  push_segment(s, std::move(segment));
  s.last_segment_end = end;
}

// A line feed left in the body means an underlined heading, whose last line is hidden. Otherwise
// the opening and closing '#' runs are hidden.
void end_heading(TranslatorState& s, const Event& e) {
  const std::string_view src = s.source;
  std::size_t end = e.range.end;
  // Must come before the search below, or a '#' heading's own line ending would make it look
  // underlined.
  if (end > e.range.start && src[end - 1] == '\n') --end;
  while (end > e.range.start && src[end - 1] == '\r') --end;
  const std::string_view body = src.substr(e.range.start, end - e.range.start);
  const std::size_t lf = body.rfind('\n');
  const std::size_t content_end = s.heading_content_end;
  if (lf != std::string_view::npos) {
    std::size_t from = e.range.start + lf;
    // Starts at the end of the content, so blanks before the line feed are hidden too.
    if (s.heading_first_content && content_end < from) from = content_end;
    hide(s, from, end);
  } else {
    std::size_t i = e.range.start;
    while (i < end && src[i] == ' ') ++i;
    while (i < end && src[i] == '#') ++i;
    while (i < end && is_blank(src[i])) ++i;
    std::size_t open_end = i;
    // Never hides past the first content event.
    if (s.heading_first_content) open_end = std::min(open_end, *s.heading_first_content);
    hide(s, e.range.start, open_end);
    std::size_t j = back_over_blanks(src, end);
    std::size_t k = j;
    while (k > open_end && src[k - 1] == '#') --k;
    // A closing run counts only after a blank or right after the opening. "# a #" hides bytes 3 to
    // 5; "# a#" keeps its last '#'.
    if (k < j && (k == open_end || is_blank(src[k - 1]))) {
      std::size_t from = std::max(back_over_blanks(src, k), open_end);
      if (s.heading_first_content) from = std::max(from, content_end);
      hide(s, from, end);
    }
  }
  push_event(s, end, close());
  s.heading_armed = false;
}

// Turns the LinkPending event from the link's start into an Open once the target is accepted. Each
// early return leaves the placeholder and the visible brackets as they are.
void end_inline_link(TranslatorState& s, const TranslatorState::Construct& c, const Event& e) {
  const std::string_view src = s.source;
  // Searching from the end of the last inner event skips any ']' within the link's text.
  const std::size_t from = std::max(c.link_start + 1, s.last_event_end);
  if (from >= e.range.end) return;
  const std::size_t bracket = src.find(']', from);
  if (bracket == std::string_view::npos || bracket + 1 >= e.range.end) return;
  if (src[bracket + 1] != '(' || src[e.range.end - 1] != ')') return;
  std::string_view inside = src.substr(bracket + 2, e.range.end - 1 - (bracket + 2));
  std::size_t i = 0;
  while (i < inside.size() && detail::is_ascii_whitespace(inside[i])) ++i;
  inside.remove_prefix(i);
  std::string_view destination;
  if (!inside.empty() && inside.front() == '<') {
    const std::size_t gt = inside.find('>', 1);
    destination = inside.substr(1, gt == std::string_view::npos ? inside.npos : gt - 1);
  } else {
    std::size_t j = 0;
    while (j < inside.size() && !detail::is_ascii_whitespace(inside[j])) ++j;
    destination = inside.substr(0, j);
  }
  auto target = accept_link(s, destination, c.link_start);
  if (!target) return;
  Container link = styled(Container::Kind::Link);
  link.target = std::move(*target);
  // An index, not a pointer, because `events` may have reallocated as inner events were added.
  s.events[c.pending_index].event = open(std::move(link));
  hide(s, c.link_start, c.link_start + 1);
  // For "[a](b)" at 0, bytes 0 to 1 and 2 to 6 are hidden and the close sits at 2.
  hide(s, bracket, e.range.end);
  push_event(s, bracket, close());
}

// The Construct is pushed even when a case breaks out early. It then stays Nothing, and the
// matching end pops it without effect, which keeps the stack in step.
void start_event(TranslatorState& s, const Event& e) {
  const std::string_view src = s.source;
  TranslatorState::Construct c;
  switch (e.tag) {
    case Tag::Heading: {
      hide(s, back_over_blanks(src, e.range.start), e.range.start);
      // Armed after translate_event has made its heading check, so the heading's own start is not
      // taken for content.
      s.heading_armed = true;
      s.heading_start = e.range.start;
      s.heading_first_content.reset();
      s.heading_content_end = e.range.start;
      Container h = styled(Container::Kind::Heading);
      // Levels deeper than 3 are shown as 3.
      h.level = static_cast<std::uint8_t>(std::min<unsigned>(e.level, 3));
      push_event(s, e.range.start, open(std::move(h)));
      c.what = Opened::Heading;
      break;
    }
    case Tag::BlockQuote: {
      std::size_t i = e.range.start;
      while (i < src.size() && src[i] == ' ') ++i;
      if (i < src.size() && src[i] == '>') {
        std::size_t end = i + 1;
        // One blank after '>' belongs to the marker; further blanks stay visible.
        if (end < src.size() && is_blank(src[end])) ++end;
        hide(s, back_over_blanks(src, e.range.start), end);
      }
      s.containers.push_back({e.range.start, e.range.end, ContainerRecord::Kind::Quote, 0});
      push_event(s, e.range.start, open(styled(Container::Kind::Quote)));
      c.what = Opened::Quote;
      break;
    }
    case Tag::CodeBlock:
      start_code_block(s, e);
      c.what = Opened::CodeBlock;
      break;
    case Tag::List:
      s.lists.push_back({e.ordered, std::min<std::uint64_t>(e.start_number, kListStartLimit)});
      c.what = Opened::List;
      break;
    case Tag::Item: {
      // The enclosing List start has already pushed its entry, so a top-level item has depth 1.
      // Deeper than 4 counts as 4.
      const std::size_t depth = std::clamp<std::size_t>(s.lists.size(), 1, 4);
      std::string marker;
      const bool ordered = !s.lists.empty() && s.lists.back().ordered;
      if (ordered) {
        auto& list = s.lists.back();
        // Numbers count up from the list's start whatever the source says, and end in "." even
        // where it has ")".
        marker = std::to_string(list.next) + ".";
        if (list.next < UINT64_MAX) ++list.next;
      } else {
        marker = bullet(depth);
      }
      // The content indent: the marker's width and the blanks after it.
      const std::size_t end = line_end(s, e.range.start);
      std::size_t i = e.range.start;
      while (i < end && src[i] == ' ') ++i;
      while (i < end && detail::is_ascii_digit(src[i])) ++i;
      if (i < end) ++i;
      const std::size_t width = i - e.range.start;
      std::size_t column = width;
      std::size_t j = i;
      while (j < end && is_blank(src[j])) {
        // A tab moves to the next multiple of 4. For "-\tx" the column goes from 1 to 4, giving 3
        // blanks and an indent of 4.
        column = src[j] == '\t' ? column + 4 - column % 4 : column + 1;
        ++j;
      }
      std::size_t blanks = column - width;
      // With more than 4 blanks only one belongs to the marker and the rest is content, so "-" and
      // six blanks give an indent of 2. An item with nothing after its marker also gets one.
      if (blanks < 1 || blanks > 4 || j >= end) blanks = 1;
      s.containers.push_back(
          {e.range.start, e.range.end, ContainerRecord::Kind::Item, width + blanks});
      s.pending_marker = TranslatorState::PendingMarker{e.range.start, end, e.range.end, ordered};
      Container item = styled(Container::Kind::Item);
      item.marker = std::move(marker);
      item.depth = static_cast<std::uint8_t>(depth);
      push_event(s, e.range.start, open(std::move(item)));
      c.what = Opened::Item;
      break;
    }
    case Tag::Emphasis:
    case Tag::Strong:
    case Tag::Strikethrough: {
      // Styling inside an image's description is dropped.
      if (s.image_depth > 0) break;
      const std::size_t d = e.tag == Tag::Emphasis ? 1 : 2;
      const std::size_t len = e.range.end - e.range.start;
      if (e.tag == Tag::Strikethrough) {
        // Exactly two tildes are needed at each end, so a run of three does not open or close.
        const bool opens =
            len >= 3 && src.substr(e.range.start, 2) == "~~" && src[e.range.start + 2] != '~';
        const bool closes =
            len >= 3 && src.substr(e.range.end - 2, 2) == "~~" && src[e.range.end - 3] != '~';
        if (!opens || !closes) break;  // single tildes stay text
      }
      // Keeps the two hidden delimiters from overlapping.
      if (len < 2 * d) break;
      hide(s, e.range.start, e.range.start + d);
      hide(s, e.range.end - d, e.range.end);
      const auto kind = e.tag == Tag::Emphasis ? Container::Kind::Emphasis
                        : e.tag == Tag::Strong ? Container::Kind::Strong
                                               : Container::Kind::Strikethrough;
      push_event(s, e.range.start + d, open(styled(kind)));
      c.what = Opened::Styled;
      // The end event's range includes the closing delimiter, so the close position is saved here:
      // "**a**" at 0 opens at 2 and closes at 3.
      c.close = e.range.end - d;
      break;
    }
    case Tag::Link:
      if (s.image_depth > 0) break;
      if (e.link_kind == LinkKind::Inline) {
        c.what = Opened::InlineLink;
        c.link_start = e.range.start;
        // Taken before the push, so it is the placeholder's own index.
        c.pending_index = s.events.size();
        push_event(s, e.range.start + 1, {StructureEvent::Kind::LinkPending, {}});
      } else if (e.link_kind == LinkKind::Autolink && e.range.end - e.range.start >= 2) {
        const std::string_view target =
            src.substr(e.range.start + 1, e.range.end - e.range.start - 2);
        // If the target is refused, the angle brackets stay visible and the end does nothing.
        if (auto accepted = accept_link(s, target, e.range.start)) {
          hide(s, e.range.start, e.range.start + 1);
          hide(s, e.range.end - 1, e.range.end);
          Container link = styled(Container::Kind::Link);
          link.target = std::move(*accepted);
          push_event(s, e.range.start + 1, open(std::move(link)));
          c.what = Opened::Autolink;
          c.close = e.range.end - 1;
        }
      }
      break;
    case Tag::Image:
      // A counter, as images can nest. While it is above zero, emphasis, links, code spans and
      // escapes inside change nothing.
      ++s.image_depth;
      c.what = Opened::Image;
      break;
    default:
      break;
  }
  s.stack.push_back(c);
}

// Goes by what the start recorded, not by the event's tag, so a start that was turned down gets no
// stray close.
void end_event(TranslatorState& s, const Event& e) {
  if (s.stack.empty()) return;
  const TranslatorState::Construct c = s.stack.back();
  s.stack.pop_back();
  switch (c.what) {
    case Opened::List:
      if (!s.lists.empty()) s.lists.pop_back();
      break;
    case Opened::Image:
      if (s.image_depth > 0) --s.image_depth;
      break;
    case Opened::Quote:
    case Opened::Item:
      push_event(s, e.range.end, close());
      break;
    case Opened::Styled:
    case Opened::Autolink:
      push_event(s, c.close, close());
      break;
    case Opened::Heading:
      end_heading(s, e);
      break;
    case Opened::InlineLink:
      end_inline_link(s, c, e);
      break;
    case Opened::CodeBlock:
      end_code_block(s, e);
      break;
    case Opened::Nothing:
      break;
  }
}

void leaf_event(TranslatorState& s, const Event& e) {
  const std::string_view src = s.source;
  switch (e.kind) {
    case EventKind::Text:
      if (s.code) {
        // Kept as separate ranges, because the block's source may hold bytes between them that are
        // not code.
        s.code->content.push_back(e.range);
        return;
      }
      // The text event leaves the escaping backslash out, so in `a\*b` the second text starts at
      // 2, past the first one's end at 1, and byte 1 is hidden. Text that directly continues the
      // last one follows a backslash that is itself shown.
      if (s.image_depth == 0 && e.range.start > s.last_text_end && e.range.start > 0 &&
          e.range.start < src.size() && src[e.range.start - 1] == '\\' &&
          detail::is_ascii_punctuation(static_cast<unsigned char>(src[e.range.start]))) {
        hide(s, e.range.start - 1, e.range.start);
      }
      s.last_text_end = e.range.end;
      break;
    case EventKind::Code: {
      if (s.image_depth > 0) break;
      std::size_t n = 0;
      while (e.range.start + n < e.range.end && src[e.range.start + n] == '`') ++n;
      // Both backtick runs must fit in the range without overlapping.
      if (n == 0 || e.range.end - e.range.start < 2 * n) break;
      hide(s, e.range.start, e.range.start + n);
      hide(s, e.range.end - n, e.range.end);
      const std::size_t inner_start = e.range.start + n;
      const std::size_t inner_end = e.range.end - n;
      const std::string_view inner = src.substr(inner_start, inner_end - inner_start);
      auto space_or_lf = [](char ch) { return ch == ' ' || ch == '\n'; };
      // With a space or line feed at both ends and something else between, one space is hidden at
      // each end. A line feed there counts for the test but stays visible.
      if (!inner.empty() && space_or_lf(inner.front()) && space_or_lf(inner.back()) &&
          inner.find_first_not_of(" \n") != std::string_view::npos) {
        if (inner.front() == ' ') hide(s, inner_start, inner_start + 1);
        if (inner.back() == ' ') hide(s, inner_end - 1, inner_end);
      }
      // A code span arrives as a single event with no end, so open and close are pushed together.
      push_event(s, inner_start, open(styled(Container::Kind::Code)));
      push_event(s, inner_end, close());
      break;
    }
    case EventKind::HardBreak:
      if (s.image_depth == 0 && e.range.start < src.size() && src[e.range.start] == '\\') {
        // Only the backslash goes; the line feed after it stays to break the line.
        hide(s, e.range.start, e.range.start + 1);
      }
      break;
    case EventKind::Rule:
      // Hides the whole line, indentation included; the Rule event stands in for it.
      hide(s, back_over_blanks(src, e.range.start), line_end(s, e.range.start));
      push_event(s, e.range.start, {StructureEvent::Kind::Rule, {}});
      break;
    default:
      break;
  }
}

}  // namespace

std::size_t line_end(const TranslatorState& state, std::size_t pos) {
  // Needs `line_feeds` in ascending order.
  const auto it = std::lower_bound(state.line_feeds.begin(), state.line_feeds.end(), pos);
  if (it == state.line_feeds.end()) return state.source.size();
  std::size_t end = *it;
  // The test against `pos` keeps the result from falling before it when `pos` is on the line feed
  // itself.
  if (end > pos && state.source[end - 1] == '\r') --end;
  return end;
}

// Finds the first tag after `start`; a tag exactly at `start` or at `end` does not count. Needs
// tags sorted by position.
bool tag_inside(std::span<const EmbeddedTag> tags, std::size_t start, std::size_t end) {
  const auto it =
      std::upper_bound(tags.begin(), tags.end(), start,
                       [](std::size_t p, const EmbeddedTag& t) { return p < t.position; });
  return it != tags.end() && it->position < end;
}

// Ignores empty and reversed ranges, so callers can pass computed bounds unchecked.
void hide(TranslatorState& state, std::size_t start, std::size_t end) {
  if (start < end) state.elided.push_back({start, end});
}

void push_event(TranslatorState& state, std::size_t position, StructureEvent event) {
  state.events.push_back({position, std::move(event)});
}

void push_segment(TranslatorState& state, Segment segment) {
  state.segments.push_back(std::move(segment));
}

// Returns the target to use, or nothing when the budget is spent or markup::link_target refuses
// it. Only accepted links are counted.
std::optional<std::string> accept_link(TranslatorState& state, std::string_view target,
                                       std::size_t position) {
  if (state.accepted_links >= kLinkBudget) return std::nullopt;
  // Bare links and link tags up to this position share the budget. Both lists must be sorted for
  // these searches.
  const auto bare_before = static_cast<std::size_t>(
      std::lower_bound(state.bare_links.begin(), state.bare_links.end(), position,
                       [](const markup::BareLink& l, std::size_t p) { return l.start < p; }) -
      state.bare_links.begin());
  const auto tags_at_or_before = static_cast<std::size_t>(
      std::upper_bound(state.link_tags.begin(), state.link_tags.end(), position) -
      state.link_tags.begin());
  // With 100 accepted, 20 bare links and 8 tags the sum is 128, so the link is refused.
  if (state.accepted_links + bare_before + tags_at_or_before >= kLinkBudget) return std::nullopt;
  auto accepted = markup::link_target(target);
  if (accepted) ++state.accepted_links;
  return accepted;
}

void translate_event(TranslatorState& state, const Event& event) {
  // Must run before the dispatch: a nested item sets a new pending marker and would overwrite the
  // outer one.
  resolve_pending_marker(state, event);
  // The heading's own end is left out because its range covers the markers as well as the content.
  if (state.heading_armed && event.range.start >= state.heading_start &&
      !(event.kind == EventKind::End && event.tag == Tag::Heading)) {
    if (!state.heading_first_content) state.heading_first_content = event.range.start;
    state.heading_content_end = std::max(state.heading_content_end, event.range.end);
  }
  switch (event.kind) {
    case EventKind::Start:
      start_event(state, event);
      break;
    case EventKind::End:
      end_event(state, event);
      break;
    default:
      leaf_event(state, event);
      break;
  }
  // A start spans its whole construct, so only ends and leaves say how far the events reached.
  if (event.kind != EventKind::Start) {
    state.last_event_end = std::max(state.last_event_end, event.range.end);
  }
}

}  // namespace marvek::content::markdown
