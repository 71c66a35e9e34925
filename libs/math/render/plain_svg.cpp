/*
 * Reads a narrow form of SVG into a flat list of paths and paints that list with cairo, or hands
 * the page to librsvg when the reading fails. read_document turns the text into nodes and
 * attributes that refer to each other by index. Reader then indexes the symbols under defs and
 * walks the rest from the root, carrying inherited style and a stack of transforms down to each
 * path. Names and values stay views into the caller's text until that walk ends, while the
 * finished page holds only its own numbers. One unsupported detail refuses the whole page, so
 * painting starts only from a page read to its end.
 */
#include "math/render/plain_svg.hpp"

#include <librsvg/rsvg.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

namespace marvek::math::render {
namespace {

// Far above any formula's page; a deeper or longer one goes to librsvg.
constexpr std::size_t kMaxDepth = 64;
constexpr std::size_t kMaxNodes = 1 << 16;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Numbers as SVG writes them: sign, digits, fraction, exponent; read correctly rounded. A
// decimal of at most 15 digits without exponent takes one division: its digits and the power of
// ten are exact doubles, so the quotient rounds as a full conversion would (Clinger's fast
// path). Nearly every number of a page is such a decimal.
bool number(std::string_view& s, double& out) {
  // Indexed by the count of fraction digits. The fast path admits 15 digits in all, so the largest
  // index is 15, the last entry; raising that limit means extending this table and checking that
  // the digits are still exact in a double.
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* const begin = s.data();
  const char* const end = begin + s.size();
  const char* p = begin;
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '+' || *p == '-')) ++p;
  std::uint64_t digits = 0;
  int count = 0;
  // Past 15 digits the value goes to from_chars, so a wrapped `digits` is never used.
  const auto take_digits = [&] {
    for (; p < end && *p >= '0' && *p <= '9'; ++p, ++count) {
      digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
    }
  };
  const char* const whole = p;
  take_digits();
  bool any = p > whole;
  int fraction = 0;
  if (p < end && *p == '.') {
    const char* const start = ++p;
    take_digits();
    fraction = static_cast<int>(p - start);
    any = any || p > start;
  }
  // A lone sign or dot is refused, while "5." and ".5" pass. The view is cut only at the very end,
  // so a failed read leaves it as it was.
  if (!any) return false;
  bool exponent = false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    const char* const start = q;
    while (q < end && *q >= '0' && *q <= '9') ++q;
    // The exponent counts only when a digit follows. For "1e" the number ends before the "e",
    // which stays in the view and is then refused as trailing text or as an unhandled path
    // command.
    if (q > start) {
      p = q;
      exponent = true;
    }
  }
  if (!exponent && count <= 15) {
    // For "0.46000004" this is 46000004 / 1e8, a single rounding. The sign goes on afterwards, so
    // "-0" becomes negative zero, which the integer could not carry.
    const double v = static_cast<double>(digits) / kPowers[fraction];
    out = negative ? -v : v;
  } else {
    // from_chars takes no leading "+".
    const char* const from = *begin == '+' ? begin + 1 : begin;
    const auto [stop, ec] = std::from_chars(from, p, out);
    if (ec != std::errc() || stop != p) return false;
  }
  s.remove_prefix(static_cast<std::size_t>(p - begin));
  return true;
}

// Takes white space around at most one comma, so "1,,2" leaves a comma where the next number
// should start and fails there.
void skip_separators(std::string_view& s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  if (!s.empty() && s.front() == ',') {
    s.remove_prefix(1);
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  }
}

// Exactly `count` numbers must fill the text: "0 0 10" read for four fails on the last, and a unit
// as in "10pt" fails the empty check at the end. `out` may be partly written when the result is
// false.
bool numbers(std::string_view s, double* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    skip_separators(s);
    if (!number(s, out[i])) return false;
  }
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s.empty();
}

// librsvg reads lengths, transforms and the viewBox in single precision and path data in
// double; read alike, the pages draw to the same pixels.
double to_single(double v) { return static_cast<double>(static_cast<float>(v)); }

bool single(std::string_view s, double& out) {
  if (!numbers(s, &out, 1)) return false;
  out = to_single(out);
  return true;
}

bool matrix(std::string_view s, cairo_matrix_t& m) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  if (!s.starts_with("matrix(") || !s.ends_with(")")) return false;
  // The prefix ends in "(" and the suffix is ")", so the text is at least 8 long and the
  // subtraction cannot wrap. 7 drops "matrix("; 8 is that plus the closing bracket.
  s = s.substr(7, s.size() - 8);
  double v[6];
  if (!numbers(s, v, 6)) return false;
  for (auto& x : v) x = to_single(x);
  cairo_matrix_init(&m, v[0], v[1], v[2], v[3], v[4], v[5]);
  return true;
}

// "none" or a colour of hex digits; the page's pixels keep coverage only, so the hue is unused.
bool paint(std::string_view s, bool& on) {
  if (s == "none") {
    on = false;
    return true;
  }
  if ((s.size() != 4 && s.size() != 7) || s[0] != '#') return false;
  for (const char c : s.substr(1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  on = true;
  return true;
}

// Path data of moves, lines and cubic curves, relative or absolute, with implicit repeats;
// arcs, quadratic and smooth curves are left to librsvg.
bool path_data(std::string_view s, PlainPath& p) {
  using Op = PlainPath::Op;
  // "M1,1L5,5h1v-1Z" gives Move, Line, Line, Line, Close with the points (1,1) (5,5) (6,5) (6,4),
  // and the current point returns to (1,1). Each op stores exactly the coordinates that append()
  // later takes for it: two, six or none.
  double cx = 0, cy = 0;  // current point
  double sx = 0, sy = 0;  // start of the subpath
  char command = 0;
  // Stays true after a close, because drawing may go on from the subpath's start.
  bool moved = false;
  for (;;) {
    skip_separators(s);
    if (s.empty()) return true;
    const char c = s.front();
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      // The letter stays in force for later number groups, so "L 1 1 2 2" draws two lines. After a
      // close a new letter is required.
      command = c;
      s.remove_prefix(1);
      if (command == 'Z' || command == 'z') {
        if (!moved) return false;
        p.ops.push_back(Op::Close);
        cx = sx;
        cy = sy;
        continue;
      }
      skip_separators(s);
    } else if (command == 0 || command == 'Z' || command == 'z') {
      return false;
    }
    const bool rel = command >= 'a';
    double v[6];
    switch (command) {
      case 'M':
      case 'm':
        if (!number(s, v[0]) || (skip_separators(s), !number(s, v[1]))) return false;
        cx = rel ? cx + v[0] : v[0];
        cy = rel ? cy + v[1] : v[1];
        sx = cx;
        sy = cy;
        p.ops.push_back(Op::Move);
        p.points.push_back(cx);
        p.points.push_back(cy);
        moved = true;
        command = rel ? 'l' : 'L';  // further pairs are lines
        break;
      case 'L':
      case 'l':
        if (!moved || !number(s, v[0]) || (skip_separators(s), !number(s, v[1]))) return false;
        cx = rel ? cx + v[0] : v[0];
        cy = rel ? cy + v[1] : v[1];
        p.ops.push_back(Op::Line);
        p.points.push_back(cx);
        p.points.push_back(cy);
        break;
      case 'H':
      case 'h':
        if (!moved || !number(s, v[0])) return false;
        cx = rel ? cx + v[0] : v[0];
        p.ops.push_back(Op::Line);
        p.points.push_back(cx);
        p.points.push_back(cy);
        break;
      case 'V':
      case 'v':
        if (!moved || !number(s, v[0])) return false;
        cy = rel ? cy + v[0] : v[0];
        p.ops.push_back(Op::Line);
        p.points.push_back(cx);
        p.points.push_back(cy);
        break;
      case 'C':
      case 'c': {
        if (!moved) return false;
        for (int i = 0; i < 6; ++i) {
          if (i > 0) skip_separators(s);
          if (!number(s, v[i])) return false;
        }
        // All three points of a relative curve count from where the curve starts, so the base is
        // fixed before the loop and the current point moves only after it. From (2,3), "c 1 1 2 2
        // 3 0" gives (3,4), (4,5) and (5,3).
        const double bx = rel ? cx : 0, by = rel ? cy : 0;
        p.ops.push_back(Op::Curve);
        for (int k = 0; k < 6; k += 2) {
          p.points.push_back(bx + v[k]);
          p.points.push_back(by + v[k + 1]);
        }
        cx = bx + v[4];
        cy = by + v[5];
        break;
      }
      default:
        return false;
    }
  }
}

// The defaults are SVG's initial values, as root() starts each top-level element from a fresh
// Style. It is passed down by value, so what an element sets reaches its children but not its
// siblings.
struct Style {
  bool fill = true;
  bool even_odd = false;
  bool stroke = false;
  double line_width = 1;
  cairo_line_cap_t cap = CAIRO_LINE_CAP_BUTT;
  cairo_line_join_t join = CAIRO_LINE_JOIN_MITER;
  double miter_limit = 4;
};

enum class Kind : unsigned char { Svg, G, Use, Path, Defs, Symbol };

struct Attribute {
  std::string_view name;
  std::string_view value;
};

// The attributes form one unbroken run in Document::attributes, since a start tag is read whole
// before any child. Children are held as indices because the node vector may move while it grows.
struct Node {
  Kind kind;
  std::size_t first_attribute = 0, attribute_count = 0;
  std::vector<std::size_t> children;
};

struct Document {
  std::vector<Node> nodes;
  std::vector<Attribute> attributes;
};

std::optional<Kind> kind_of(std::string_view name) {
  if (name == "svg") return Kind::Svg;
  if (name == "g") return Kind::G;
  if (name == "use") return Kind::Use;
  if (name == "path") return Kind::Path;
  if (name == "defs") return Kind::Defs;
  if (name == "symbol") return Kind::Symbol;
  return std::nullopt;
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
         c == '-' || c == '_';
}

// The elements and their attributes; text other than white space, comments, references and
// anything not well nested is refused.
bool read_document(std::string_view s, Document& doc) {
  std::size_t pos = 0;
  const auto skip_space = [&] {
    while (pos < s.size() && is_space(s[pos])) ++pos;
  };
  skip_space();
  if (s.substr(pos).starts_with("<?xml")) {
    const std::size_t end = s.find("?>", pos);
    if (end == std::string_view::npos) return false;
    pos = end + 2;
  }
  std::vector<std::size_t> open;
  bool root_done = false;
  for (;;) {
    skip_space();
    if (pos >= s.size()) return root_done && open.empty();
    // Once the root is closed only white space may follow, so a second svg element is refused
    // here, as is text between elements.
    if (s[pos] != '<' || root_done) return false;
    ++pos;
    if (pos < s.size() && s[pos] == '/') {
      ++pos;
      const std::size_t start = pos;
      while (pos < s.size() && name_char(s[pos])) ++pos;
      const auto kind = kind_of(s.substr(start, pos - start));
      skip_space();
      if (!kind || open.empty() || doc.nodes[open.back()].kind != *kind || pos >= s.size() ||
          s[pos] != '>') {
        return false;
      }
      ++pos;
      open.pop_back();
      if (open.empty()) root_done = true;
      continue;
    }
    const std::size_t start = pos;
    while (pos < s.size() && name_char(s[pos])) ++pos;
    // Comments need no case of their own: "!" is no name character, so the element name comes out
    // empty and kind_of rejects it.
    const auto kind = kind_of(s.substr(start, pos - start));
    // The second test fails an svg below the root and a root that is anything else, so nodes[0] is
    // an svg in every accepted document. The depth limit also bounds the recursion in
    // Reader::element.
    if (!kind || (open.empty() != (*kind == Kind::Svg)) || doc.nodes.size() >= kMaxNodes ||
        open.size() >= kMaxDepth) {
      return false;
    }
    Node node{*kind, doc.attributes.size(), 0, {}};
    bool closed = false;
    for (;;) {
      const std::size_t before = pos;
      skip_space();
      if (pos >= s.size()) return false;
      if (s[pos] == '>') {
        ++pos;
        break;
      }
      if (s[pos] == '/') {
        if (pos + 1 >= s.size() || s[pos + 1] != '>') return false;
        pos += 2;
        closed = true;
        break;
      }
      if (pos == before) return false;  // attributes are apart
      const std::size_t name_start = pos;
      while (pos < s.size() && name_char(s[pos])) ++pos;
      if (pos == name_start || pos + 1 >= s.size() || s[pos] != '=' || s[pos + 1] != '"') {
        return false;
      }
      const std::string_view name = s.substr(name_start, pos - name_start);
      pos += 2;
      const std::size_t end = s.find('"', pos);
      if (end == std::string_view::npos) return false;
      const std::string_view value = s.substr(pos, end - pos);
      // Values are kept as raw views, so one with a character reference, which would need
      // decoding, is refused; a bare "<" is not allowed in an XML value.
      for (const char c : value) {
        if (c == '&' || c == '<') return false;
      }
      for (std::size_t i = node.first_attribute; i < doc.attributes.size(); ++i) {
        if (doc.attributes[i].name == name) return false;
      }
      doc.attributes.push_back({name, value});
      pos = end + 1;
    }
    node.attribute_count = doc.attributes.size() - node.first_attribute;
    const std::size_t index = doc.nodes.size();
    // The parent gets the index first and the push below puts the node at just that index. The
    // reference to the parent is no longer in use when the vector may move.
    if (!open.empty()) doc.nodes[open.back()].children.push_back(index);
    doc.nodes.push_back(std::move(node));
    if (closed) {
      if (open.empty()) root_done = true;
    } else {
      open.push_back(index);
    }
  }
}

// Flattens a Document into a page. Style travels down by value and the transforms travel in
// chain_; a false from any level ends the walk and leaves page_ partly filled for the caller to
// drop.
class Reader {
 public:
  Reader(const Document& doc, PlainPage& page) : doc_(doc), page_(page) {}

  bool root() {
    const Node& svg = doc_.nodes[0];
    bool has_view_box = false;
    for (const auto& a : attributes(svg)) {
      if (a.name == "viewBox") {
        double v[4];
        // paint_plain_svg divides by width and height, so "0 0 0 10" is refused. The svg element's
        // own width and height are accepted below but not used, since the caller passes the
        // viewport.
        if (!numbers(a.value, v, 4) || !(v[2] > 0) || !(v[3] > 0)) return false;
        for (auto& x : v) x = to_single(x);
        page_.view_x = v[0];
        page_.view_y = v[1];
        page_.view_width = v[2];
        page_.view_height = v[3];
        has_view_box = true;
      } else if (a.name != "class" && a.name != "width" && a.name != "height" &&
                 !a.name.starts_with("xmlns")) {
        return false;
      }
    }
    if (!has_view_box) return false;
    // Symbols first: a page uses its glyphs before it defines them.
    for (const std::size_t child : svg.children) {
      const Node& n = doc_.nodes[child];
      if (n.kind != Kind::Defs) continue;
      for (const auto& a : attributes(n)) {
        if (a.name != "id" && a.name != "class") return false;
      }
      for (const std::size_t c : n.children) {
        const Node& symbol = doc_.nodes[c];
        if (symbol.kind != Kind::Symbol) return false;
        std::string_view id;
        bool visible = false;  // a symbol clips to its viewport unless told otherwise
        for (const auto& a : attributes(symbol)) {
          if (a.name == "id") {
            id = a.value;
          } else if (a.name == "overflow" && a.value == "visible") {
            visible = true;
          } else if (a.name != "class") {
            return false;
          }
        }
        // emplace fails for an id already present, so two symbols of one name refuse the page and
        // no choice between them is needed.
        if (id.empty() || !visible || !symbols_.emplace(id, c).second) return false;
      }
    }
    for (const std::size_t child : svg.children) {
      if (doc_.nodes[child].kind == Kind::Defs) continue;
      if (!element(child, Style{}, false)) return false;
    }
    return true;
  }

 private:
  std::span<const Attribute> attributes(const Node& n) const {
    return std::span<const Attribute>(doc_.attributes)
        .subspan(n.first_attribute, n.attribute_count);
  }

  // A presentation attribute; false for one that is not.
  static bool style_attribute(const Attribute& a, Style& style, bool& known) {
    // The result tells whether the value was readable, `known` whether the name belongs here. A
    // name outside this list returns true with `known` false, and element() then tries its own
    // attributes.
    known = true;
    if (a.name == "fill") return paint(a.value, style.fill);
    if (a.name == "stroke") return paint(a.value, style.stroke);
    if (a.name == "fill-rule") {
      if (a.value != "nonzero" && a.value != "evenodd") return false;
      style.even_odd = a.value == "evenodd";
      return true;
    }
    if (a.name == "stroke-width") return single(a.value, style.line_width);
    if (a.name == "stroke-miterlimit") return single(a.value, style.miter_limit);
    if (a.name == "stroke-linecap") {
      if (a.value == "butt") {
        style.cap = CAIRO_LINE_CAP_BUTT;
      } else if (a.value == "round") {
        style.cap = CAIRO_LINE_CAP_ROUND;
      } else if (a.value == "square") {
        style.cap = CAIRO_LINE_CAP_SQUARE;
      } else {
        return false;
      }
      return true;
    }
    if (a.name == "stroke-linejoin") {
      if (a.value == "miter") {
        style.join = CAIRO_LINE_JOIN_MITER;
      } else if (a.value == "round") {
        style.join = CAIRO_LINE_JOIN_ROUND;
      } else if (a.value == "bevel") {
        style.join = CAIRO_LINE_JOIN_BEVEL;
      } else {
        return false;
      }
      return true;
    }
    known = false;
    return true;
  }

  // `m` is the transform from the element's parent to the viewBox space.
  // `chain` holds the transforms of the enclosing elements, outermost first.
  bool element(std::size_t index, Style style, bool in_symbol) {
    const Node& n = doc_.nodes[index];
    cairo_matrix_t own;
    bool has_own = false;
    std::string_view href;
    double x = 0, y = 0;
    std::string_view d;
    bool has_d = false;
    for (const auto& a : attributes(n)) {
      bool known = false;
      if (!style_attribute(a, style, known)) return false;
      if (known || a.name == "class") continue;
      // Each attribute counts only on the kinds it is read for: a transform on a `use`, say,
      // reaches the last branch and refuses the page.
      if (a.name == "transform" && (n.kind == Kind::G || n.kind == Kind::Path)) {
        if (!matrix(a.value, own)) return false;
        has_own = true;
      } else if (a.name == "xlink:href" && n.kind == Kind::Use) {
        href = a.value;
      } else if (a.name == "x" && n.kind == Kind::Use) {
        if (!single(a.value, x)) return false;
      } else if (a.name == "y" && n.kind == Kind::Use) {
        if (!single(a.value, y)) return false;
      } else if (a.name == "d" && n.kind == Kind::Path) {
        d = a.value;
        has_d = true;
      } else {
        return false;
      }
    }
    // contents() may add a `use` offset of its own, so the chain is cut back to the length noted
    // here and not by one entry.
    const std::size_t depth = chain_.size();
    if (has_own) chain_.push_back(own);
    const bool ok = contents(n, style, in_symbol, href, x, y, d, has_d);
    chain_.resize(depth);
    return ok;
  }

  bool contents(const Node& n, const Style& style, bool in_symbol, std::string_view href, double x,
                double y, std::string_view d, bool has_d) {
    switch (n.kind) {
      case Kind::G:
        for (const std::size_t c : n.children) {
          if (!element(c, style, in_symbol)) return false;
        }
        return true;
      case Kind::Use: {
        // Refusing a `use` inside a symbol keeps symbols from drawing themselves or each other, so
        // the recursion cannot loop.
        if (in_symbol || !n.children.empty() || !href.starts_with("#")) return false;
        const auto found = symbols_.find(href.substr(1));
        if (found == symbols_.end()) return false;
        // The offset applies inside all the enclosing transforms, hence its place at the end of
        // the chain. A zero offset would only add an identity matrix to each path's list.
        if (x != 0 || y != 0) {
          cairo_matrix_t shift;
          cairo_matrix_init_translate(&shift, x, y);
          chain_.push_back(shift);
        }
        // The symbol node itself adds no style or transform, as root() let only id, overflow and
        // class stand on it; its children inherit from the `use`. A symbol used twice yields its
        // paths twice.
        for (const std::size_t c : doc_.nodes[found->second].children) {
          if (!element(c, style, true)) return false;
        }
        return true;
      }
      case Kind::Path: {
        if (!has_d || !n.children.empty()) return false;
        PlainPath p;
        // A glyph's outline writes a number in about eight bytes and a command per six numbers.
        p.points.reserve(d.size() / 8 + 8);
        p.ops.reserve(d.size() / 48 + 4);
        if (!path_data(d, p)) return false;
        // A copy of the whole chain, since element() shortens chain_ once this call returns.
        p.transforms = chain_;
        p.fill = style.fill;
        p.even_odd = style.even_odd;
        p.stroke = style.stroke;
        p.line_width = style.line_width;
        p.cap = style.cap;
        p.join = style.join;
        p.miter_limit = style.miter_limit;
        // A path with neither fill nor stroke is still parsed, so bad data refuses the page, but
        // it is not stored.
        if (p.fill || p.stroke) page_.paths.push_back(std::move(p));
        return true;
      }
      default:
        return false;
    }
  }

  const Document& doc_;
  PlainPage& page_;
  std::unordered_map<std::string_view, std::size_t> symbols_;
  std::vector<cairo_matrix_t> chain_;
};

void append(cairo_t* cr, const PlainPath& p) {
  // Advances by what path_data stored for each op, so ops and points must stay in step for these
  // indices to hold.
  std::size_t at = 0;
  const double* v = p.points.data();
  for (const auto op : p.ops) {
    switch (op) {
      case PlainPath::Op::Move:
        cairo_move_to(cr, v[at], v[at + 1]);
        at += 2;
        break;
      case PlainPath::Op::Line:
        cairo_line_to(cr, v[at], v[at + 1]);
        at += 2;
        break;
      case PlainPath::Op::Curve:
        cairo_curve_to(cr, v[at], v[at + 1], v[at + 2], v[at + 3], v[at + 4], v[at + 5]);
        at += 6;
        break;
      case PlainPath::Op::Close:
        cairo_close_path(cr);
        break;
    }
  }
}

struct HandleFree {
  void operator()(RsvgHandle* h) const noexcept { g_object_unref(h); }
};

}  // namespace

std::optional<PlainPage> read_plain_svg(std::string_view svg) {
  Document doc;
  doc.nodes.reserve(svg.size() / 128 + 8);
  doc.attributes.reserve(svg.size() / 48 + 16);
  if (!read_document(svg, doc) || doc.nodes.empty()) return std::nullopt;
  PlainPage page;
  Reader reader(doc, page);
  if (!reader.root()) return std::nullopt;
  return page;
}

void paint_plain_svg(const PlainPage& page, cairo_t* cr, double viewport_width,
                     double viewport_height) {
  // The viewBox fitted into the viewport, aspect ratio kept and centred.
  const double sx = viewport_width / page.view_width;
  const double sy = viewport_height / page.view_height;
  // The smaller ratio lets the whole viewBox fit. A 200 by 100 viewport over a 10 by 10 viewBox
  // gives ratios 20 and 10, so s is 10, tx is (200 - 100) / 2 = 50 and ty is 0.
  const double s = std::min(sx, sy);
  const double tx = (viewport_width - page.view_width * s) / 2;
  const double ty = (viewport_height - page.view_height * s) / 2;
  cairo_save(cr);
  // Cairo applies the latest call to a point first: the viewBox corner moves to the origin, is
  // scaled, and is then shifted by the margin. In another order the margin would be scaled too.
  cairo_translate(cr, tx, ty);
  cairo_scale(cr, s, s);
  cairo_translate(cr, -page.view_x, -page.view_y);
  cairo_matrix_t page_matrix;
  // Taken after the fit and on top of the caller's own matrix. Each path goes back to it,
  // otherwise one path's transforms would pile onto the next.
  cairo_get_matrix(cr, &page_matrix);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  for (const auto& p : page.paths) {
    cairo_set_matrix(cr, &page_matrix);
    for (const auto& t : p.transforms) cairo_transform(cr, &t);
    cairo_new_path(cr);
    // Cairo transforms points as they are added, so the path's transforms must be in place before
    // this.
    append(cr, p);
    if (p.fill) {
      cairo_set_fill_rule(cr, p.even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
      // cairo_fill clears the path, so a path that is also stroked needs the preserving call. The
      // stroke comes second and lies over the fill, as in SVG.
      if (p.stroke) {
        cairo_fill_preserve(cr);
      } else {
        cairo_fill(cr);
      }
    }
    if (p.stroke) {
      // The width is in the path's own user space: cairo shapes the pen by the matrix in force at
      // the stroke, which still includes the path's transforms.
      cairo_set_line_width(cr, p.line_width);
      cairo_set_line_cap(cr, p.cap);
      cairo_set_line_join(cr, p.join);
      cairo_set_miter_limit(cr, p.miter_limit);
      cairo_stroke(cr);
    }
  }
  cairo_restore(cr);
}

bool draw_svg_with_librsvg(std::string_view svg, cairo_t* cr, double width, double height) {
  GError* error = nullptr;
  std::unique_ptr<RsvgHandle, HandleFree> handle(
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error));
  if (error) g_error_free(error);
  if (!handle) return false;
  const RsvgRectangle viewport{0, 0, width, height};
  // GLib expects a null error pointer on entry, and the earlier error, if there was one, has been
  // freed.
  error = nullptr;
  const gboolean drawn = rsvg_handle_render_document(handle.get(), cr, &viewport, &error);
  if (error) g_error_free(error);
  return drawn;
}

bool draw_svg(std::string_view svg, cairo_t* cr, double width, double height) {
  if (const auto page = read_plain_svg(svg)) {
    paint_plain_svg(*page, cr, width, height);
    // The first cairo error stays in the context, so one check covers the whole page. Such an
    // error does not lead on to librsvg, which would draw into the same failed context.
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  }
  return draw_svg_with_librsvg(svg, cr, width, height);
}

}  // namespace marvek::math::render
