/*
 * Turns a stream of tokens into document blocks while keeping to limits on blocks, spans, links,
 * images and formulas. Text gathers in text_ with its spans until finish_text_block trims it, adds
 * bare links and hands a Text block to place, which decides whether a Break goes in front. Style
 * changes cut the current run through flush_run; role changes end the current text block. An
 * inline image waits at the end of blocks_ until commit places it, so code that reads block_count_
 * must commit first. Line feeds between blocks are carried in pending_breaks_.
 */
#include "content/markup/builder.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "content/image/blocks.hpp"
#include "content/markup/links.hpp"
#include "core/message_text.hpp"

namespace marvek::content::markup {

namespace {

constexpr std::size_t kMarkerChars = 8;

// Clamped before the cast, so a huge count stays at the largest 32-bit value instead of wrapping
// to a small one.
block::Break break_block(std::uint64_t count) {
  return block::Break{static_cast<std::uint32_t>(
      std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()))};
}

// True when a run needs no span. Formulas are not covered here, so finish_text_block tests them
// separately.
bool plain(const SpanStyle& s, const std::optional<std::string>& link) {
  return !s.bold && !s.italic && !s.underline && !s.strike && !s.code && !s.color && !link;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs exactly six hex digits in either case: "00Ab00" gives {0, 171, 0}, while "red" fails on
// its length.
std::optional<std::array<std::uint8_t, 3>> rgb(std::string_view arg) {
  if (arg.size() != 6) return std::nullopt;
  std::array<std::uint8_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int hi = hex_digit(arg[2 * i]);
    const int lo = hex_digit(arg[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto d = unicode::decode(text, i);
    if (!(d.valid && unicode::is_white_space(d.scalar))) out.append(text.substr(i, d.size));
    i += d.size;
  }
  return out;
}

}  // namespace

std::uint8_t item_depth(std::string_view d) {
  std::string_view digits = d;
  if (d.size() > 1 && d.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 1;
  unsigned value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 1;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after every digit, so value never passes 2559 (255 * 10 + 9) and a long digit string
    // cannot overflow.
    if (value > 255) return 1;
  }
  if (value == 0) return 1;
  return static_cast<std::uint8_t>(std::min(value, 4u));
}

// ---- Internal operations --------------------------------------------------------------------

bool Builder::heading_or_item() const {
  return std::holds_alternative<role::Heading>(role_) || std::holds_alternative<role::Item>(role_);
}

// Folds the style stack from the outermost entry to the innermost: flags add up, and the last
// colour or link that has a value wins.
Builder::Effective Builder::effective() const {
  Effective out;
  for (const Style& e : styles_) {
    switch (e.kind) {
      case Style::Kind::Bold:
        out.style.bold = true;
        break;
      case Style::Kind::Italic:
        out.style.italic = true;
        break;
      case Style::Kind::Underline:
        out.style.underline = true;
        break;
      case Style::Kind::Strike:
        out.style.strike = true;
        break;
      case Style::Kind::Code:
        out.style.code = true;
        break;
      case Style::Kind::Color:
        if (e.color) out.style.color = e.color;
        break;
      case Style::Kind::Link:
        if (e.link) out.link = e.link;
        break;
    }
  }
  return out;
}

// Gives the text from span_start_ onwards the style now in effect. It must run before styles_
// changes, or text already gathered would take the new style. Past the span limit the text stays,
// without a span.
void Builder::flush_run() {
  if (span_start_ < text_.size() && span_count_ < kSpanLimit) {
    Effective e = effective();
    if (!plain(e.style, e.link)) {
      spans_.push_back(Span{span_start_, text_.size(), e.style, std::move(e.link), std::nullopt});
      ++span_count_;
    }
  }
  span_start_ = text_.size();
}

// Returns false when the stack is full. open() stores the result with the container, so that
// close() does not remove an outer entry of the same kind.
bool Builder::push_style(Style entry) {
  flush_run();
  if (styles_.size() >= kStyleDepth) return false;
  styles_.push_back(std::move(entry));
  return true;
}

// Removes the innermost entry of the kind wherever it sits, so tags may overlap: after b, i, /b
// the italic entry remains.
void Builder::remove_style(Style::Kind kind, bool markdown_links_only) {
  flush_run();
  for (auto it = styles_.rbegin(); it != styles_.rend(); ++it) {
    if (it->kind == kind && (!markdown_links_only || it->from_markdown)) {
      // The base() of a reverse iterator lies one element further on, so next(it).base() points at
      // this very entry.
      styles_.erase(std::next(it).base());
      return;
    }
  }
}

// Places the image that inline_image left at the end of blocks_. It is taken off first because
// place may have to store a Break before it.
void Builder::commit() {
  if (blocks_.size() > committed_) {
    Block last = std::move(blocks_.back());
    blocks_.pop_back();
    place(std::move(last));
  }
}

bool Builder::can_start(std::size_t n) {
  commit();
  return block_count_ + n <= kBlockLimit;
}

bool Builder::set_role(Role r) {
  // Three places cover the text block that ends here, the block of the new role and text after it.
  if (!can_start(3)) return false;
  finish_text_block(true);
  role_ = std::move(r);
  return true;
}

void Builder::push_block(Block b) {
  commit();
  place(std::move(b));
}

// One line break between blocks is implied; more are stored as a break block, and a break of
// count 0 keeps a formula on one line with the text beside it.
void Builder::place(Block b) {
  const Class cls = std::holds_alternative<block::Image>(b)  ? Class::Image
                    : std::holds_alternative<block::Math>(b) ? Class::Math
                                                             : Class::Text;
  const std::size_t c = block_count_;
  std::uint64_t d = pending_breaks_;
  const std::uint64_t expected = c > 0 ? 1 : 0;
  // Without a line feed, an image, or text that does not follow a formula, gets the usual single
  // break. Text beside a formula keeps 0: "a $$b$$ c" becomes text, Break 0, math, Break 0, text.
  if (c > 0 && d == 0) {
    if (cls == Class::Image) {
      d = 1;
    } else if (cls == Class::Math) {
      if (last_class_ == Class::Image) d = 1;
    } else if (last_class_ != Class::Math) {
      d = 1;
    }
  }
  // The first block expects no break, so two leading line feeds store Break 2. Between blocks 1 is
  // expected, so one line feed stores nothing and three store Break 3.
  if (d != expected) blocks_.emplace_back(break_block(d));
  blocks_.push_back(std::move(b));
  ++block_count_;
  committed_ = blocks_.size();
  last_class_ = cls;
  pending_breaks_ = 0;
}

void Builder::append_text(std::string_view s) {
  // A heading or item opened by a tag covers one line, so its first line feed ends the block. The
  // role then falls back to the surrounding one, which stops the loop.
  while (!keep_lines_ && heading_or_item()) {
    const auto nl = s.find('\n');
    if (nl == std::string_view::npos) break;
    commit();
    if (block_count_ + 2 > kBlockLimit) break;
    text_.append(s.substr(0, nl));
    finish_text_block(false);
    // The line feed was cut out of the text, so it is counted here, after finish_text_block has
    // set the count for the finished block.
    ++pending_breaks_;
    s.remove_prefix(nl + 1);
  }
  opened_empty_ = false;
  text_.append(s);
}

// Markdown containers win over quote tags: the innermost marker gives the role, then an open quote
// tag, then Paragraph.
void Builder::reset_role() {
  if (!markers_.empty()) {
    role_ = markers_.back();
  } else if (quote_depth_ > 0) {
    role_ = role::Quote{};
  } else {
    role_ = role::Paragraph{};
  }
  keep_lines_ = !markers_.empty();
}

void Builder::finish_text_block(bool new_block) {
  commit();
  flush_run();
  const Role taken = std::move(role_);
  const OpenedBy by = opened_by_;
  const bool was_empty = opened_empty_;
  reset_role();
  // Text that continues an item after a nested block counts as Default, so it makes no block when
  // empty.
  opened_by_ = OpenedBy::Default;
  opened_empty_ = false;
  span_start_ = 0;
  std::string text = std::move(text_);
  std::vector<Span> spans = std::move(spans_);
  text_.clear();
  spans_.clear();

  std::size_t lead = 0;
  while (lead < text.size() && (text[lead] == '\r' || text[lead] == '\n')) {
    // Leading line feeds belong to the gap before this block. Trailing ones are held back until it
    // is pushed, since place sets the count to 0. A \r is trimmed but not counted, so \r\n is one
    // break.
    if (text[lead] == '\n') ++pending_breaks_;
    ++lead;
  }
  std::size_t end = text.size();
  std::uint64_t trailing = 0;
  while (end > lead && (text[end - 1] == '\r' || text[end - 1] == '\n')) {
    if (text[end - 1] == '\n') ++trailing;
    --end;
  }
  const std::string_view trimmed = std::string_view(text).substr(lead, end - lead);

  if (trimmed.empty()) {
    bool make = false;
    if (std::holds_alternative<role::Rule>(taken)) {
      make = true;
    } else if (std::holds_alternative<role::Heading>(taken) ||
               std::holds_alternative<role::Item>(taken)) {
      // An empty Markdown heading or item is kept when it closes or when something was added to
      // it, but not when another block opens directly inside it, as with an item that begins with
      // a nested item.
      make = by == OpenedBy::Tag || (by == OpenedBy::Markdown && (!new_block || !was_empty));
    }
    if (!make) {
      pending_breaks_ += trailing;
      return;
    }
    push_block(block::Text{std::string(), {}, taken});
    pending_breaks_ = trailing;
    return;
  }

  // Spans relative to the trimmed text; the trimmed line breaks carry no style.
  std::vector<Span> kept;
  kept.reserve(spans.size());
  // With bold from 0 to 4 over "\nab\n", the span is clipped to 1 to 3 and then shifted to 0 to 2.
  for (Span& s : spans) {
    const std::size_t a = std::max<std::size_t>(s.start, lead);
    const std::size_t b = std::min<std::size_t>(s.end, end);
    if (a >= b) continue;
    s.start = a - lead;
    s.end = b - lead;
    kept.push_back(std::move(s));
  }

  std::vector<BareLink> accepted;
  for (BareLink& link : find_bare_links(trimmed)) {
    if (link_count_ >= kLinkLimit) break;
    // Half-open ranges: an address that overlaps an explicit link or a formula is left alone and
    // uses up no link budget.
    const bool clash = std::any_of(kept.begin(), kept.end(), [&](const Span& s) {
      return (s.link || s.math) && s.start < link.end && link.start < s.end;
    });
    if (clash) continue;
    ++link_count_;
    accepted.push_back(std::move(link));
  }
  if (!accepted.empty()) {
    // Cutting at the bounds of both lists gives pieces with one style and one link at most. Bold
    // from 0 to 23 with an address from 4 to 23 gives cuts 0, 4 and 23, so two bold spans, the
    // second one linked.
    std::vector<std::size_t> cuts;
    for (const Span& s : kept) {
      cuts.push_back(s.start);
      cuts.push_back(s.end);
    }
    for (const BareLink& l : accepted) {
      cuts.push_back(l.start);
      cuts.push_back(l.end);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<Span> rebuilt;
    // Both indexes only move forward, which needs sorted lists without overlaps. The spans are in
    // order because they are appended as text_ grows.
    std::size_t si = 0;
    std::size_t li = 0;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      const std::size_t a = cuts[i];
      const std::size_t b = cuts[i + 1];
      while (si < kept.size() && kept[si].end <= a) ++si;
      while (li < accepted.size() && accepted[li].end <= a) ++li;
      Span piece{a, b, {}, std::nullopt, std::nullopt};
      if (si < kept.size() && kept[si].start <= a) {
        piece.style = kept[si].style;
        piece.link = kept[si].link;
        piece.math = kept[si].math;
      }
      if (li < accepted.size() && accepted[li].start <= a) piece.link = accepted[li].url;
      if (plain(piece.style, piece.link) && !piece.math) continue;
      rebuilt.push_back(std::move(piece));
    }
    kept = std::move(rebuilt);
  }

  push_block(block::Text{std::string(trimmed), std::move(kept), taken});
  pending_breaks_ = trailing;
}

// ---- Tokens ---------------------------------------------------------------------------------

void Builder::push(Token token) {
  std::visit(
      [this](auto&& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, token::Block>) {
          commit();
          if (block_count_ + 3 > kBlockLimit) {
            stopped_ = true;
            return;
          }
          finish_text_block(true);
          push_block(std::move(t.block));
        } else if constexpr (std::is_same_v<T, token::Text>) {
          push_text(std::move(t));
        } else if constexpr (std::is_same_v<T, token::Tag>) {
          tag(t.text);
        } else if constexpr (std::is_same_v<T, token::Open>) {
          open(t.container);
        } else if constexpr (std::is_same_v<T, token::Close>) {
          close();
        } else {
          commit();
          if (block_count_ + 3 > kBlockLimit) {
            stopped_ = true;
            return;
          }
          // set_role ends the text before the rule. The second call turns the Rule role into an
          // empty block at once, so that later text does not fall into it.
          if (set_role(role::Rule{})) finish_text_block(true);
        }
      },
      std::move(token));
}

void Builder::close_open() {
  while (!containers_.empty()) close();
}

void Builder::push_text(token::Text&& t) {
  const std::string_view text = t.text;
  std::size_t pos = 0;
  for (const InlineMath& m : t.math) {
    if (math_budget_ == 0) break;
    const std::size_t delim = m.display ? 2 : 1;
    // A range rejected here leaves pos alone, so its source goes out with the next plain piece.
    // The length test also keeps the subtraction below from wrapping: "$$$$" is the shortest
    // display formula, with nothing inside.
    if (m.start < pos || m.end > text.size() || m.end < m.start + 2 * delim) continue;
    // Runs even for an empty piece, because that clears opened_empty_: a Markdown item that begins
    // with a display formula still gets its own block before the math.
    append_text(text.substr(pos, m.start - pos));
    const std::string_view whole = text.substr(m.start, m.end - m.start);
    const std::string_view formula = whole.substr(delim, whole.size() - 2 * delim);
    pos = m.end;
    if (m.display) {
      commit();
      if (block_count_ + 3 > kBlockLimit) {
        append_text(whole);
        continue;
      }
      const Role remembered = role_;
      const bool kept_lines = keep_lines_;
      finish_text_block(true);
      push_block(block::Math{std::string(whole), std::string(formula)});
      // finish_text_block fell back to the surrounding role, so the rest of a Markdown heading or
      // item gets its role back.
      if (kept_lines && (std::holds_alternative<role::Heading>(remembered) ||
                         std::holds_alternative<role::Item>(remembered))) {
        role_ = remembered;
        keep_lines_ = true;
      }
      --math_budget_;
    } else {
      if (span_count_ >= kSpanLimit ||
          (heading_or_item() && !keep_lines_ && whole.find('\n') != std::string_view::npos)) {
        append_text(whole);
        continue;
      }
      // Ends the run before the formula; span_start_ then moves past it, so the formula has a span
      // of its own. In "x $y$ z" that is 2 to 5, with math "y".
      flush_run();
      opened_empty_ = false;
      const std::size_t start = text_.size();
      text_.append(whole);
      ++span_count_;
      spans_.push_back(
          Span{start, text_.size(), effective().style, std::nullopt, std::string(formula)});
      span_start_ = text_.size();
      --math_budget_;
    }
  }
  append_text(text.substr(pos));
}

void Builder::open(const Container& c) {
  using K = Container::Kind;
  bool flag = false;
  switch (c.kind) {
    case K::Emphasis:
      flag = push_style({Style::Kind::Italic, {}, {}, false});
      break;
    case K::Strong:
      flag = push_style({Style::Kind::Bold, {}, {}, false});
      break;
    case K::Strikethrough:
      flag = push_style({Style::Kind::Strike, {}, {}, false});
      break;
    case K::Code:
      flag = push_style({Style::Kind::Code, {}, {}, false});
      break;
    case K::Link: {
      // Marked as Markdown so that closing this container cannot remove an entry opened by a link
      // tag.
      Style entry{Style::Kind::Link, {}, {}, true};
      if (link_count_ < kLinkLimit) {
        entry.link = c.target;
        ++link_count_;
      }
      flag = push_style(std::move(entry));
      break;
    }
    case K::Heading:
    case K::Item:
    case K::Quote: {
      commit();
      // A quote makes no block itself and needs one place fewer. On failure the container is not
      // recorded, so a Close sent for it would end the enclosing one.
      if (block_count_ + (c.kind == K::Quote ? 2 : 3) > kBlockLimit) {
        stopped_ = true;
        return;
      }
      if (c.kind == K::Heading) {
        const std::uint8_t level = std::clamp<std::uint8_t>(c.level, 1, 3);
        flag = set_role(role::Heading{level});
      } else if (c.kind == K::Item) {
        role::Item item{std::clamp<std::uint8_t>(c.depth, 1, 4),
                        std::string(first_chars(c.marker, kMarkerChars))};
        flag = set_role(item);
        if (flag) markers_.emplace_back(std::move(item));
      } else {
        finish_text_block(true);
        markers_.emplace_back(role::Quote{});
        reset_role();
        flag = true;
      }
      if (flag && c.kind != K::Quote) {
        // These three fields must be set after set_role, which resets them through
        // finish_text_block.
        keep_lines_ = true;
        opened_empty_ = true;
        opened_by_ = OpenedBy::Markdown;
      }
      break;
    }
  }
  containers_.emplace_back(c.kind, flag);
}

void Builder::close() {
  if (containers_.empty()) return;
  const auto [kind, flag] = containers_.back();
  containers_.pop_back();
  if (!flag) return;
  using K = Container::Kind;
  switch (kind) {
    case K::Emphasis:
      remove_style(Style::Kind::Italic);
      break;
    case K::Strong:
      remove_style(Style::Kind::Bold);
      break;
    case K::Strikethrough:
      remove_style(Style::Kind::Strike);
      break;
    case K::Code:
      remove_style(Style::Kind::Code);
      break;
    case K::Link:
      remove_style(Style::Kind::Link, true);
      break;
    case K::Heading:
      commit();
      if (block_count_ + 2 <= kBlockLimit) finish_text_block(false);
      break;
    case K::Item:
    case K::Quote:
      // Popped before finish_text_block, whose reset_role reads markers_ for the role of the text
      // that follows. The text being ended still has its role in role_.
      if (!markers_.empty()) markers_.pop_back();
      commit();
      if (block_count_ + 2 <= kBlockLimit) finish_text_block(false);
      break;
  }
}

// Splits at the first colon, so a link target keeps its own colons. An unknown name is dropped
// without adding text.
void Builder::tag(const std::string& text) {
  const std::string_view all = text;
  const auto colon = all.find(':');
  const std::string_view name = all.substr(0, colon);
  const std::optional<std::string_view> arg =
      colon == std::string_view::npos ? std::nullopt
                                      : std::optional<std::string_view>(all.substr(colon + 1));
  using K = Style::Kind;
  if (name == "b") {
    push_style({K::Bold, {}, {}, false});
  } else if (name == "i") {
    push_style({K::Italic, {}, {}, false});
  } else if (name == "u") {
    push_style({K::Underline, {}, {}, false});
  } else if (name == "s") {
    push_style({K::Strike, {}, {}, false});
  } else if (name == "/b") {
    remove_style(K::Bold);
  } else if (name == "/i") {
    remove_style(K::Italic);
  } else if (name == "/u") {
    remove_style(K::Underline);
  } else if (name == "/s") {
    remove_style(K::Strike);
  } else if (name == "code") {
    push_style({K::Code, {}, {}, false});
  } else if (name == "/code") {
    remove_style(K::Code);
  } else if (name == "color" && arg) {
    push_style({K::Color, rgb(*arg), {}, false});
  } else if (name == "/color") {
    remove_style(K::Color);
  } else if (name == "link" && arg) {
    Style entry{K::Link, {}, {}, false};
    if (link_count_ < kLinkLimit) {
      entry.link = link_target(*arg);
      if (entry.link) ++link_count_;
    }
    // Pushed even without a target, so that the matching /link removes this entry and not an outer
    // one.
    push_style(std::move(entry));
  } else if (name == "/link") {
    remove_style(K::Link);
  } else if (name == "h1" || name == "h2" || name == "h3") {
    if (set_role(role::Heading{static_cast<std::uint8_t>(name[1] - '0')})) {
      // Must follow set_role, which turns keep_lines_ on inside a Markdown container; the heading
      // would then run past its line.
      keep_lines_ = false;
      opened_by_ = OpenedBy::Tag;
    }
  } else if (name == "item") {
    std::string_view d = "1";
    std::string_view m = "\u2022";
    if (arg) {
      // "item:2:-" gives depth 2 and marker "-", while "item:3" has no second colon and keeps
      // depth 1 and the bullet.
      if (const auto c = arg->find(':'); c != std::string_view::npos) {
        d = arg->substr(0, c);
        m = arg->substr(c + 1);
      }
    }
    if (set_role(role::Item{item_depth(d), std::string(first_chars(m, kMarkerChars))})) {
      keep_lines_ = false;
      opened_by_ = OpenedBy::Tag;
    }
  } else if (name == "hr") {
    if (set_role(role::Rule{})) finish_text_block(true);
  } else if (name == "quote") {
    commit();
    if (block_count_ + 2 <= kBlockLimit) {
      finish_text_block(true);
      ++quote_depth_;
      reset_role();
    }
  } else if (name == "/quote") {
    commit();
    if (block_count_ + 2 <= kBlockLimit) {
      finish_text_block(true);
      if (quote_depth_ > 0) --quote_depth_;
      reset_role();
    }
  } else if (name == "data") {
    if (can_start(3)) {
      inline_image(text);
    } else {
      append_text("[image]");
    }
  }
}

void Builder::inline_image(const std::string& text) {
  std::optional<block::Image> image;
  if (image_count_ < kImageLimit) {
    if (const auto decoded = core::message_text::decode_image_data_url(text)) {
      image = image::fitted_block(decoded->bytes, kImageBoxWidth, kImageBoxHeight);
    }
  }
  // Two 360 x 270 images cost 388,800 bytes each. After the first, 266,560 are left, so the second
  // becomes "[image]".
  const std::uint64_t cost = image ? std::uint64_t{image->width} * image->height * 4 : 0;
  if (!image || cost > image_budget_) {
    append_text("[image]");
    return;
  }
  image_budget_ -= cost;
  image->source = without_white_space(text);
  ++image_count_;
  finish_text_block(true);
  // Left uncommitted: the next block push or the end of the build places it.
  blocks_.emplace_back(std::move(*image));
}

// Line feeds after the last block become a Break. A message of line feeds alone has no block to
// follow and gives one empty Text block.
std::vector<Block> Builder::finish() && {
  finish_text_block(false);
  commit();
  if (!blocks_.empty() && pending_breaks_ > 0) {
    blocks_.emplace_back(break_block(pending_breaks_));
  }
  if (blocks_.empty()) blocks_.emplace_back(block::Text{});
  return std::move(blocks_);
}

}  // namespace marvek::content::markup
