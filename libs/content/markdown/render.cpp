/*
 * Turns one chat message into a Document. render() checks the size, cuts out the embedded tags,
 * then sends a file offer down the plain path and other text through the Markdown scan. There the
 * code and math blocks are made first, and Walk merges events, tags, blocks and visible text into
 * one token stream for the Builder. Positions are byte offsets into SplitText::plain, which must
 * not change meanwhile. If the builder stops, the remaining text is pushed unparsed from that
 * position.
 */
#include "content/markdown/render.hpp"

#include <algorithm>
#include <functional>
#include <utility>
#include <variant>

#include "content/markdown/detail.hpp"
#include "content/markup/builder.hpp"
#include "core/message_text.hpp"

namespace marvek::content::markdown {

namespace {

constexpr std::string_view kTagMark = "\xEF\xBF\xBC";  // U+FFFC

using markup::Builder;
using markup::InlineMath;
using markup::Token;
namespace token = markup::token;

// The pieces between the tag marks: even ones are text, odd ones tags.
std::vector<std::string_view> pieces(std::string_view text) {
  // With n marks there are n + 1 pieces, so even empty text yields one. The views point into
  // `text`, which must outlive them.
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (;;) {
    const auto at = text.find(kTagMark, from);
    if (at == std::string_view::npos) break;
    out.push_back(text.substr(from, at - from));
    from = at + kTagMark.size();
  }
  out.push_back(text.substr(from));
  return out;
}

// A file offer is shown as typed: its name may hold "_" or "*".
Document render_plain(std::string_view text) {
  Builder builder(0);
  const auto parts = pieces(text);
  for (std::size_t i = 0; i < parts.size() && !builder.stopped(); ++i) {
    if (i % 2 == 0) {
      builder.push(token::Text{std::string(parts[i]), {}});
    } else {
      builder.push(token::Tag{std::string(parts[i])});
    }
  }
  builder.close_open();
  return Document{std::move(builder).finish()};
}

ByteRange segment_range(const Segment& s) {
  if (const auto* code = std::get_if<CodeSegment>(&s)) return code->source;
  const auto& ranges = std::get<MathSegment>(s).ranges;
  return ranges.empty() ? ByteRange{} : ranges.front();
}

// The scan hands its ranges sorted already, so they are copied only when they are not.
std::vector<ByteRange> merge(const std::vector<ByteRange>& given) {
  auto by_start = [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; };
  std::vector<ByteRange> sorted;
  const std::vector<ByteRange>* ranges = &given;
  if (!std::is_sorted(given.begin(), given.end(), by_start)) {
    sorted = given;
    std::stable_sort(sorted.begin(), sorted.end(), by_start);
    ranges = &sorted;
  }
  std::vector<ByteRange> out;
  for (const ByteRange& r : *ranges) {
    // The <= joins touching ranges as well as overlapping ones: [0,3) [3,5) [8,9) become [0,5)
    // [8,9). Walk::step() relies on this, since it looks at one range at a time and never goes
    // back.
    if (!out.empty() && r.start <= out.back().end) {
      out.back().end = std::max(out.back().end, r.end);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

// `position` is where the walk stood when the token was handed over; for text that is its end, not
// its start.
struct Positioned {
  std::size_t position = 0;
  Token token;
  bool is_tag = false;
};

// Interleaves events, tags, ready blocks and visible text in text order, handing each token to
// the sink until it declines more.
class Walk {
 public:
  using Sink = std::function<bool(Positioned&&)>;

  // ready[i] must be the finished block of scan.segments[i], in text order. Tags are not sorted
  // here, as split_tags() already gives them in rising position. The walk reorders the events and
  // moves the blocks out, so it can run only once.
  Walk(std::string_view plain, const std::vector<EmbeddedTag>& tags, MarkdownScan& scan,
       std::vector<Block>& ready)
      : plain_(plain), tags_(tags), scan_(scan), ready_(ready), elided_(merge(scan.elided)) {
    // Stable, because events at one position must keep the order in which the scan gave them.
    detail::stable_sort_unless_sorted(
        scan_.events.begin(), scan_.events.end(),
        [](const PositionedEvent& a, const PositionedEvent& b) { return a.position < b.position; });
  }

  void run(const Sink& sink) {
    sink_ = &sink;
    while (!done_) {
      emit_due();
      if (done_) break;
      // At one position events and tags go first, then a block, then text. This stands before the
      // end test, so a block starting at the very end is still emitted.
      if (si_ < ready_.size() && segment_range(scan_.segments[si_]).start <= pos_) {
        flush();
        emit({pos_, token::Block{std::move(ready_[si_])}, false});
        // Jumps over the block's source, never backwards; events and tags inside it become due on
        // the next round.
        pos_ = std::max(pos_, segment_range(scan_.segments[si_]).end);
        ++si_;
        continue;
      }
      if (done_ || pos_ >= plain_.size()) break;
      step();
    }
    flush();
  }

 private:
  bool at_end() const { return pos_ >= plain_.size(); }
  // At the end of the text whatever is left counts as due, so a Close positioned there or beyond
  // still goes out.
  bool event_due() const {
    return ei_ < scan_.events.size() && (scan_.events[ei_].position <= pos_ || at_end());
  }
  bool tag_due() const { return ti_ < tags_.size() && (tags_[ti_].position <= pos_ || at_end()); }
  static bool closing(const StructureEvent& e) {
    return e.kind == StructureEvent::Kind::Close || e.kind == StructureEvent::Kind::LinkPending;
  }

  void emit(Positioned&& p) {
    if (!done_) done_ = !(*sink_)(std::move(p));
  }

  void emit_due() {
    while (!done_) {
      // Closing events go before tags that are due with them, and tags before openings, so a tag
      // at either edge of an emphasis falls outside it.
      if (event_due() && (closing(scan_.events[ei_].event) || !tag_due())) {
        const StructureEvent& e = scan_.events[ei_++].event;
        switch (e.kind) {
          case StructureEvent::Kind::Open:
            flush();
            emit({pos_, token::Open{e.container}, false});
            break;
          case StructureEvent::Kind::Close:
            flush();
            emit({pos_, token::Close{}, false});
            break;
          case StructureEvent::Kind::Rule:
            flush();
            emit({pos_, token::Rule{}, false});
            break;
          case StructureEvent::Kind::LinkPending:
            // Nothing is emitted or flushed, so the text on both sides can stay in one token.
            break;
        }
      } else if (tag_due()) {
        flush();
        emit({pos_, token::Tag{tags_[ti_++].text}, true});
      } else {
        return;
      }
    }
  }

  // Appends the text up to the next boundary, without the elided bytes.
  void step() {
    std::size_t next = plain_.size();
    if (ei_ < scan_.events.size()) next = std::min(next, scan_.events[ei_].position);
    if (ti_ < tags_.size()) next = std::min(next, tags_[ti_].position);
    if (si_ < ready_.size()) next = std::min(next, segment_range(scan_.segments[si_]).start);
    while (mi_ < elided_.size() && elided_[mi_].end <= pos_) ++mi_;
    bool hidden = false;
    if (mi_ < elided_.size()) {
      if (elided_[mi_].start <= pos_) {
        hidden = true;
        next = std::min(next, elided_[mi_].end);
      } else {
        next = std::min(next, elided_[mi_].start);
      }
    }
    // pos_ must grow by at least one byte, or run() would loop forever.
    next = std::max(next, pos_ + 1);
    next = std::min(next, plain_.size());
    const auto& math = scan_.math;
    const std::size_t before = text_.size();
    while (ri_ < math.size() && math[ri_].start < next) {
      const MathRange& m = math[ri_++];
      // A formula is kept only if it lies whole inside this visible stretch; one cut by a boundary
      // stays plain text. Offsets are shifted into text_: with pos_ 10 and 4 bytes buffered,
      // [12,15) becomes [6,9).
      if (!hidden && m.start >= pos_ && m.end <= next) {
        math_.push_back(InlineMath{m.start - pos_ + before, m.end - pos_ + before, m.display});
      }
    }
    if (!hidden) text_.append(plain_.substr(pos_, next - pos_));
    pos_ = next;
  }

  void flush() {
    if (text_.empty()) return;
    emit({pos_, token::Text{std::move(text_), std::move(math_)}, false});
    text_.clear();
    math_.clear();
  }

  std::string_view plain_;
  const std::vector<EmbeddedTag>& tags_;
  MarkdownScan& scan_;
  std::vector<Block>& ready_;
  std::vector<ByteRange> elided_;
  std::size_t pos_ = 0;
  std::size_t ei_ = 0;
  std::size_t ti_ = 0;
  std::size_t si_ = 0;
  std::size_t mi_ = 0;
  std::size_t ri_ = 0;
  // math_ holds offsets into text_, so the two are emitted and cleared together.
  std::string text_;
  std::vector<InlineMath> math_;
  const Sink* sink_ = nullptr;
  bool done_ = false;
};

Result<Document, ContentError> render_markdown(HighlightCell& cell, const SplitText& split) {
  MarkdownScan scan = markdown::scan(split.plain, split.tags);
  std::vector<Block> ready;
  ready.reserve(scan.segments.size());
  std::size_t display = 0;
  for (const Segment& s : scan.segments) {
    if (const auto* code = std::get_if<CodeSegment>(&s)) {
      Block block = MARVEK_TRY(highlight_code(cell, code->language, code->code));
      ready.push_back(std::move(block));
    } else {
      const auto& m = std::get<MathSegment>(s);
      ready.emplace_back(block::Math{m.source, m.tex});
      ++display;
    }
  }
  // Display formulas use up the limit first. The comparison keeps the unsigned subtraction from
  // wrapping: with a limit of 32, 40 of them would otherwise leave a huge budget.
  const std::size_t budget = display >= markup::kFormulaLimit ? 0 : markup::kFormulaLimit - display;

  Builder builder(budget);
  std::size_t fed_tags = 0;
  std::optional<std::size_t> stop;
  Walk(split.plain, split.tags, scan, ready).run([&](Positioned&& t) {
    builder.push(std::move(t.token));
    // Counted here and not in Walk, which steps past a tag even when the text flushed before it
    // ended the walk; that tag must still reach the loop below.
    fed_tags += t.is_tag;
    if (builder.stopped()) stop = t.position;
    return !stop;
  });
  if (stop) {
    // The rest of an over-long message is shown as typed, markup included.
    builder.close_open();
    std::size_t pos = *stop;
    // With a stop at 10, tags at 10 and 14 and 20 bytes of text, this gives tag, bytes 10 to 13,
    // tag, and the last push adds bytes 14 to 19.
    for (std::size_t i = fed_tags; i < split.tags.size(); ++i) {
      const EmbeddedTag& tag = split.tags[i];
      if (tag.position < *stop) continue;
      if (tag.position > pos) {
        builder.push(token::Text{split.plain.substr(pos, tag.position - pos), {}});
        pos = tag.position;
      }
      builder.push(token::Tag{tag.text});
    }
    if (pos < split.plain.size()) builder.push(token::Text{split.plain.substr(pos), {}});
  }
  return Document{std::move(builder).finish()};
}

}  // namespace

SplitText split_tags(std::string_view text) {
  SplitText out;
  const auto parts = pieces(text);
  if (parts.size() == 1) {
    out.plain = std::string(text);
    return out;
  }
  out.plain.reserve(text.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i % 2 == 0) {
      out.plain.append(parts[i]);
    } else {
      // The length so far is the tag's offset, so neighbouring tags share one position and keep
      // their order.
      out.tags.push_back(EmbeddedTag{out.plain.size(), std::string(parts[i])});
    }
  }
  return out;
}

Result<Document, ContentError> render(HighlightCell& cell, std::string_view text) {
  // The size includes the marks and tag text; a message of exactly the limit passes.
  if (text.size() > kContentLimit) return tl::unexpected(ContentError::too_long());
  SplitText split = split_tags(text);
  // The offer is recognized without its tags, but the original text is passed on, because
  // render_plain() splits it again to keep them.
  if (core::message_text::parse_offer_text(split.plain)) return render_plain(text);
  return render_markdown(cell, split);
}

}  // namespace marvek::content::markdown
