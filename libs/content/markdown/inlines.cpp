// The inline pass over one paragraph or heading: a left-to-right scan that builds a node list,
// a delimiter stack for emphasis and strikethrough, and a bracket stack for links and images.
// Nodes live in one vector linked by index, so nesting never recurses.

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unicode.hpp"
#include "content/markdown/detail.hpp"

namespace marvek::content::markdown::detail {

namespace {

// Every run of one character in the buffer, by length, so that a search for a closing run of
// backticks or dollars never rescans the text.
class RunIndex {
 public:
  // The index describes one buffer, so it must be reset before another is searched. Clearing keeps
  // the vector's storage for reuse.
  void reset() {
    built_ = false;
    runs_.clear();
  }
  // Called at the first search of a pass, so text without the character costs nothing.
  void build(std::string_view buffer, char c, bool skip_escaped) {
    built_ = true;
    for (std::size_t i = 0; i < buffer.size();) {
      if (buffer[i] != c) {
        ++i;
        continue;
      }
      const std::size_t s = i;
      while (i < buffer.size() && buffer[i] == c) ++i;
      // A run right after a backslash is left out as a whole, so it can't be found as a closer.
      if (skip_escaped && s > 0 && buffer[s - 1] == '\\') continue;
      runs_.emplace_back(i - s, s);
    }
    // Sorting puts runs of equal length together, by position within the group. In "`a``b`" the
    // runs become (1,0), (1,5), (2,2).
    std::sort(runs_.begin(), runs_.end());
  }
  bool built() const { return built_; }
  // The first run of exactly `length` that starts after `pos`.
  std::optional<std::size_t> find(std::size_t length, std::size_t pos) const {
    // With those runs, a search for length 1 after position 0 looks for the first pair not below
    // (1,1) and gets (1,5), passing over the double run. If the pair found has another length, no
    // run that long is left.
    const auto p = std::lower_bound(runs_.begin(), runs_.end(), std::pair{length, pos + 1});
    if (p == runs_.end() || p->first != length) return std::nullopt;
    return p->second;
  }

 private:
  bool built_ = false;
  std::vector<std::pair<std::size_t, std::size_t>> runs_;  // (length, start), in that order
};

// Remembers where a terminator was last found, so that repeated searches from later points stay
// linear overall.
class Terminator {
 public:
  explicit Terminator(std::string_view needle) : needle_(needle) {}
  std::size_t find(std::string_view buffer, std::size_t from) {
    // The old answer holds for a start between the last search's start and its hit: a hit at 40
    // from 10 also answers 25, but 41 needs a new scan. A miss answers all later starts. This
    // relies on the buffer being the same one each time.
    if (searched_ && from >= searched_from_ &&
        (found_ == std::string_view::npos || from <= found_)) {
      return found_;
    }
    searched_ = true;
    searched_from_ = from;
    found_ = buffer.find(needle_, from);
    return found_;
  }

 private:
  std::string_view needle_;
  bool searched_ = false;
  std::size_t searched_from_ = 0;
  std::size_t found_ = std::string_view::npos;
};

// A run that may still open or close something. Entries are chained by index through prev and
// next; taking one out of the chain leaves it in the vector, so other indexes stay valid.
struct Delimiter {
  int node = -1;
  char c = 0;
  std::size_t length = 0;
  // Stays at the full run length while length shrinks with each match; the multiple-of-three rule
  // and bottom_slot need the value before shrinking.
  std::size_t original_length = 0;
  bool can_open = false;
  bool can_close = false;
  int prev = -1;
  int next = -1;
};

struct Bracket {
  int node = -1;
  bool image = false;
  std::size_t pos = 0;     // of "[" (or "!")
  int delimiter_top = -1;  // the delimiter on top when the bracket was pushed
};

}  // namespace

// Working storage that outlives a single run so its capacity is reused. The node list returned to
// the caller lives here too.
struct InlinePass::Scratch {
  std::vector<InlineNode> nodes;
  std::vector<int> plain;
  std::vector<Delimiter> delimiters;
  std::vector<Bracket> brackets;
  RunIndex backticks;
  RunIndex dollars;
};

namespace {

class InlineParser {
 public:
  InlineParser(std::string_view buffer, const ReferenceMap& references, ParserOptions options,
               InlinePass::Scratch& scratch)
      : buf_(buffer),
        refs_(references),
        options_(options),
        nodes_(scratch.nodes),
        plain_(scratch.plain),
        delimiters_(scratch.delimiters),
        brackets_(scratch.brackets),
        backticks_(scratch.backticks),
        dollars_(scratch.dollars) {
    nodes_.clear();
    plain_.clear();
    delimiters_.clear();
    brackets_.clear();
    backticks_.reset();
    dollars_.reset();
    nodes_.reserve(buffer.size() / 8 + 4);
    // The root has to be node 0, since append() hangs new nodes under that index.
    nodes_.emplace_back().kind = InlineKind::Root;
  }

  // Plain characters only move pos_ on; the text from text_start_ to there becomes a node when a
  // construct calls flush. A handler must advance pos_ even when nothing matches, or the loop
  // would not end.
  std::vector<InlineNode>& run(std::size_t from) {
    pos_ = from;
    text_start_ = from;
    while (pos_ < buf_.size()) {
      const char c = buf_[pos_];
      switch (c) {
        case '\n':
          line_break();
          break;
        case '\\':
          backslash();
          break;
        case '&':
          entity();
          break;
        case '`':
          code_span();
          break;
        case '<':
          angle();
          break;
        case '*':
        case '_':
          delimiter_run();
          break;
        case '~':
          if (options_.strikethrough) {
            delimiter_run();
          } else {
            ++pos_;
          }
          break;
        case '$':
          if (options_.math) {
            math();
          } else {
            ++pos_;
          }
          break;
        case '[':
          open_bracket(false);
          break;
        case '!':
          if (pos_ + 1 < buf_.size() && buf_[pos_ + 1] == '[') {
            open_bracket(true);
          } else {
            ++pos_;
          }
          break;
        case ']':
          close_bracket();
          break;
        default:
          ++pos_;
          break;
      }
    }
    flush(pos_);
    // Pairs the delimiters left outside finished links and images; those inside were handled when
    // their bracket closed.
    process_emphasis(-1);
    // Without texts the caller gets the tree and the source ranges, and the plain nodes stay
    // unfilled.
    if (!options_.texts) return nodes_;
    for (const int n : plain_) {
      InlineNode& x = node(n);
      x.text.clear();
      append_text(x.text, buf_.substr(x.start, x.end - x.start));
    }
    return nodes_;
  }

 private:
  // ---- nodes ---------------------------------------------------------------------------------

  int new_node(InlineKind kind, std::size_t start, std::size_t end) {
    // Growing the vector can move all nodes, so a reference from node() must not be used after
    // this call; the code holds indexes and looks nodes up again.
    InlineNode& n = nodes_.emplace_back();
    n.kind = kind;
    n.start = start;
    n.end = end;
    return static_cast<int>(nodes_.size() - 1);
  }
  InlineNode& node(int i) { return nodes_[static_cast<std::size_t>(i)]; }

  // The child must not be linked anywhere, because its old neighbours are not updated here.
  void append_child(int parent, int child) {
    InlineNode& p = node(parent);
    InlineNode& c = node(child);
    c.parent = parent;
    c.prev = p.last_child;
    c.next = -1;
    if (p.last_child >= 0) {
      node(p.last_child).next = child;
    } else {
      p.first_child = child;
    }
    p.last_child = child;
  }
  int append(InlineKind kind, std::size_t start, std::size_t end) {
    const int n = new_node(kind, start, end);
    append_child(0, n);
    return n;
  }
  // The parent field stays set, but the sibling links are cleared, so a caller walking a list has
  // to read next beforehand, as move_siblings does.
  void unlink(int n) {
    InlineNode& x = node(n);
    InlineNode& p = node(x.parent);
    if (x.prev >= 0) {
      node(x.prev).next = x.next;
    } else {
      p.first_child = x.next;
    }
    if (x.next >= 0) {
      node(x.next).prev = x.prev;
    } else {
      p.last_child = x.prev;
    }
    x.prev = x.next = -1;
  }
  void insert_after(int anchor, int n) {
    InlineNode& a = node(anchor);
    InlineNode& x = node(n);
    x.parent = a.parent;
    x.prev = anchor;
    x.next = a.next;
    if (a.next >= 0) {
      node(a.next).prev = n;
    } else {
      node(a.parent).last_child = n;
    }
    a.next = n;
  }
  // Moves the siblings after `from` (up to, not including, `until`; -1 for all) into `into`.
  void move_siblings(int from, int until, int into) {
    int n = node(from).next;
    while (n >= 0 && n != until) {
      const int next = node(n).next;
      unlink(n);
      append_child(into, n);
      n = next;
    }
  }
  // The node's text is its buffer range; filled in at the end, since delimiter runs shrink
  // while emphasis is matched.
  void set_plain(int n) { plain_.push_back(n); }

  // Ends the plain text run at `end`.
  void flush(std::size_t end) {
    if (end > text_start_) {
      const int n = append(InlineKind::Text, text_start_, end);
      set_plain(n);
    }
  }

  // ---- simple constructs ---------------------------------------------------------------------

  void line_break() {
    // Counts back no further than text_start_, so blanks that belong to an earlier node are not
    // touched. For "foo  " and a newline at 5, spaces ends at 3: two spaces, a hard break, and the
    // text is "foo".
    std::size_t spaces = pos_;
    while (spaces > text_start_ && buf_[spaces - 1] == ' ') --spaces;
    const bool hard = pos_ - spaces >= 2;
    // Blanks at the end of a line are not part of its text.
    std::size_t e = spaces;
    while (e > text_start_ && (buf_[e - 1] == ' ' || buf_[e - 1] == '\t')) --e;
    flush(e);
    append(hard ? InlineKind::HardBreak : InlineKind::SoftBreak, hard ? spaces : pos_, pos_ + 1);
    ++pos_;
    while (pos_ < buf_.size() && (buf_[pos_] == ' ' || buf_[pos_] == '\t')) ++pos_;
    // Blanks that open the next line have been passed over and so belong to no node.
    text_start_ = pos_;
  }

  void backslash() {
    const char next = pos_ + 1 < buf_.size() ? buf_[pos_ + 1] : '\0';
    if (pos_ + 1 < buf_.size() && next == '\n') {
      flush(pos_);
      append(InlineKind::HardBreak, pos_, pos_ + 2);
      pos_ += 2;
      while (pos_ < buf_.size() && (buf_[pos_] == ' ' || buf_[pos_] == '\t')) ++pos_;
      text_start_ = pos_;
    } else if (pos_ + 1 < buf_.size() && is_ascii_punctuation(static_cast<unsigned char>(next))) {
      // The escaped character starts a text run of its own; the backslash is dropped.
      flush(pos_);
      // In "a\*b" the text "a" is flushed and the next run starts at the star. Because pos_ jumps
      // past it, the star is not looked at as a delimiter.
      text_start_ = pos_ + 1;
      pos_ += 2;
    } else {
      // Before other characters the backslash is ordinary text and remains in the pending run.
      ++pos_;
    }
  }

  void entity() {
    std::string resolved;
    const std::size_t n = match_entity(buf_, pos_, resolved);
    if (n == 0) {
      ++pos_;
      return;
    }
    flush(pos_);
    const int e = append(InlineKind::Text, pos_, pos_ + n);
    // The text is set here and the node is kept out of plain_, since the final fill would replace
    // it with the raw source. Moving pos_ past the entity also means that a resolved star can't
    // start emphasis.
    if (options_.texts) node(e).text = std::move(resolved);
    pos_ += n;
    text_start_ = pos_;
  }

  void code_span() {
    const std::size_t start = pos_;
    std::size_t n = 0;
    while (pos_ < buf_.size() && buf_[pos_] == '`') {
      ++pos_;
      ++n;
    }
    // Backslashes have no effect inside a code span, so runs that follow one are indexed too.
    if (!backticks_.built()) backticks_.build(buf_, '`', false);
    // The search starts after the opening run's last backtick, so the run can't find itself.
    const auto close = backticks_.find(n, start + n - 1);
    // pos_ is already past the whole run, so its backticks are not tried again as shorter openers.
    if (!close) return;  // the run stays text
    flush(start);
    const int c = append(InlineKind::Code, start, *close + n);
    pos_ = *close + n;
    text_start_ = pos_;
    if (!options_.texts) return;
    std::string content;
    append_text(content, buf_.substr(start + n, *close - start - n));
    std::replace(content.begin(), content.end(), '\n', ' ');
    // One space is taken from both ends, which lets a span begin or end with a backtick: two
    // backticks, " ` ", two backticks give a lone backtick. Content made only of spaces is kept
    // whole.
    if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ' &&
        content.find_first_not_of(' ') != std::string::npos) {
      content = content.substr(1, content.size() - 2);
    }
    node(c).text = std::move(content);
  }

  void math() {
    const std::size_t start = pos_;
    std::size_t n = 0;
    while (pos_ < buf_.size() && buf_[pos_] == '$') {
      ++pos_;
      ++n;
    }
    // Three or more dollars open nothing and remain text.
    if (n > 2) return;
    // A single dollar opens only before a non-blank, and the next one closes only after a
    // non-blank and not before a digit: prices and shell variables ("$5 and $10", "$HOME and
    // $PATH") stay text.
    if (n == 1 && is_ws(scalar_at(pos_))) return;
    if (!dollars_.built()) dollars_.build(buf_, '$', true);
    const auto close = dollars_.find(n, start + n - 1);
    if (!close) return;
    // Only the next single dollar is considered. In "$5 and $10" it follows a space, so the first
    // one stays text; the second is then judged as an opener in its own right.
    if (n == 1 && (is_ws(scalar_before(*close)) ||
                   (*close + 1 < buf_.size() && is_ascii_digit(buf_[*close + 1])))) {
      return;
    }
    flush(start);
    const int m =
        append(n == 1 ? InlineKind::InlineMath : InlineKind::DisplayMath, start, *close + n);
    append_text(node(m).text, buf_.substr(start + n, *close - start - n));
    pos_ = *close + n;
    text_start_ = pos_;
  }

  void angle() {
    const std::size_t start = pos_;
    std::size_t end = 0;
    InlineKind kind = InlineKind::InlineHtml;
    LinkKind link = LinkKind::Autolink;
    // The scanners return the position after the closing ">" or 0 for no match; a real end is
    // greater than 0, so the two can't be confused. Both autolink forms are tried before HTML
    // tags.
    if ((end = scan_uri_autolink(start)) != 0) {
      kind = InlineKind::Link;
    } else if ((end = scan_email_autolink(start)) != 0) {
      kind = InlineKind::Link;
      link = LinkKind::Email;
    } else {
      end = scan_inline_html(start);
    }
    if (end == 0) {
      ++pos_;
      return;
    }
    flush(start);
    if (kind == InlineKind::InlineHtml) {
      const int h = append(InlineKind::InlineHtml, start, end);
      if (options_.texts) node(h).text.assign(buf_.substr(start, end - start));
    } else {
      const int l = append(InlineKind::Link, start, end);
      const std::string_view address = buf_.substr(start + 1, end - start - 2);
      node(l).link_kind = link;
      // Made with new_node and not append, because it goes under the link and not under the root.
      const int t = new_node(InlineKind::Text, start + 1, end - 1);
      if (options_.texts) {
        node(l).destination = (link == LinkKind::Email ? "mailto:" : "") + std::string(address);
        append_text(node(t).text, address);
      }
      append_child(l, t);
    }
    pos_ = end;
    text_start_ = pos_;
  }

  std::size_t scan_uri_autolink(std::size_t start) const {
    std::size_t i = start + 1;
    const std::size_t scheme_start = i;
    if (i >= buf_.size() || !is_ascii_alpha(buf_[i])) return 0;
    while (i < buf_.size() &&
           (is_ascii_alnum(buf_[i]) || buf_[i] == '+' || buf_[i] == '.' || buf_[i] == '-')) {
      ++i;
      // A scheme has 2 to 32 characters, so "<a:b>" is no autolink. Stopping at 33 also bounds the
      // work on a long word.
      if (i - scheme_start > 32) return 0;
    }
    if (i - scheme_start < 2 || i >= buf_.size() || buf_[i] != ':') return 0;
    ++i;
    while (i < buf_.size()) {
      const auto c = static_cast<unsigned char>(buf_[i]);
      if (c == '>') return i + 1;
      // A blank, a control character or a second "<" rules the autolink out.
      if (c <= 0x20 || c == '<' || c == 0x7F) return 0;
      ++i;
    }
    return 0;
  }

  std::size_t scan_email_autolink(std::size_t start) const {
    static constexpr std::string_view kLocal = ".!#$%&'*+/=?^_`{|}~-";
    std::size_t i = start + 1;
    const std::size_t local_start = i;
    while (i < buf_.size() && (is_ascii_alnum(buf_[i]) || kLocal.find(buf_[i]) != kLocal.npos)) {
      ++i;
    }
    if (i == local_start || i >= buf_.size() || buf_[i] != '@') return 0;
    ++i;
    for (;;) {
      const std::size_t label_start = i;
      // A label has 1 to 63 characters. After the 63rd the loop stops, and a 64th is then neither
      // "." nor ">", so the address fails.
      while (i < buf_.size() && (is_ascii_alnum(buf_[i]) || buf_[i] == '-') &&
             i - label_start < 63) {
        ++i;
      }
      const std::size_t length = i - label_start;
      // The length is tested first; with an empty label the two character reads would not look at
      // the label at all.
      if (length == 0 || buf_[label_start] == '-' || buf_[i - 1] == '-') return 0;
      if (i >= buf_.size()) return 0;
      if (buf_[i] == '>') return i + 1;
      if (buf_[i] != '.') return 0;
      ++i;
    }
  }

  std::size_t scan_inline_html(std::size_t start) {
    const std::string_view rest = buf_.substr(start);
    // Guarantees that rest[1] and rest[2] exist for the declaration test further down.
    if (rest.size() < 3) return 0;
    if (const std::size_t n = scan_html_tag(buf_, start); n > 0) return start + n;
    if (rest.substr(0, 4) == "<!--") {
      // The comment's text may not start with ">" or "->", nor contain "--".
      const std::string_view body = rest.substr(4);
      if (body.substr(0, 1) == ">" || body.substr(0, 2) == "->") return 0;
      const std::size_t end = comment_end_.find(buf_, start + 4);
      if (end == std::string_view::npos) return 0;
      const std::size_t dashes = double_dash_.find(buf_, start + 4);
      // The closing "-->" itself begins with "--", so a comment without inner dashes gives dashes
      // equal to end. In "<!--a--b-->" the dashes are at 5 and the end at 8, so it is rejected.
      if (dashes < end) return 0;
      return end + 3;
    }
    if (rest.substr(0, 2) == "<?") {
      const std::size_t end = pi_end_.find(buf_, start + 2);
      return end == std::string_view::npos ? 0 : end + 2;
    }
    if (rest.size() >= 9 && (rest.substr(0, 3) == "<![") &&
        std::equal(rest.begin() + 3, rest.begin() + 9, "CDATA[", [](char a, char b) {
          return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 0x20) : a) == b;
        })) {
      const std::size_t end = cdata_end_.find(buf_, start + 9);
      return end == std::string_view::npos ? 0 : end + 3;
    }
    if (rest[1] == '!' && rest[2] >= 'A' && rest[2] <= 'Z') {
      // As the reference reads a declaration: a name in capitals, white space, then up to ">".
      std::size_t name_end = start + 2;
      while (name_end < buf_.size() && buf_[name_end] >= 'A' && buf_[name_end] <= 'Z') ++name_end;
      if (name_end >= buf_.size() || !is_ascii_whitespace(buf_[name_end])) return 0;
      const std::size_t end = declaration_end_.find(buf_, name_end);
      return end == std::string_view::npos ? 0 : end + 1;
    }
    return 0;
  }

  // ---- emphasis ------------------------------------------------------------------------------

  // The character before or after a position, as a scalar; a line end or the text's edge counts
  // as white space.
  char32_t scalar_before(std::size_t i) const {
    // The start of the buffer counts as a line end. Otherwise the loop below steps back over UTF-8
    // continuation bytes: before position 2 of "é*" it goes from byte 1 to byte 0 and decodes the
    // whole letter.
    if (i == 0) return U'\n';
    std::size_t s = i - 1;
    while (s > 0 && (static_cast<unsigned char>(buf_[s]) & 0xC0) == 0x80 && i - s < 4) --s;
    return unicode::decode(buf_, s).scalar;
  }
  char32_t scalar_at(std::size_t i) const {
    if (i >= buf_.size()) return U'\n';
    return unicode::decode(buf_, i).scalar;
  }
  static bool is_ws(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
  }
  static bool is_punct(char32_t c) {
    if (c < 0x80) return is_ascii_punctuation(static_cast<unsigned char>(c));
    return unicode::is_punctuation(c);
  }

  void delimiter_run() {
    const char c = buf_[pos_];
    const std::size_t start = pos_;
    while (pos_ < buf_.size() && buf_[pos_] == c) ++pos_;
    const std::size_t length = pos_ - start;
    const char32_t before = scalar_before(start);
    const char32_t after = scalar_at(pos_);
    // left means the run leans on the text after it and may open; right means it leans on the text
    // before it and may close. Punctuation next to the run counts only if the other side is white
    // space or punctuation.
    const bool left = !is_ws(after) && (!is_punct(after) || is_ws(before) || is_punct(before));
    const bool right = !is_ws(before) && (!is_punct(before) || is_ws(after) || is_punct(after));
    bool can_open;
    bool can_close;
    // Underscores are stricter inside words: in "snake_case" the run is both left and right with
    // no punctuation beside it, so it neither opens nor closes. The star in "a*b" can do both.
    if (c == '_') {
      can_open = left && (!right || is_punct(before));
      can_close = right && (!left || is_punct(after));
    } else {
      can_open = left;
      can_close = right;
    }
    flush(start);
    const int n = append(InlineKind::Text, start, pos_);
    // The run starts out as plain text; matching later shrinks its range, and what is left over
    // shows as typed.
    set_plain(n);
    text_start_ = pos_;
    if (c == '~' && length > 2) return;  // too long for strikethrough: plain text
    if (!can_open && !can_close) return;
    Delimiter d;
    d.node = n;
    d.c = c;
    d.length = d.original_length = length;
    d.can_open = can_open;
    d.can_close = can_close;
    // Linked by index because the vector may move when it grows.
    d.prev = top_;
    const int index = static_cast<int>(delimiters_.size());
    delimiters_.push_back(d);
    if (top_ >= 0) delimiters_[static_cast<std::size_t>(top_)].next = index;
    top_ = index;
  }

  Delimiter& delim(int i) { return delimiters_[static_cast<std::size_t>(i)]; }

  void remove_delimiter(int i) {
    Delimiter& d = delim(i);
    if (d.prev >= 0) delim(d.prev).next = d.next;
    if (d.next >= 0) {
      delim(d.next).prev = d.prev;
    } else {
      top_ = d.prev;
    }
    d.prev = d.next = -1;
  }

  // Groups closers that accept the same openers, so a failed search tells something about the next
  // closer in the group. A star run of 4 that can also open gets 3 + 4 % 3 = 4; an underscore run
  // of 2 that can't gets 6 + 2 = 8. The highest slot is 13, which fixes the array size in
  // process_emphasis.
  static std::size_t bottom_slot(const Delimiter& closer) {
    switch (closer.c) {
      case '*':
        return (closer.can_open ? 3 : 0) + closer.original_length % 3;
      case '_':
        return 6 + (closer.can_open ? 3 : 0) + closer.original_length % 3;
      default:
        return 12 + (closer.original_length == 1 ? 0 : 1);
    }
  }

  // Matches closers from left to right, looking back from each for the nearest fitting opener.
  // Only delimiters above stack_bottom take part, -1 meaning all, and none of those is still in
  // the chain afterwards.
  void process_emphasis(int stack_bottom) {
    std::array<int, 14> openers_bottom;
    openers_bottom.fill(stack_bottom);
    int closer = stack_bottom >= 0 ? delim(stack_bottom).next : first_delimiter();
    while (closer >= 0) {
      Delimiter& cl = delim(closer);
      if (!cl.can_close) {
        closer = cl.next;
        continue;
      }
      const std::size_t slot = bottom_slot(cl);
      int opener = cl.prev;
      bool found = false;
      while (opener >= 0 && opener != stack_bottom && opener != openers_bottom[slot]) {
        const Delimiter& op = delim(opener);
        if (op.c == cl.c && op.can_open) {
          if (cl.c == '~') {
            // Strikethrough runs pair only at equal length: "~~" does not close "~".
            found = op.length == cl.length;
          } else {
            // If either run could both open and close, lengths adding up to a multiple of 3 do not
            // pair unless both are multiples themselves. In "*foo**bar*" the middle run has 1 + 2
            // = 3 with the first star and is skipped, so the last star closes the first.
            const bool odd = (cl.can_open || op.can_close) &&
                             (op.original_length + cl.original_length) % 3 == 0 &&
                             !(op.original_length % 3 == 0 && cl.original_length % 3 == 0);
            found = !odd;
          }
          if (found) break;
        }
        opener = op.prev;
      }
      if (!found) {
        // Nothing at or below this point fits a closer of this slot, so later ones can end their
        // walk here.
        openers_bottom[slot] = cl.prev;
        const int next = cl.next;
        // A run that can also open stays in the chain for later closers. The next index was read
        // first because removal clears it.
        if (!cl.can_open) remove_delimiter(closer);
        closer = next;
        continue;
      }
      Delimiter& op = delim(opener);
      // Two characters are used if both runs have them. "***a***" first makes a strong node from
      // the inner pairs, then the same closer goes round again with one star left on both sides
      // and wraps that in emphasis.
      const std::size_t use = cl.c == '~' ? cl.length : (cl.length >= 2 && op.length >= 2 ? 2 : 1);
      InlineNode& open_node = node(op.node);
      // Characters are consumed on the side facing the content: from the end of the opener and
      // from the start of the closer.
      open_node.end -= use;
      InlineNode& close_node = node(cl.node);
      close_node.start += use;
      op.length -= use;
      cl.length -= use;
      const InlineKind kind = cl.c == '~' ? InlineKind::Strikethrough
                              : use == 1  ? InlineKind::Emphasis
                                          : InlineKind::Strong;
      // Takes its range from the shrunk runs, so it covers the delimiters used: in "***a***" the
      // strong node spans 1 to 6. Both references to nodes above may be stale once this returns.
      const int wrap = new_node(kind, node(op.node).end, node(cl.node).start);
      // The content has to move before wrap is inserted; otherwise wrap would itself be among the
      // siblings to move.
      move_siblings(op.node, cl.node, wrap);
      insert_after(op.node, wrap);
      // Delimiters between the pair can no longer match anything outside it.
      for (int d = delim(opener).next; d >= 0 && d != closer;) {
        const int next = delim(d).next;
        remove_delimiter(d);
        d = next;
      }
      // A used-up run leaves the tree and the chain. One with characters left stays and may match
      // again.
      if (delim(opener).length == 0) {
        unlink(delim(opener).node);
        remove_delimiter(opener);
      }
      if (delim(closer).length == 0) {
        const int next = delim(closer).next;
        unlink(delim(closer).node);
        remove_delimiter(closer);
        closer = next;
      }
    }
    // Whatever is left above the bottom is plain text.
    while (top_ >= 0 && top_ != stack_bottom) remove_delimiter(top_);
  }

  int first_delimiter() const {
    int d = top_;
    if (d < 0) return -1;
    while (delimiters_[static_cast<std::size_t>(d)].prev >= 0) {
      d = delimiters_[static_cast<std::size_t>(d)].prev;
    }
    return d;
  }

  // ---- links ---------------------------------------------------------------------------------

  void open_bracket(bool image) {
    const std::size_t start = pos_;
    const std::size_t length = image ? 2 : 1;
    flush(start);
    // The bracket is text until a "]" turns it into a link or image, so an unmatched one needs no
    // repair.
    const int n = append(InlineKind::Text, start, start + length);
    set_plain(n);
    pos_ += length;
    text_start_ = pos_;
    brackets_.push_back({n, image, start, top_});
  }

  void pop_bracket() {
    brackets_.pop_back();
    // The mark counts entries from the bottom of the stack. Lowering it with the stack keeps a
    // bracket pushed later at the same depth from being barred: in "[a [b](c) d] [e](f)" the mark
    // goes from 1 to 0 at the outer "]", and "[e" can still make a link.
    no_link_below_ = std::min(no_link_below_, brackets_.size());
  }

  // Tries the inline form first, then a full, collapsed or shortcut reference. On success the
  // nodes since the opener become the link's children; on failure the opener is dropped and the
  // "]" is text.
  void close_bracket() {
    const std::size_t close = pos_;
    flush(close);
    ++pos_;
    text_start_ = pos_;
    if (brackets_.empty()) {
      const int n = append(InlineKind::Text, close, close + 1);
      set_plain(n);
      return;
    }
    const Bracket opener = brackets_.back();
    // Images are exempt, since an image's description may contain links.
    if (!opener.image && brackets_.size() - 1 < no_link_below_) {
      pop_bracket();
      const int n = append(InlineKind::Text, close, close + 1);
      set_plain(n);
      return;
    }
    LinkKind kind = LinkKind::Inline;
    std::string destination;
    std::string title;
    bool has_title = false;
    const LinkReference* reference = nullptr;
    std::size_t end = 0;
    bool matched = false;
    if (const auto inline_end = scan_inline_link(close + 1, destination, title, has_title)) {
      matched = true;
      end = *inline_end;
    } else {
      const std::size_t text_start = opener.pos + (opener.image ? 2 : 1);
      std::string_view label;
      std::size_t after = close + 1;
      const auto full = scan_link_label(buf_, close + 1);
      // Length 2 is an empty "[]", which is the collapsed form and not a label. For "[foo][bar]"
      // close is 4 and the label is 5 long, so it reads "bar" and the link ends at 10. If that
      // label is undefined, "foo" is not tried in its place.
      if (full && *full > 2) {
        kind = LinkKind::Reference;
        label = buf_.substr(close + 2, *full - 2);
        after = close + 1 + *full;
      } else {
        const bool collapsed = close + 2 < buf_.size() + 1 && buf_.substr(close + 1, 2) == "[]";
        kind = collapsed ? LinkKind::Collapsed : LinkKind::Shortcut;
        after = collapsed ? close + 3 : close + 1;
        const std::string_view inner = buf_.substr(text_start, close - text_start);
        // The link text itself must be a label. One too long for a label is none, and is not
        // copied to find that out: every closing bracket of a deep nest would copy the text.
        if (inner.size() <= kLabelLimit) {
          const std::string bracketed = "[" + std::string(inner) + "]";
          // The scan must cover the whole bracketed text; a label that ends early means the link
          // text can't serve as one.
          if (scan_link_label(bracketed, 0).value_or(0) == bracketed.size()) label = inner;
        }
      }
      if (!label.empty()) {
        const auto found = refs_.find(normalize_label(label));
        if (found != refs_.end()) {
          matched = true;
          // Shared, not copied: one long definition may serve every link of the message.
          reference = &found->second;
          end = after;
        }
      }
    }
    if (!matched) {
      pop_bracket();
      const int n = append(InlineKind::Text, close, close + 1);
      set_plain(n);
      return;
    }
    const int link = new_node(opener.image ? InlineKind::Image : InlineKind::Link, opener.pos, end);
    node(link).link_kind = kind;
    if (reference != nullptr) {
      // The node points into the reference map, so the map has to outlive the use of the nodes. A
      // failed inline scan may have left values in destination and title, and this branch passes
      // them by.
      node(link).reference = reference;
    } else {
      node(link).destination = std::move(destination);
      node(link).title = std::move(title);
      node(link).has_title = has_title;
    }
    // The link is not in the tree yet, so moving all later siblings can't catch it. It then goes
    // in after the opener, which marks the place until it is unlinked.
    move_siblings(opener.node, -1, link);
    insert_after(opener.node, link);
    unlink(opener.node);
    // Settles emphasis inside the link before the scan goes on, so a delimiter in the link text
    // can't pair with one outside: in "*[a*](b)" both stars stay text.
    process_emphasis(opener.delimiter_top);
    pop_bracket();
    // Links do not nest: every "[" still open can no longer make one.
    if (!opener.image) no_link_below_ = brackets_.size();
    pos_ = end;
    text_start_ = pos_;
  }

  std::size_t skip_spaces(std::size_t i) const {
    while (i < buf_.size() && is_ascii_whitespace(buf_[i])) ++i;
    return i;
  }

  std::optional<std::size_t> scan_inline_link(std::size_t i, std::string& destination,
                                              std::string& title, bool& has_title) const {
    if (i >= buf_.size() || buf_[i] != '(') return std::nullopt;
    i = skip_spaces(i + 1);
    // Empty parentheses are a valid link with an empty destination.
    if (i < buf_.size() && buf_[i] == ')') return i + 1;
    auto dest = scan_link_destination(buf_, i, options_.texts);
    if (!dest) return std::nullopt;
    destination = std::move(dest->value);
    const std::size_t after = dest->end;
    i = skip_spaces(after);
    // A title counts only with white space between it and the destination. If none can be read
    // there, the ")" test below decides.
    if (i < buf_.size() && i > after) {
      if (auto t = scan_link_title(buf_, i, options_.texts)) {
        title = std::move(t->value);
        // Kept apart from the string so that an empty title differs from no title.
        has_title = true;
        i = skip_spaces(t->end);
      }
    }
    if (i < buf_.size() && buf_[i] == ')') return i + 1;
    return std::nullopt;
  }

  std::string_view buf_;
  const ReferenceMap& refs_;
  ParserOptions options_;
  std::vector<InlineNode>& nodes_;
  std::vector<int>& plain_;
  std::vector<Delimiter>& delimiters_;
  int top_ = -1;
  std::vector<Bracket>& brackets_;
  // Brackets at stack indexes below this can no longer open a link, because one was already made
  // inside them.
  std::size_t no_link_below_ = 0;
  std::size_t pos_ = 0;
  std::size_t text_start_ = 0;
  RunIndex& backticks_;
  RunIndex& dollars_;
  // These remember positions in one buffer, which holds because a parser is built anew for each
  // run.
  Terminator comment_end_{"-->"};
  Terminator double_dash_{"--"};
  Terminator pi_end_{"?>"};
  Terminator cdata_end_{"]]>"};
  Terminator declaration_end_{">"};
};

}  // namespace

InlinePass::InlinePass() : scratch_(std::make_unique<Scratch>()) {}
// Defined here, where Scratch is a complete type, as its unique_ptr needs for deletion.
InlinePass::~InlinePass() = default;

std::vector<InlineNode>& InlinePass::run(std::string_view buffer, std::size_t from,
                                         const ReferenceMap& references, ParserOptions options) {
  // The parser is a temporary, but the returned nodes live in scratch_: they last until the next
  // run on this pass clears them or the pass is destroyed.
  return InlineParser(buffer, references, options, *scratch_).run(from);
}

}  // namespace marvek::content::markdown::detail
