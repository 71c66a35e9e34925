/*
 * Parses Typst math source into a syntax tree by recursive descent, keeping errors as nodes in the
 * tree. The lexer classifies a token by its position alone, and the parse methods decide what a
 * comma or closing bracket means where it stands. Control runs from a sequence to an expression
 * with its scripts, then to a primary, and back into a sequence for groups and arguments, while
 * one shared position moves forward. Node texts are views into the source, so the source must
 * outlive the tree.
 */
#include "math/typst/math_syntax.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/unicode.hpp"
#include "math/classes/math_class.hpp"

namespace marvek::math::typst {
namespace {

// Deeper nesting than the converter can produce is refused rather than recursed into. Its groups
// stop at 32 levels, but every "\limits" of a 4,096-byte formula wraps the atom once more, and
// that costs seven bytes of it.
constexpr int kMaxNesting = 1024;

// Longest first, so that the first match is the longest.
constexpr std::array<std::string_view, 44> kShorthands = {
    "<==>", "<-->", "<~~", "~~>", "<<<", ">>>", "<==", "==>", "<--", "-->", "<=>",
    "<->",  "|->",  "|=>", "->>", "<<-", ">->", "<-<", "::=", "...", "!=",  ":=",
    "=:",   "[|",   "|]",  "||",  "<<",  ">>",  "<=",  ">=",  "<-",  "->",  "=>",
    "~>",   "<~",   "-<",  ">-",  "*",   "-",   "~",   "<",   ">",   "=",   "!"};

// `end` is the offset one past the token's last byte. The start is not stored, so callers pair the
// result with the position they lexed.
struct Lexed {
  SyntaxKind kind;
  std::size_t end;
};

bool is_space(char32_t c) noexcept {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return unicode::is_white_space(c);
}

// A cheap filter ahead of the table search, holding the first character of every entry in
// kShorthands. A new entry that starts with another character needs a case here too, or it is
// never tried.
bool starts_shorthand(char32_t c) noexcept {
  switch (c) {
    case '<':
    case '>':
    case '-':
    case '=':
    case '!':
    case ':':
    case '.':
    case '*':
    case '~':
    case '|':
    case '[':
      return true;
    default:
      return false;
  }
}

// Serves one source text and one parse. `pos_` is the next unread byte; looking ahead goes through
// lex() with an explicit offset and leaves `pos_` alone.
class Parser {
 public:
  explicit Parser(std::string_view src) : src_(src) {}

  SyntaxNode parse() {
    SyntaxNode root{SyntaxKind::Math, src_, {}};
    root.children.reserve(src_.size() / 2 + 1);
    sequence(root.children, Stop::None);
    return root;
  }

 private:
  // What ends a sequence besides the end of the text: nothing for None, any closing bracket for
  // Fence, and a comma, semicolon or `)` for Args.
  enum class Stop { None, Fence, Args };

  // Gives 0 past the end, so one character of lookahead needs no bounds check. A NUL in the text
  // gives 0 as well, which is why loops still compare the offset with the size.
  char32_t at(std::size_t i) const noexcept {
    if (i >= src_.size()) return 0;
    const auto b = static_cast<unsigned char>(src_[i]);
    return b < 0x80 ? b : unicode::decode(src_, i).scalar;
  }
  // Unlike at(), this reads the byte unchecked: `i` must lie inside the text and on the first byte
  // of a character.
  std::size_t after(std::size_t i) const noexcept {
    if (static_cast<unsigned char>(src_[i]) < 0x80) return i + 1;
    return i + unicode::decode(src_, i).size;
  }

  // An underscore may continue a Unicode identifier, but in math it starts a subscript: `ab_c` is
  // the identifier `ab`, then a script.
  bool is_math_ident_continue(char32_t c) const noexcept {
    return c != '_' && unicode::is_xid_continue(c);
  }

  std::size_t ident_end(std::size_t i) const noexcept {
    while (i < src_.size() && is_math_ident_continue(at(i))) i = after(i);
    return i;
  }

  // The parser looks at the same tokens several times (a fraction looks past the spaces after
  // each expression); the last two are kept.
  Lexed lex(std::size_t i) const {
    // A cached token stays valid because the text never changes and a token depends only on its
    // offset. Empty slots hold npos, which no offset inside the text can equal.
    if (i == cache_[0].pos) return cache_[0].lexed;
    if (i == cache_[1].pos) return cache_[1].lexed;
    Cached& slot = cache_[next_slot_];
    next_slot_ ^= 1;
    slot = Cached{i, lex_uncached(i)};
    return slot.lexed;
  }

  Lexed lex_uncached(std::size_t i) const {
    const char32_t c = at(i);
    const std::size_t next = after(i);
    if (is_space(c)) {
      std::size_t end = next;
      while (end < src_.size() && is_space(at(end))) end = after(end);
      return {SyntaxKind::Space, end};
    }
    if (c == '/' && at(next) == '/') {
      // The newline stays outside the comment and is lexed next as a space. The last line of the
      // text may have none, and then the comment runs to the end.
      const std::size_t nl = src_.find('\n', i);
      return {SyntaxKind::LineComment, nl == std::string_view::npos ? src_.size() : nl};
    }
    if (c == '/' && at(next) == '*') return {SyntaxKind::BlockComment, block_comment_end(i)};
    switch (c) {
      case '\\':
        return backslash(i);
      case '"':
        return string(i);
      case '#':
        return {SyntaxKind::Hash, next};
      case '$':
        return {SyntaxKind::Dollar, next};
      case '&':
        return {SyntaxKind::MathAlignPoint, next};
      case '_':
        return {SyntaxKind::Underscore, next};
      case '^':
        return {SyntaxKind::Hat, next};
      case '/':
        return {SyntaxKind::Slash, next};
      case ',':
        return {SyntaxKind::Comma, next};
      case ';':
        return {SyntaxKind::Semicolon, next};
      // The square, cube and fourth root signs.
      case 0x221A:
      case 0x221B:
      case 0x221C:
        return {SyntaxKind::Root, next};
      // A run of primes is one token, so `x''` gets a single primes leaf of two bytes.
      case '\'': {
        std::size_t end = next;
        while (end < src_.size() && src_[end] == '\'') ++end;
        return {SyntaxKind::MathPrimes, end};
      }
      default:
        break;
    }
    if (starts_shorthand(c)) {
      // Four bytes are enough for the longest shorthand. A longer table entry would need a wider
      // window here.
      const std::string_view rest = src_.substr(i, 4);
      for (const std::string_view s : kShorthands) {
        // The first bytes are compared before the full prefix, so no table entry may be empty.
        // Declaring the array larger than its list would add such empty entries.
        if (s[0] == rest[0] && rest.starts_with(s))
          return {SyntaxKind::MathShorthand, i + s.size()};
      }
    }
    if (c == '.') return {SyntaxKind::Dot, next};
    // An identifier takes at least two characters. A single letter falls through to MathText, so
    // `x` is text while `pi` is an identifier.
    if (unicode::is_xid_start(c) && next < src_.size() && is_math_ident_continue(at(next))) {
      std::size_t end = ident_end(next);
      bool field = false;
      // A dot joins the identifier only when another identifier can start right after it.
      // `ab.cd.e` is one field access token, while `ab.` gives `ab` and a separate dot.
      while (at(end) == '.' && end + 1 < src_.size() && unicode::is_xid_start(at(end + 1))) {
        end = ident_end(after(end + 1));
        field = true;
      }
      return {field ? SyntaxKind::MathFieldAccess : SyntaxKind::MathIdent, end};
    }
    if (unicode::is_numeric(c)) {
      std::size_t end = next;
      while (end < src_.size() && unicode::is_numeric(at(end))) end = after(end);
      // The point belongs to the number only if a digit follows: `3.14` is one token, `3.` is `3`
      // and then a dot.
      if (at(end) == '.' && end + 1 < src_.size() && unicode::is_numeric(at(end + 1))) {
        end = after(end + 1);
        while (end < src_.size() && unicode::is_numeric(at(end))) end = after(end);
      }
      return {SyntaxKind::MathText, end};
    }
    // Everything left is one character of text, including single letters and brackets. Brackets
    // get no kind of their own here; at_stop(), args() and primary_inner() look at the character
    // itself.
    return {SyntaxKind::MathText, next};
  }

  std::size_t block_comment_end(std::size_t i) const noexcept {
    int level = 0;
    while (i < src_.size()) {
      if (src_.substr(i).starts_with("/*")) {
        ++level;
        i += 2;
      } else if (src_.substr(i).starts_with("*/")) {
        i += 2;
        if (--level == 0) return i;
      } else {
        ++i;
      }
    }
    return i;
  }

  Lexed backslash(std::size_t i) const {
    const std::size_t next = i + 1;
    // A backslash before white space or at the end of the text is a line break. The token covers
    // only the backslash, and the space follows as its own token.
    if (next >= src_.size() || is_space(at(next))) return {SyntaxKind::Linebreak, next};
    if (src_.substr(next).starts_with("u{")) {
      std::size_t j = next + 2;
      char32_t value = 0;
      std::size_t digits = 0;
      while (j < src_.size() && std::isxdigit(static_cast<unsigned char>(src_[j])) && digits < 7) {
        const char h = src_[j];
        value = value * 16 + static_cast<char32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
        ++digits;
        ++j;
      }
      const bool closed = j < src_.size() && src_[j] == '}';
      // Surrogates and values above 0x10FFFF are not Unicode scalar values, so they are errors
      // even in closed braces, as are empty braces.
      const bool scalar =
          digits >= 1 && digits <= 6 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
      // Without the closing brace the error ends after the digits, and lexing goes on from there.
      if (!closed) return {SyntaxKind::Error, j};
      return {scalar ? SyntaxKind::Escape : SyntaxKind::Error, j + 1};
    }
    return {SyntaxKind::Escape, after(next)};
  }

  Lexed string(std::size_t i) const {
    std::size_t j = i + 1;
    while (j < src_.size()) {
      const char ch = src_[j];
      if (ch == '"') return {SyntaxKind::Str, j + 1};
      if (ch == '\\') {
        if (j + 1 >= src_.size()) break;
        const char e = src_[j + 1];
        if (e != '\\' && e != '"' && e != 'n' && e != 'r' && e != 't') {
          return {SyntaxKind::Error, std::min(src_.size(), j + 2)};
        }
        // Steps over both bytes of the escape, so an escaped quote does not end the string.
        j += 2;
        continue;
      }
      ++j;
    }
    return {SyntaxKind::Error, src_.size()};
  }

  // Takes the text from `pos_` up to `end` and moves `pos_` there. `end` must not lie before
  // `pos_`.
  void push_leaf(std::vector<SyntaxNode>& out, SyntaxKind kind, std::size_t end) {
    out.push_back(SyntaxNode{kind, src_.substr(pos_, end - pos_), {}});
    pos_ = end;
  }

  std::string_view span(std::size_t begin) const { return src_.substr(begin, pos_ - begin); }

  static bool is_trivia(SyntaxKind k) noexcept {
    return k == SyntaxKind::Space || k == SyntaxKind::LineComment || k == SyntaxKind::BlockComment;
  }

  bool at_stop(Stop stop) const {
    if (pos_ >= src_.size()) return true;
    const Lexed l = lex(pos_);
    // The `)` of an argument list is compared as a character because the lexer gives it the same
    // kind as other text. Commas inside a nested group do not stop anything, since that group runs
    // with Fence: `f((a, b), c)` has two arguments.
    if (stop == Stop::Args) {
      return l.kind == SyntaxKind::Comma || l.kind == SyntaxKind::Semicolon ||
             (l.kind == SyntaxKind::MathText && src_[pos_] == ')');
    }
    // Any closing bracket ends any group, so `(a]` is a delimited pair. A `|]` is lexed as a
    // shorthand and therefore does not close one.
    if (stop == Stop::Fence) return l.kind == SyntaxKind::MathText && is_closing(pos_);
    return false;
  }

  bool is_opening(std::size_t i) const {
    const char32_t c = at(i);
    if (c < 0x80) return c == '(' || c == '[' || c == '{';
    return is_opening_class(c);
  }
  bool is_closing(std::size_t i) const {
    const char32_t c = at(i);
    if (c < 0x80) return c == ')' || c == ']' || c == '}';
    return is_closing_class(c);
  }

  // A run of expressions up to the stop; returns how many were not trivia.
  int sequence(std::vector<SyntaxNode>& out, Stop stop) {
    int count = 0;
    // The loop ends only because each expression consumes at least one token. A new branch in
    // primary_inner() must keep to that.
    while (!at_stop(stop)) {
      const std::size_t before = out.size();
      expression(out);
      // Counted before frac() runs, so `a / b` adds one for `a` and nothing more when the slash
      // folds it into a fraction.
      if (out.size() > before && !is_trivia(out.back().kind)) ++count;
      frac(out, stop);
    }
    return count;
  }

  // `a / b` binds the expressions on both sides of the slash.
  void frac(std::vector<SyntaxNode>& out, Stop stop) {
    if (out.empty() || is_trivia(out.back().kind)) return;
    // Looks past the spaces without consuming them. If no slash follows, `pos_` is unchanged and
    // the spaces become ordinary nodes of the sequence.
    std::size_t look = pos_;
    while (look < src_.size() && lex(look).kind == SyntaxKind::Space) look = lex(look).end;
    if (look >= src_.size() || lex(look).kind != SyntaxKind::Slash) return;
    SyntaxNode node{SyntaxKind::MathFrac, {}, {}};
    // The numerator is already in `out`, so the fraction's start is recovered from its text. This
    // needs that text to be a view into `src_`, not a copy or an empty view.
    const std::size_t begin = static_cast<std::size_t>(out.back().text.data() - src_.data());
    node.children.push_back(std::move(out.back()));
    out.pop_back();
    while (pos_ < look) push_leaf(node.children, SyntaxKind::Space, lex(pos_).end);
    push_leaf(node.children, SyntaxKind::Slash, look + 1);
    while (pos_ < src_.size() && lex(pos_).kind == SyntaxKind::Space) {
      push_leaf(node.children, SyntaxKind::Space, lex(pos_).end);
    }
    const std::size_t before = node.children.size();
    // Checking the stop first leaves the enclosing bracket in place: in `f(a/)` the fraction gets
    // an empty Error child and the `)` still closes the call.
    if (!at_stop(stop)) expression(node.children);
    if (node.children.size() == before || is_trivia(node.children.back().kind)) {
      node.children.push_back(SyntaxNode{SyntaxKind::Error, {}, {}});
    }
    node.text = span(begin);
    out.push_back(std::move(node));
  }

  // One expression with the scripts attached to it (or one trivia node).
  void expression(std::vector<SyntaxNode>& out) {
    const std::size_t begin = pos_;
    if (!primary(out)) return;
    for (;;) {
      if (pos_ >= src_.size()) return;
      const Lexed l = lex(pos_);
      if (l.kind != SyntaxKind::Underscore && l.kind != SyntaxKind::Hat &&
          l.kind != SyntaxKind::MathPrimes) {
        return;
      }
      SyntaxNode attach{SyntaxKind::MathAttach, {}, {}};
      // Further scripts go into the same node: `x_1^2` is one attachment with the children `x`,
      // `_`, `1`, `^`, `2`, not two nested ones.
      if (out.back().kind == SyntaxKind::MathAttach) {
        attach = std::move(out.back());
      } else {
        attach.children.reserve(4);
        attach.children.push_back(std::move(out.back()));
      }
      out.pop_back();
      push_leaf(attach.children, l.kind, l.end);
      // Primes are complete in themselves; `_` and `^` need an operand after them.
      if (l.kind != SyntaxKind::MathPrimes) {
        const std::size_t before = attach.children.size();
        if (pos_ < src_.size() && !is_trivia(lex(pos_).kind) &&
            lex(pos_).kind != SyntaxKind::Comma && lex(pos_).kind != SyntaxKind::Semicolon) {
          // Takes a primary and not an expression, so the next script returns to this loop and
          // attaches to the base instead of nesting inside this operand.
          primary(attach.children);
        }
        if (attach.children.size() == before) {
          attach.children.push_back(SyntaxNode{SyntaxKind::Error, {}, {}});
        }
      }
      attach.text = span(begin);
      out.push_back(std::move(attach));
    }
  }

  // Returns whether the node may take scripts (trivia may not).
  bool primary(std::vector<SyntaxNode>& out) {
    // Groups, arguments, roots and scripts all recurse through here, so this one counter bounds
    // the depth. At the limit the position jumps to the end of the text, which makes every
    // enclosing loop finish. Both ways out undo the increment.
    if (++nesting_ > kMaxNesting) {
      pos_ = src_.size();
      out.push_back(SyntaxNode{SyntaxKind::Error, src_.substr(src_.size()), {}});
      --nesting_;
      return false;
    }
    const bool scriptable = primary_inner(out);
    --nesting_;
    return scriptable;
  }

  bool primary_inner(std::vector<SyntaxNode>& out) {
    const std::size_t begin = pos_;
    const Lexed l = lex(pos_);
    switch (l.kind) {
      case SyntaxKind::Space:
      case SyntaxKind::LineComment:
      case SyntaxKind::BlockComment:
        push_leaf(out, l.kind, l.end);
        return false;
      case SyntaxKind::MathIdent:
      case SyntaxKind::MathFieldAccess: {
        push_leaf(out, l.kind, l.end);
        // Only a parenthesis directly after the name makes a call: `sin(x)` is one, `sin (x)` is
        // an identifier, a space and a group. In `f(x)` the `f` is a single letter, hence text,
        // and the group stands beside it.
        if (pos_ < src_.size() && src_[pos_] == '(') {
          SyntaxNode call{SyntaxKind::MathCall, {}, {}};
          call.children.reserve(2);
          call.children.push_back(std::move(out.back()));
          out.pop_back();
          call.children.push_back(args());
          call.text = span(begin);
          out.push_back(std::move(call));
        }
        return true;
      }
      case SyntaxKind::Root: {
        SyntaxNode root{SyntaxKind::MathRoot, {}, {}};
        push_leaf(root.children, l.kind, l.end);
        const std::size_t before = root.children.size();
        // Parsing a full expression puts scripts under the root: in `√x^2` the child is the whole
        // `x^2`.
        if (pos_ < src_.size() && !is_trivia(lex(pos_).kind)) expression(root.children);
        if (root.children.size() == before)
          root.children.push_back(SyntaxNode{SyntaxKind::Error, {}, {}});
        root.text = span(begin);
        out.push_back(std::move(root));
        return true;
      }
      case SyntaxKind::Hash:
        push_leaf(out, l.kind, l.end);
        code(out);
        return false;
      case SyntaxKind::Hat:
      case SyntaxKind::Underscore:
      case SyntaxKind::Slash:
        // Scripts and fractions need something before them.
        push_leaf(out, SyntaxKind::Error, l.end);
        return false;
      case SyntaxKind::MathText:
        if (is_opening(pos_)) {
          // The group returns as one node that may take scripts, so in `(a)^2` the script belongs
          // to the pair.
          delimited(out);
          return true;
        }
        push_leaf(out, l.kind, l.end);
        return true;
      default:
        push_leaf(out, l.kind, l.end);
        return true;
    }
  }

  void delimited(std::vector<SyntaxNode>& out) {
    const std::size_t begin = pos_;
    SyntaxNode open{SyntaxKind::MathText, src_.substr(pos_, after(pos_) - pos_), {}};
    pos_ = after(pos_);
    const std::size_t body_begin = pos_;
    SyntaxNode body{SyntaxKind::Math, {}, {}};
    body.children.reserve(4);
    sequence(body.children, Stop::Fence);
    body.text = span(body_begin);
    // The sequence ran to the end without meeting a closing bracket. The parsed children are
    // passed up to the parent list as they are, with no group node and no second parse.
    if (pos_ >= src_.size()) {
      // An opening fence that is never closed is plain text.
      out.push_back(std::move(open));
      for (SyntaxNode& n : body.children) out.push_back(std::move(n));
      return;
    }
    SyntaxNode node{SyntaxKind::MathDelimited, {}, {}};
    node.children.reserve(3);
    node.children.push_back(std::move(open));
    node.children.push_back(std::move(body));
    push_leaf(node.children, SyntaxKind::MathText, after(pos_));
    node.text = span(begin);
    out.push_back(std::move(node));
  }

  // A named argument's name: a code identifier directly followed by a colon that does not
  // start `:=` or `::=`.
  std::size_t named_end(std::size_t i) const {
    const char32_t c = at(i);
    // 0 means there is no name. It cannot be mistaken for an end, as a real name ends at least one
    // byte after its start.
    if (i >= src_.size() || !(c == '_' || unicode::is_xid_start(c))) return 0;
    std::size_t end = after(i);
    while (end < src_.size() && (at(end) == '-' || unicode::is_xid_continue(at(end)))) {
      end = after(end);
    }
    const std::string_view rest = src_.substr(end);
    if (!rest.starts_with(':') || rest.starts_with(":=") || rest.starts_with("::=")) return 0;
    return end;
  }

  // Expects `pos_` on the opening parenthesis. Commas, semicolons and the spaces between arguments
  // stay in the node as children next to the arguments.
  SyntaxNode args() {
    const std::size_t begin = pos_;
    SyntaxNode node{SyntaxKind::MathArgs, {}, {}};
    node.children.reserve(8);
    push_leaf(node.children, SyntaxKind::LeftParen, pos_ + 1);
    std::vector<std::string_view> names;
    for (;;) {
      // The list was never closed; the error points at its opening parenthesis.
      if (pos_ >= src_.size()) {
        node.children.push_back(SyntaxNode{SyntaxKind::Error, src_.substr(begin, 1), {}});
        break;
      }
      const Lexed l = lex(pos_);
      if (l.kind == SyntaxKind::MathText && src_[pos_] == ')') {
        push_leaf(node.children, SyntaxKind::RightParen, l.end);
        break;
      }
      if (l.kind == SyntaxKind::Comma || l.kind == SyntaxKind::Semicolon ||
          l.kind == SyntaxKind::Space) {
        push_leaf(node.children, l.kind, l.end);
        continue;
      }
      const std::size_t arg_begin = pos_;
      if (const std::size_t name_end = named_end(pos_)) {
        SyntaxNode named{SyntaxKind::Named, {}, {}};
        const std::string_view name = src_.substr(pos_, name_end - pos_);
        push_leaf(named.children, SyntaxKind::Ident, name_end);
        push_leaf(named.children, SyntaxKind::Colon, pos_ + 1);
        const int count = sequence(named.children, Stop::Args);
        // An empty value as in `f(a: )`, where the space does not count, and a name used twice
        // both add an error that carries the name. The argument itself is kept.
        if (count == 0 || std::find(names.begin(), names.end(), name) != names.end()) {
          named.children.push_back(SyntaxNode{SyntaxKind::Error, name, {}});
        }
        names.push_back(name);
        named.text = span(arg_begin);
        node.children.push_back(std::move(named));
        continue;
      }
      std::vector<SyntaxNode> parts;
      const int count = sequence(parts, Stop::Args);
      // A single expression becomes a direct child, along with any trivia around it. Several, as
      // in `f(a b)`, are wrapped in a Math node so that they stay one argument.
      if (count == 1) {
        for (SyntaxNode& n : parts) node.children.push_back(std::move(n));
      } else {
        node.children.push_back(SyntaxNode{SyntaxKind::Math, span(arg_begin), std::move(parts)});
      }
    }
    node.text = span(begin);
    return node;
  }

  // The embedded code after `#`: an identifier or keyword with field accesses. Anything else
  // (calls, blocks, literals) is not modelled and becomes an error.
  void code(std::vector<SyntaxNode>& out) {
    const std::size_t begin = pos_;
    const char32_t c = at(pos_);
    if (pos_ >= src_.size() || !(c == '_' || unicode::is_xid_start(c))) {
      const std::size_t end = pos_ < src_.size() ? after(pos_) : pos_;
      push_leaf(out, SyntaxKind::Error, end);
      return;
    }
    std::size_t end = after(pos_);
    while (end < src_.size() && (at(end) == '-' || unicode::is_xid_continue(at(end)))) {
      end = after(end);
    }
    const std::string_view word = src_.substr(pos_, end - pos_);
    const SyntaxKind kind = word == "none"                      ? SyntaxKind::None
                            : word == "true" || word == "false" ? SyntaxKind::Bool
                                                                : SyntaxKind::Ident;
    std::vector<SyntaxNode> expr;
    push_leaf(expr, kind, end);
    // Each field wraps what came before, so `a.b.c` is the access of `c` on the access of `b` on
    // `a`. A dot without an identifier start after it is left for the math parser.
    while (pos_ + 1 < src_.size() && src_[pos_] == '.' && unicode::is_xid_start(at(pos_ + 1))) {
      SyntaxNode field{SyntaxKind::FieldAccess, {}, {}};
      field.children.push_back(std::move(expr.back()));
      expr.pop_back();
      push_leaf(field.children, SyntaxKind::Dot, pos_ + 1);
      std::size_t e = after(pos_);
      while (e < src_.size() && (at(e) == '-' || unicode::is_xid_continue(at(e)))) e = after(e);
      push_leaf(field.children, SyntaxKind::Ident, e);
      field.text = span(begin);
      expr.push_back(std::move(field));
    }
    if (pos_ < src_.size() && (src_[pos_] == '(' || src_[pos_] == '[' || src_[pos_] == '{')) {
      // Takes all the remaining text into one error leaf, so nothing inside the unsupported call
      // or block is read as math.
      push_leaf(expr, SyntaxKind::Error, src_.size());
    }
    for (SyntaxNode& n : expr) out.push_back(std::move(n));
  }

  std::string_view src_;
  std::size_t pos_ = 0;
  int nesting_ = 0;
  struct Cached {
    std::size_t pos = std::string_view::npos;
    Lexed lexed{};
  };
  // Mutable so that const lookahead can fill it. Even const methods therefore write to the parser,
  // and two threads must not share one.
  mutable std::array<Cached, 2> cache_{};
  mutable std::size_t next_slot_ = 0;
};

}  // namespace

std::string_view kind_name(SyntaxKind kind) noexcept {
  // With no default case, compilers that check enum switches can warn when a new kind is not
  // listed.
  switch (kind) {
#define MARVEK_KIND(k) \
  case SyntaxKind::k:  \
    return #k;
    MARVEK_KIND(Math)
    MARVEK_KIND(MathText)
    MARVEK_KIND(MathIdent)
    MARVEK_KIND(MathShorthand)
    MARVEK_KIND(MathAlignPoint)
    MARVEK_KIND(MathDelimited)
    MARVEK_KIND(MathAttach)
    MARVEK_KIND(MathPrimes)
    MARVEK_KIND(MathFrac)
    MARVEK_KIND(MathRoot)
    MARVEK_KIND(MathCall) MARVEK_KIND(MathArgs) MARVEK_KIND(MathFieldAccess) MARVEK_KIND(Text)
        MARVEK_KIND(Space) MARVEK_KIND(Linebreak) MARVEK_KIND(Escape) MARVEK_KIND(Shorthand)
            MARVEK_KIND(LeftParen) MARVEK_KIND(RightParen) MARVEK_KIND(Comma) MARVEK_KIND(Semicolon)
                MARVEK_KIND(Colon) MARVEK_KIND(Star) MARVEK_KIND(Underscore) MARVEK_KIND(Plus)
                    MARVEK_KIND(Minus) MARVEK_KIND(Slash) MARVEK_KIND(Hat) MARVEK_KIND(Dot)
                        MARVEK_KIND(Eq) MARVEK_KIND(Lt) MARVEK_KIND(Gt) MARVEK_KIND(Root)
                            MARVEK_KIND(Bang) MARVEK_KIND(None) MARVEK_KIND(Bool) MARVEK_KIND(Str)
                                MARVEK_KIND(Named) MARVEK_KIND(FuncCall) MARVEK_KIND(Args)
                                    MARVEK_KIND(Ident) MARVEK_KIND(FieldAccess) MARVEK_KIND(Hash)
                                        MARVEK_KIND(Dollar) MARVEK_KIND(LineComment)
                                            MARVEK_KIND(BlockComment) MARVEK_KIND(Markup)
                                                MARVEK_KIND(Error)
#undef MARVEK_KIND
  }
  // Reached for a value that has no case above.
  return "Error";
}

// Each call gets a new parser, because position, depth and cached tokens belong to one text.
SyntaxNode parse_math(std::string_view text) { return Parser(text).parse(); }

}  // namespace marvek::math::typst
