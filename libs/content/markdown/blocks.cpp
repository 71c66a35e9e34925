// The block pass: the text is read line by line against the stack of open blocks (the right
// edge of the tree), so nesting depth costs memory in the block list and never stack.

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "content/markdown/detail.hpp"

namespace marvek::content::markdown::detail {

namespace {

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 0x20);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 0x20);
    if (x != y) return false;
  }
  return true;
}

bool contains_ignore_case(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (equals_ignore_case(haystack.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 62> kBlockTags = {
    "address",  "article",  "aside",    "base",       "basefont", "blockquote", "body",   "caption",
    "center",   "col",      "colgroup", "dd",         "details",  "dialog",     "dir",    "div",
    "dl",       "dt",       "fieldset", "figcaption", "figure",   "footer",     "form",   "frame",
    "frameset", "h1",       "h2",       "h3",         "h4",       "h5",         "h6",     "head",
    "header",   "hr",       "html",     "iframe",     "legend",   "li",         "link",   "main",
    "menu",     "menuitem", "nav",      "noframes",   "ol",       "optgroup",   "option", "p",
    "param",    "section",  "source",   "summary",    "table",    "tbody",      "td",     "tfoot",
    "th",       "thead",    "title",    "tr",         "track",    "ul"};

class BlockParser {
 public:
  explicit BlockParser(std::string_view text) : text_(text) {
    // Most lines open at most one block; a guess that spares most regrowth of the fat records.
    std::size_t lines = 0;
    for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
      ++lines;
    }
    tree_.blocks.reserve(lines + 2);
    tree_.lines.reserve(lines + 1);
    tree_.blocks.push_back(Block{});
    tree_.blocks[0].end = text.size();
  }

  BlockTree run() {
    std::size_t pos = 0;
    // Line ends are searched for with memchr; carriage returns are rare, so the next one is
    // kept until a line passes it.
    std::size_t next_cr = std::min(text_.find('\r'), text_.size());
    while (pos < text_.size()) {
      if (next_cr < pos) next_cr = std::min(text_.find('\r', pos), text_.size());
      const std::size_t end = std::min(std::min(text_.find('\n', pos), text_.size()), next_cr);
      std::uint8_t ending = 0;
      if (end < text_.size()) {
        ending = (text_[end] == '\r' && end + 1 < text_.size() && text_[end + 1] == '\n') ? 2 : 1;
      }
      process_line(pos, end, ending);
      pos = end + ending;
    }
    while (tip_ != 0) {
      const int parent = tree_.blocks[static_cast<std::size_t>(tip_)].parent;
      finalize(tip_);
      tip_ = parent;
    }
    finalize(0);
    return std::move(tree_);
  }

 private:
  Block& at(int i) { return tree_.blocks[static_cast<std::size_t>(i)]; }
  char ch(std::size_t i) const { return i < line_end_ ? text_[i] : '\n'; }

  // ---- line position -------------------------------------------------------------------------

  void find_first_nonspace() {
    // Prefixes only move within the leading blanks, so one scan per line serves every level.
    if (first_nonspace_valid_ && first_nonspace_ >= offset_) {
      indent_ = first_nonspace_column_ - column_;
      return;
    }
    first_nonspace_valid_ = true;
    std::size_t i = offset_;
    std::size_t col = column_;
    while (i < line_end_) {
      if (text_[i] == ' ') {
        ++i;
        ++col;
      } else if (text_[i] == '\t') {
        col += 4 - col % 4;
        ++i;
      } else {
        break;
      }
    }
    first_nonspace_ = i;
    first_nonspace_column_ = col;
    indent_ = col - column_;
    blank_ = i >= line_end_;
  }

  void advance_offset(std::size_t count, bool columns) {
    while (count > 0 && offset_ < line_end_) {
      if (text_[offset_] == '\t' && columns) {
        const std::size_t to_tab = 4 - column_ % 4;
        if (to_tab > count) {
          partially_consumed_tab_ = true;
          column_ += count;
          count = 0;
        } else {
          partially_consumed_tab_ = false;
          column_ += to_tab;
          ++offset_;
          count -= to_tab;
        }
      } else {
        // By bytes, a tab still moves the column to the next tab stop.
        column_ = text_[offset_] == '\t' ? column_ + 4 - column_ % 4 : column_ + 1;
        partially_consumed_tab_ = false;
        ++offset_;
        --count;
      }
    }
  }

  // ---- tree ----------------------------------------------------------------------------------

  static bool can_contain(BlockKind parent, BlockKind child) {
    switch (parent) {
      case BlockKind::Document:
      case BlockKind::BlockQuote:
      case BlockKind::Item:
        return child != BlockKind::Item;
      case BlockKind::List:
        return child == BlockKind::Item;
      default:
        return false;
    }
  }

  int add_child(int parent, BlockKind kind, std::size_t start) {
    while (!can_contain(at(parent).kind, kind)) {
      const int up = at(parent).parent;
      finalize(parent);
      parent = up;
    }
    Block block;
    block.kind = kind;
    block.parent = parent;
    block.start = start;
    block.end = line_end_ + line_ending_;
    ++structure_;
    const int index = static_cast<int>(tree_.blocks.size());
    tree_.blocks.push_back(std::move(block));
    Block& p = at(parent);
    if (p.last_child >= 0) {
      at(p.last_child).next = index;
    } else {
      p.first_child = index;
    }
    p.last_child = index;
    tip_ = index;
    return index;
  }

  void add_line(int block, bool lazy = false) {
    Line line;
    line.lazy = lazy;
    line.start = offset_;
    line.end = line_end_;
    line.ending = line_ending_;
    if (partially_consumed_tab_) {
      line.start = offset_ + 1;
      line.virtual_spaces = static_cast<std::uint8_t>(4 - column_ % 4);
    }
    if (line.start > line.end) line.start = line.end;
    Block& b = at(block);
    push_line(b, line);
    b.end = line_end_ + line_ending_;
  }

  // Only the open leaf block takes lines, so its stretch is the end of the list. Were another
  // block's lines ever to follow it, the stretch would move to the end first.
  void push_line(Block& b, Line line) {
    std::vector<Line>& lines = tree_.lines;
    if (b.line_count == 0) {
      b.lines_from = lines.size();
    } else if (b.lines_from + b.line_count != lines.size()) {
      const std::size_t from = b.lines_from;
      b.lines_from = lines.size();
      for (std::size_t i = 0; i < b.line_count; ++i) {
        const Line moved = lines[from + i];
        lines.push_back(moved);
      }
    }
    lines.push_back(line);
    ++b.line_count;
  }

  void close_unmatched() {
    while (tip_ != last_matched_) {
      const int parent = at(tip_).parent;
      finalize(tip_);
      tip_ = parent;
    }
  }

  // Whether the block's last line was blank, or, for a list or an item, that of its last child.
  // A closed list or item answers for its children from what it stored when it closed: they
  // closed before it and nothing reaches below a closed block, so the answer cannot have
  // changed, and no list checks its nesting more than once.
  bool ends_with_blank_line(int block) const {
    while (block >= 0) {
      const Block& b = tree_.blocks[static_cast<std::size_t>(block)];
      if (b.last_line_blank) return true;
      if (b.kind != BlockKind::List && b.kind != BlockKind::Item) return false;
      if (!b.open) return b.blank_below;
      block = b.last_child;
    }
    return false;
  }

  void finalize(int index) {
    Block& b = at(index);
    if (!b.open) return;
    b.open = false;
    ++structure_;
    switch (b.kind) {
      case BlockKind::Paragraph:
        resolve_references(index);
        break;
      case BlockKind::CodeBlock:
        if (!b.fenced) {
          while (b.line_count > 0) {
            const Line& l = tree_.lines[b.lines_from + b.line_count - 1];
            bool blank = true;
            for (std::size_t i = l.start; i < l.end; ++i) {
              if (!is_space_or_tab(text_[i])) blank = false;
            }
            if (!blank) break;
            --b.line_count;
          }
          if (b.line_count > 0) {
            const Line& last = tree_.lines[b.lines_from + b.line_count - 1];
            b.end = last.end + last.ending;
          }
        }
        break;
      case BlockKind::List: {
        bool tight = true;
        for (int item = b.first_child; item >= 0 && tight; item = at(item).next) {
          if (at(item).last_line_blank && at(item).next >= 0) {
            tight = false;
            break;
          }
          for (int sub = at(item).first_child; sub >= 0; sub = at(sub).next) {
            if (ends_with_blank_line(sub) && (at(item).next >= 0 || at(sub).next >= 0)) {
              tight = false;
              break;
            }
          }
        }
        at(index).tight = tight;
        break;
      }
      default:
        break;
    }
    if (at(index).kind == BlockKind::List || at(index).kind == BlockKind::Item) {
      const int last = at(index).last_child;
      const bool below = last >= 0 && ends_with_blank_line(last);
      at(index).blank_below = below;
    }
    Block& done = at(index);
    if (done.parent >= 0) {
      Block& parent = at(done.parent);
      if (!done.removed) parent.end = std::max(parent.end, done.end);
    }
  }

  // Takes link reference definitions off the start of a paragraph.
  void resolve_references(int index) {
    Block& b = at(index);
    if (b.references_done) return;
    b.references_done = true;
    build_inline_text(text_, tree_.lines_of(b), references_text_);
    const std::string_view buf = references_text_.buffer;
    std::size_t pos = 0;
    while (pos < buf.size() && buf[pos] == '[') {
      const std::size_t used = parse_reference(buf, pos);
      if (used == 0) break;
      pos += used;
    }
    Block& after = at(index);
    after.content_skip = pos;
    if (pos >= buf.size()) {
      after.removed = true;
    } else if (pos > 0) {
      after.start = references_text_.source_start(pos);
    }
  }

  // One definition at buf[pos]: the bytes it takes up to and including its line end, or 0.
  std::size_t parse_reference(std::string_view buf, std::size_t pos) {
    const auto label_length = scan_link_label(buf, pos);
    if (!label_length) return 0;
    std::size_t i = pos + *label_length;
    if (i >= buf.size() || buf[i] != ':') return 0;
    ++i;
    auto skip_ws = [&](std::size_t j, bool& saw_newline) {
      saw_newline = false;
      while (j < buf.size() && is_ascii_whitespace(buf[j])) {
        if (buf[j] == '\n') saw_newline = true;
        ++j;
      }
      return j;
    };
    bool newline = false;
    i = skip_ws(i, newline);
    const auto destination = scan_link_destination(buf, i);
    if (!destination) return 0;
    i = destination->end;
    const std::size_t after_destination = i;
    const std::size_t title_start = skip_ws(i, newline);
    std::string title;
    bool has_title = false;
    std::size_t end = std::string_view::npos;
    if (title_start > after_destination) {
      if (const auto t = scan_link_title(buf, title_start)) {
        std::size_t j = t->end;
        while (j < buf.size() && is_space_or_tab(buf[j])) ++j;
        if (j >= buf.size() || buf[j] == '\n') {
          title = t->value;
          has_title = true;
          end = j;
        }
      }
    }
    if (end == std::string_view::npos) {
      std::size_t j = after_destination;
      while (j < buf.size() && is_space_or_tab(buf[j])) ++j;
      if (j < buf.size() && buf[j] != '\n') return 0;
      end = j;
    }
    if (end < buf.size()) ++end;  // the line's end
    const std::string key = normalize_label(buf.substr(pos + 1, *label_length - 2));
    tree_.references.try_emplace(key,
                                 LinkReference{destination->value, std::move(title), has_title});
    return end - pos;
  }

  // ---- block starts --------------------------------------------------------------------------

  // A "#" heading at first_nonspace_: level and where its content lies.
  bool scan_atx(std::uint8_t& level, std::size_t& content_start, std::size_t& content_end) {
    std::size_t i = first_nonspace_;
    std::size_t n = 0;
    while (i < line_end_ && text_[i] == '#' && n < 7) {
      ++i;
      ++n;
    }
    if (n == 0 || n > 6) return false;
    if (i < line_end_ && !is_space_or_tab(text_[i])) return false;
    level = static_cast<std::uint8_t>(n);
    while (i < line_end_ && is_space_or_tab(text_[i])) ++i;
    std::size_t e = line_end_;
    while (e > i && is_space_or_tab(text_[e - 1])) --e;
    // A closing run of "#" goes when blanks (or nothing) precede it.
    std::size_t h = e;
    while (h > i && text_[h - 1] == '#') --h;
    if (h < e) {
      if (h == i) {
        e = i;
      } else if (is_space_or_tab(text_[h - 1])) {
        e = h;
        while (e > i && is_space_or_tab(text_[e - 1])) --e;
      }
    }
    content_start = i;
    content_end = e;
    return true;
  }

  bool scan_fence(char& fence, std::size_t& length) {
    const std::size_t i = first_nonspace_;
    const char c = ch(i);
    if (c != '`' && c != '~') return false;
    std::size_t j = i;
    while (j < line_end_ && text_[j] == c) ++j;
    if (j - i < 3) return false;
    if (c == '`') {
      for (std::size_t k = j; k < line_end_; ++k) {
        if (text_[k] == '`') return false;
      }
    }
    fence = c;
    length = j - i;
    return true;
  }

  bool is_closing_fence(const Block& b) {
    if (indent_ > 3) return false;
    std::size_t i = first_nonspace_;
    std::size_t n = 0;
    while (i < line_end_ && text_[i] == b.fence_char) {
      ++i;
      ++n;
    }
    if (n < b.fence_length) return false;
    while (i < line_end_ && is_space_or_tab(text_[i])) ++i;
    return i >= line_end_;
  }

  // `in_paragraph`: a paragraph is open, lazily continued or not; the last kind of HTML block
  // cannot interrupt it.
  int scan_html_start(bool in_paragraph) {
    const std::string_view rest = text_.substr(first_nonspace_, line_end_ - first_nonspace_);
    if (rest.size() < 2 || rest[0] != '<') return 0;
    auto tag_ends = [&](std::size_t k) {
      return k >= rest.size() || is_space_or_tab(rest[k]) || rest[k] == '>' ||
             (rest[k] == '/' && k + 1 < rest.size() && rest[k + 1] == '>');
    };
    static constexpr std::string_view kRawTags[] = {"script", "pre", "style", "textarea"};
    for (const auto tag : kRawTags) {
      if (rest.size() >= tag.size() + 1 && equals_ignore_case(rest.substr(1, tag.size()), tag)) {
        const std::size_t k = tag.size() + 1;
        if (k >= rest.size() || is_space_or_tab(rest[k]) || rest[k] == '>') return 1;
      }
    }
    if (rest.substr(0, 4) == "<!--") return 2;
    if (rest.substr(0, 2) == "<?") return 3;
    // A declaration names itself in capitals, as the reference implementation reads it.
    if (rest.size() >= 3 && rest[1] == '!' && rest[2] >= 'A' && rest[2] <= 'Z') return 4;
    // The reference reads the CDATA opener in any case, in blocks and inline alike.
    if (rest.size() >= 9 && equals_ignore_case(rest.substr(0, 9), "<![CDATA[")) return 5;
    std::size_t k = rest[1] == '/' ? 2 : 1;
    const std::size_t name_start = k;
    while (k < rest.size() && is_ascii_alnum(rest[k])) ++k;
    if (k > name_start && tag_ends(k)) {
      const std::string_view name = rest.substr(name_start, k - name_start);
      for (const auto tag : kBlockTags) {
        if (equals_ignore_case(name, tag)) return 6;
      }
    }
    if (!in_paragraph) {
      const std::size_t n = scan_html_tag(rest, 0);
      if (n > 0) {
        const std::string_view name = rest.substr(name_start, k - name_start);
        bool raw = false;
        for (const auto tag : kRawTags) raw = raw || equals_ignore_case(name, tag);
        bool only_blanks = true;
        for (std::size_t m = n; m < rest.size(); ++m) {
          if (!is_space_or_tab(rest[m])) only_blanks = false;
        }
        if (only_blanks && !raw) return 7;
      }
    }
    return 0;
  }

  bool html_block_ends(int type, std::string_view line) {
    switch (type) {
      case 1:
        return contains_ignore_case(line, "</script>") || contains_ignore_case(line, "</pre>") ||
               contains_ignore_case(line, "</style>") || contains_ignore_case(line, "</textarea>");
      case 2:
        return line.find("-->") != std::string_view::npos;
      case 3:
        return line.find("?>") != std::string_view::npos;
      case 4:
        return line.find('>') != std::string_view::npos;
      case 5:
        return line.find("]]>") != std::string_view::npos;
      default:
        return false;
    }
  }

  // A scan that failed at f tells about every later start before f on the same line: the text
  // between holds only the marker character and white space, so such a scan would stop at f
  // too. Without this a line of "- - - … a" would be scanned once per list marker on it.
  bool scan_thematic_break() {
    if (first_nonspace_ < thematic_break_fails_at_) return false;
    const char c = ch(first_nonspace_);
    if (c != '*' && c != '-' && c != '_') return false;
    std::size_t n = 0;
    for (std::size_t i = first_nonspace_; i < line_end_; ++i) {
      if (text_[i] == c) {
        ++n;
      } else if (!is_space_or_tab(text_[i])) {
        thematic_break_fails_at_ = i;
        return false;
      }
    }
    if (n < 3) thematic_break_fails_at_ = line_end_;
    return n >= 3;
  }

  // "=" underline gives 1, "-" underline 2, else 0.
  int scan_setext_underline() {
    const char c = ch(first_nonspace_);
    if (c != '=' && c != '-') return 0;
    std::size_t i = first_nonspace_;
    while (i < line_end_ && text_[i] == c) ++i;
    while (i < line_end_ && is_space_or_tab(text_[i])) ++i;
    if (i < line_end_) return 0;
    return c == '=' ? 1 : 2;
  }

  struct ListMarker {
    bool ordered = false;
    char marker = 0;
    std::uint32_t start = 0;
    std::size_t width = 0;  // bytes of the marker
  };

  bool scan_list_marker(bool interrupting, ListMarker& m) {
    std::size_t i = first_nonspace_;
    const char c = ch(i);
    if (c == '-' || c == '+' || c == '*') {
      m.ordered = false;
      m.marker = c;
      ++i;
    } else if (is_ascii_digit(c)) {
      std::uint32_t value = 0;
      std::size_t digits = 0;
      while (i < line_end_ && is_ascii_digit(text_[i]) && digits < 10) {
        value = value * 10 + static_cast<std::uint32_t>(text_[i] - '0');
        ++i;
        ++digits;
      }
      if (digits > 9) return false;
      const char d = ch(i);
      if (d != '.' && d != ')') return false;
      m.ordered = true;
      m.marker = d;
      m.start = value;
      ++i;
    } else {
      return false;
    }
    if (i < line_end_ && !is_space_or_tab(text_[i])) return false;
    if (interrupting) {
      std::size_t j = i;
      while (j < line_end_ && is_space_or_tab(text_[j])) ++j;
      if (j >= line_end_) return false;
      if (m.ordered && m.start != 1) return false;
    }
    m.width = i - first_nonspace_;
    return true;
  }

  // ---- one line ------------------------------------------------------------------------------

  // Matches the line against the open blocks from the document down and answers the last one
  // that matched (all_matched: whether every open block did), or -1 when the line closed a fence.
  //
  // A blank line that has run out of blanks matches the rest of the way down by the kinds of the
  // blocks alone, so where it ends is kept until a block opens or closes or another line comes;
  // a run of blank lines below deep nesting then costs its blanks, not the depth, on each line.
  int match_open_blocks(bool& all_matched, bool blank_line) {
    int container = 0;
    all_matched = true;
    int ran_out_at = -1;
    while (at(container).last_child >= 0 && at(at(container).last_child).open) {
      if (blank_line && offset_ >= line_end_) {
        if (ran_out_at < 0) ran_out_at = container;
        // Open blocks are created after their parents, so a block of the open path lies on
        // the kept stretch exactly when its index does.
        if (ran_out_.structure == structure_ && container >= ran_out_.from &&
            container <= ran_out_.to) {
          ran_out_.from = std::min(ran_out_.from, ran_out_at);
          all_matched = ran_out_.all_matched;
          return ran_out_.to;
        }
      }
      container = at(container).last_child;
      find_first_nonspace();
      Block& b = at(container);
      bool matched = false;
      switch (b.kind) {
        case BlockKind::BlockQuote:
          if (indent_ <= 3 && ch(first_nonspace_) == '>') {
            advance_offset(indent_ + 1, true);
            if (is_space_or_tab(ch(offset_))) advance_offset(1, true);
            b.end = line_end_ + line_ending_;
            matched = true;
          }
          break;
        case BlockKind::Item:
          // Indentation first: a blank line indented to the content still continues an item
          // that has no content yet, as in the reference.
          if (indent_ >= b.marker_offset + b.padding) {
            advance_offset(b.marker_offset + b.padding, true);
            if (!blank_) b.end = line_end_ + line_ending_;
            matched = true;
          } else if (blank_ && b.first_child >= 0) {
            advance_offset(first_nonspace_ - offset_, false);
            matched = true;
          }
          break;
        case BlockKind::CodeBlock:
          if (b.fenced) {
            if (is_closing_fence(b)) {
              b.end = line_end_ + line_ending_;
              const int parent = b.parent;
              finalize(container);
              tip_ = parent;
              return -1;
            }
            std::size_t skip = std::min(indent_, b.fence_offset);
            advance_offset(skip, true);
            matched = true;
          } else if (indent_ >= 4) {
            advance_offset(4, true);
            matched = true;
          } else if (blank_) {
            advance_offset(first_nonspace_ - offset_, false);
            matched = true;
          }
          break;
        case BlockKind::HtmlBlock:
          matched = !(blank_ && (b.html_type == 6 || b.html_type == 7));
          break;
        case BlockKind::Paragraph:
          matched = !blank_;
          break;
        case BlockKind::List:
          matched = true;  // its items decide
          break;
        default:
          break;
      }
      if (!matched) {
        container = at(container).parent;
        all_matched = false;
        break;
      }
    }
    if (ran_out_at < 0 && blank_line && offset_ >= line_end_) ran_out_at = container;
    if (ran_out_at >= 0) ran_out_ = {structure_, ran_out_at, container, all_matched};
    return container;
  }

  void process_line(std::size_t start, std::size_t end, std::uint8_t ending) {
    line_start_ = start;
    line_end_ = end;
    line_ending_ = ending;
    offset_ = start;
    column_ = 0;
    partially_consumed_tab_ = false;
    blank_ = false;
    first_nonspace_valid_ = false;
    thematic_break_fails_at_ = 0;

    const std::string_view bytes = text_.substr(start, end - start);
    const bool blank_line = std::all_of(bytes.begin(), bytes.end(), is_space_or_tab);
    if (!blank_line) ++structure_;  // such a line may change any open block
    bool all_matched = true;
    int container = match_open_blocks(all_matched, blank_line);
    if (container < 0) return;  // the line closed a fence
    last_matched_ = container;
    bool consumed = false;

    auto start_new = [&]() {
      if (!all_matched) {
        close_unmatched();
        all_matched = true;
      }
    };

    while (at(container).kind != BlockKind::CodeBlock &&
           at(container).kind != BlockKind::HtmlBlock) {
      find_first_nonspace();
      const bool indented = indent_ >= 4;
      const char c = ch(first_nonspace_);
      std::uint8_t level = 0;
      std::size_t cs = 0;
      std::size_t ce = 0;
      char fence = 0;
      std::size_t fence_length = 0;
      int html_type = 0;
      int setext = 0;
      ListMarker marker;
      if (!indented && c == '>') {
        start_new();
        const std::size_t at_marker = first_nonspace_;
        advance_offset(first_nonspace_ + 1 - offset_, false);
        if (is_space_or_tab(ch(offset_))) advance_offset(1, true);
        container = add_child(container, BlockKind::BlockQuote, at_marker);
      } else if (!indented && c == '#' && scan_atx(level, cs, ce)) {
        start_new();
        container = add_child(container, BlockKind::Heading, first_nonspace_);
        Block& h = at(container);
        h.level = level;
        push_line(h, Line{cs, ce, line_ending_, 0});
        consumed = true;
        break;
      } else if (!indented && scan_fence(fence, fence_length)) {
        start_new();
        const std::size_t fence_start = first_nonspace_;
        const std::size_t fence_indent = indent_;
        container = add_child(container, BlockKind::CodeBlock, fence_start);
        Block& f = at(container);
        f.fenced = true;
        f.fence_char = fence;
        f.fence_length = fence_length;
        f.fence_offset = fence_indent;
        std::size_t s = fence_start + fence_length;
        while (s < line_end_ && is_space_or_tab(text_[s])) ++s;
        std::size_t e = line_end_;
        while (e > s && is_space_or_tab(text_[e - 1])) --e;
        if (e > s) {
          f.info = static_cast<std::uint32_t>(tree_.infos.size());
          tree_.infos.push_back(unescape(text_.substr(s, e - s)));
        }
        consumed = true;
        break;
      } else if (!indented && c == '<' &&
                 (html_type = scan_html_start(at(tip_).kind == BlockKind::Paragraph)) != 0) {
        start_new();
        // Its lines keep their indentation, so the block starts where they do.
        container = add_child(container, BlockKind::HtmlBlock, offset_);
        at(container).html_type = static_cast<std::uint8_t>(html_type);
        break;
      } else if (!indented && at(container).kind == BlockKind::Paragraph &&
                 (setext = scan_setext_underline()) != 0) {
        resolve_references(container);
        Block& p = at(container);
        if (!p.removed) {
          p.kind = BlockKind::Heading;
          p.setext = true;
          p.level = static_cast<std::uint8_t>(setext);
          p.end = line_end_ + line_ending_;
          consumed = true;
          break;
        }
        // Only definitions: the paragraph is gone and the line is read afresh.
        const int parent = p.parent;
        finalize(container);
        tip_ = parent;
        container = parent;
        if (setext == 1) break;
        continue;
      } else if (!indented && scan_thematic_break()) {
        start_new();
        container = add_child(container, BlockKind::ThematicBreak, first_nonspace_);
        consumed = true;
        break;
      } else if (!indented &&
                 scan_list_marker(at(container).kind == BlockKind::Paragraph, marker)) {
        start_new();
        const std::size_t marker_start = first_nonspace_;
        const std::size_t marker_indent = indent_;
        advance_offset(first_nonspace_ + marker.width - offset_, false);
        // Blanks after the marker: one to four columns belong to it, more start indented code.
        const std::size_t save_offset = offset_;
        const std::size_t save_column = column_;
        const bool save_partial = partially_consumed_tab_;
        std::size_t spaces = 0;
        while (spaces <= 5 && is_space_or_tab(ch(offset_))) {
          const std::size_t before = column_;
          advance_offset(1, true);
          spaces += column_ - before;
        }
        const bool rest_blank = offset_ >= line_end_;
        std::size_t padding;
        if (spaces >= 5 || spaces < 1 || rest_blank) {
          padding = marker.width + 1;
          offset_ = save_offset;
          column_ = save_column;
          partially_consumed_tab_ = save_partial;
          if (is_space_or_tab(ch(offset_))) advance_offset(1, true);
        } else {
          padding = marker.width + spaces;
        }
        const Block& cur = at(container);
        if (cur.kind != BlockKind::List || cur.ordered != marker.ordered ||
            cur.marker != marker.marker) {
          container = add_child(container, BlockKind::List, marker_start);
          Block& list = at(container);
          list.ordered = marker.ordered;
          list.marker = marker.marker;
          list.start_number = marker.start;
        }
        container = add_child(container, BlockKind::Item, marker_start);
        Block& item = at(container);
        item.ordered = marker.ordered;
        item.marker = marker.marker;
        item.start_number = marker.start;
        item.marker_offset = marker_indent;
        item.padding = padding;
        item.first_line = line_start_;
      } else if (indented && at(tip_).kind != BlockKind::Paragraph && !blank_) {
        // Only an open paragraph takes an indented line as its own; a block this line opened
        // (a list item) has closed it already.
        start_new();
        advance_offset(4, true);
        container = add_child(container, BlockKind::CodeBlock, offset_);
        break;
      } else {
        break;
      }
    }

    find_first_nonspace();
    // Whether this line's blank ends its container, for telling loose lists from tight ones.
    {
      Block& b = at(container);
      const bool last_line_blank =
          blank_ && b.kind != BlockKind::BlockQuote && b.kind != BlockKind::Heading &&
          b.kind != BlockKind::ThematicBreak && !(b.kind == BlockKind::CodeBlock && b.fenced) &&
          !(b.kind == BlockKind::Item && b.first_child < 0 && b.first_line == line_start_);
      b.last_line_blank = last_line_blank;
      // The blank line also ends the child it closed.
      if (last_line_blank && b.last_child >= 0) at(b.last_child).last_line_blank = true;
      // Only a blank line marks a block, and while the blocks stay as they are every blank line
      // ends in the same one (one that ends higher closes blocks), so its ancestors stay cleared.
      if (!blank_line || cleared_above_ != container || cleared_above_structure_ != structure_) {
        for (int p = b.parent; p >= 0; p = at(p).parent) at(p).last_line_blank = false;
        cleared_above_ = container;
        cleared_above_structure_ = structure_;
      }
    }

    if (consumed) {
      const Block& b = at(container);
      if (b.kind == BlockKind::Heading || b.kind == BlockKind::ThematicBreak) {
        const int parent = b.parent;
        finalize(container);
        tip_ = parent;
      }
      return;
    }

    if (tip_ != last_matched_ && !blank_ && at(tip_).kind == BlockKind::Paragraph &&
        container == last_matched_) {
      add_line(tip_, true);  // a lazy continuation line
      return;
    }
    // New blocks closed the unmatched ones when they started.
    if (container == last_matched_) close_unmatched();
    Block& b = at(container);
    if (b.kind == BlockKind::CodeBlock) {
      add_line(container);
    } else if (b.kind == BlockKind::HtmlBlock) {
      add_line(container);
      const int type = at(container).html_type;
      if (type >= 1 && type <= 5 &&
          html_block_ends(type, text_.substr(offset_, line_end_ - offset_))) {
        const int parent = at(container).parent;
        finalize(container);
        tip_ = parent;
      }
    } else if (blank_) {
      // nothing to add
    } else if (b.kind == BlockKind::Paragraph) {
      add_line(container);
    } else {
      const int paragraph = add_child(container, BlockKind::Paragraph, first_nonspace_);
      add_line(paragraph);
    }
  }

  std::string_view text_;
  BlockTree tree_;
  InlineText references_text_;  // of the paragraph whose definitions are being read
  int tip_ = 0;
  int last_matched_ = 0;
  std::size_t line_start_ = 0;
  std::size_t line_end_ = 0;
  std::size_t thematic_break_fails_at_ = 0;
  std::uint8_t line_ending_ = 0;
  std::size_t offset_ = 0;
  std::size_t column_ = 0;
  bool partially_consumed_tab_ = false;
  std::size_t first_nonspace_ = 0;
  std::size_t first_nonspace_column_ = 0;
  std::size_t indent_ = 0;
  bool blank_ = false;
  bool first_nonspace_valid_ = false;
  // Counts every change of the open blocks (and every line that is not blank), so that what
  // blank lines found is reused only while nothing it depends on has changed.
  std::uint64_t structure_ = 0;
  // Where a blank line that ran out of blanks at a block from `from` to `to` of the open path
  // ends: at `to`.
  struct RanOut {
    std::uint64_t structure = ~std::uint64_t{0};
    int from = 0;
    int to = 0;
    bool all_matched = false;
  };
  RanOut ran_out_;
  std::uint64_t cleared_above_structure_ = ~std::uint64_t{0};
  int cleared_above_ = -1;
};

}  // namespace

void build_inline_text(std::string_view text, std::span<const Line> lines, InlineText& out) {
  out.buffer.clear();
  out.pieces.clear();
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const Line& l = lines[n];
    // A lazy line keeps its blanks, as the reference does; the inline pass drops them after
    // a line break, but a code span spanning the break keeps them.
    std::size_t s = l.start;
    if (!l.lazy || n == 0) {
      while (s < l.end && is_space_or_tab(text[s])) ++s;
    }
    std::size_t e = l.end;
    if (n + 1 == lines.size()) {
      // Like the reference, any ASCII white space at the very end goes, not only blanks.
      while (e > s && is_ascii_whitespace(text[e - 1])) --e;
    }
    if (e > s) {
      out.pieces.push_back({out.buffer.size(), s, e - s, e - s});
      out.buffer.append(text.substr(s, e - s));
    }
    if (n + 1 < lines.size()) {
      out.pieces.push_back({out.buffer.size(), l.end, 1, l.ending});
      out.buffer.push_back('\n');
    }
  }
}

BlockTree parse_blocks(std::string_view text) { return BlockParser(text).run(); }

}  // namespace marvek::content::markdown::detail
