/*
 * Turns LaTeX math commands into Typst markup. A command name is looked up in one hash index,
 * which leads to a row of a symbol, font or rule table, and the row decides how arguments are read
 * and what is written. Handlers share a Converter: they read at its position, move that position
 * past what they used, and append to its output. Arguments are either converted as math or taken
 * raw and then treated as text, and both ways can recurse into nested groups within a depth limit.
 * Failures are returned through Converted and end the conversion of the command.
 */
#include "math/latex/commands.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>

#include "base/unicode.hpp"
#include "math/latex/environments.hpp"
#include "math/latex/tables.hpp"

namespace marvek::math::latex {
namespace {

// Selects the case in convert_rule, and with it the meaning of the text column. Operator,
// Fraction, OverUnder and Unopened work from the command name instead. A new enumerator needs its
// own case there, or its commands fall through to the final return and produce nothing.
enum class Rule {
  Emit,            // the text
  Ignore,          // nothing, no argument
  LineBreak,       // an optional [..] skipped, then the Typst line break
  Operator,        // op("NAME")
  OperatorLimits,  // limits(op("TEXT"))
  OperatorName,    // op(raw text), limits(..) when starred or when the text says so
  Pmod,            // quad \( TEXT X \)
  Accent,          // TEXT(X)
  Fraction,
  Root,
  OverUnder,
  Stacked,    // limits(BASE)TEXT(ANNOTATION)
  Arrow,      // stretch(TEXT)^(ABOVE)_(BELOW)
  MathClass,  // class("TEXT", X)
  Boxed,
  TextColor,
  ColorBox,
  FrameBox,
  Phantom,
  Space,
  HSpace,
  Substack,
  Label,
  Sized,
  Middle,
  Left,
  Begin,
  Not,
  Unopened,
};

// The name is stored without its backslash. Both views point at string literals, so the index can
// keep them without copying.
struct CommandRule {
  std::string_view name;
  Rule rule;
  std::string_view text;
};

// Rows are in byte order, which puts capitals before the backslash and underscore, and those
// before the small letters. Lookup goes through the hash index and does not need the order, but
// the check below does.
constexpr CommandRule kRules[] = {
    {" ", Rule::Emit, "space"},
    {"!", Rule::Ignore, ""},
    {"#", Rule::Emit, "\\#"},
    {"$", Rule::Emit, "\\$"},
    {"%", Rule::Emit, "%"},
    {"&", Rule::Emit, "\\&"},
    {",", Rule::Emit, "thin"},
    {":", Rule::Emit, "med"},
    {";", Rule::Emit, "thick"},
    {">", Rule::Emit, "med"},
    {"Big", Rule::Sized, ""},
    {"Bigg", Rule::Sized, ""},
    {"Biggl", Rule::Sized, ""},
    {"Biggm", Rule::Sized, ""},
    {"Biggr", Rule::Sized, ""},
    {"Bigl", Rule::Sized, ""},
    {"Bigm", Rule::Sized, ""},
    {"Bigr", Rule::Sized, ""},
    {"DeclareMathOperator", Rule::OperatorName, ""},
    {"Pr", Rule::OperatorLimits, "Pr"},
    {"\\", Rule::LineBreak, ""},
    {"_", Rule::Emit, "\\_"},
    {"acute", Rule::Accent, "acute"},
    {"allowbreak", Rule::Ignore, ""},
    {"arccos", Rule::Operator, ""},
    {"arcsin", Rule::Operator, ""},
    {"arctan", Rule::Operator, ""},
    {"arg", Rule::Operator, ""},
    {"bar", Rule::Accent, "macron"},
    {"bcancel", Rule::Accent, "cancel"},
    {"begin", Rule::Begin, ""},
    {"big", Rule::Sized, ""},
    {"bigg", Rule::Sized, ""},
    {"biggl", Rule::Sized, ""},
    {"biggm", Rule::Sized, ""},
    {"biggr", Rule::Sized, ""},
    {"bigl", Rule::Sized, ""},
    {"bigm", Rule::Sized, ""},
    {"bigr", Rule::Sized, ""},
    {"binom", Rule::Fraction, ""},
    {"bmod", Rule::Emit, "op(\"mod\")"},
    {"boxed", Rule::Boxed, ""},
    {"breve", Rule::Accent, "breve"},
    {"cancel", Rule::Accent, "cancel"},
    {"cfrac", Rule::Fraction, ""},
    {"check", Rule::Accent, "caron"},
    {"colorbox", Rule::ColorBox, ""},
    {"cos", Rule::Operator, ""},
    {"cosh", Rule::Operator, ""},
    {"cot", Rule::Operator, ""},
    {"coth", Rule::Operator, ""},
    {"cr", Rule::LineBreak, ""},
    {"csc", Rule::Operator, ""},
    {"dbinom", Rule::Fraction, ""},
    {"ddddot", Rule::Accent, "dot.quad"},
    {"dddot", Rule::Accent, "dot.triple"},
    {"ddot", Rule::Accent, "dot.double"},
    {"deg", Rule::Operator, ""},
    {"det", Rule::OperatorLimits, "det"},
    {"dfrac", Rule::Fraction, ""},
    {"dim", Rule::Operator, ""},
    {"displaybreak", Rule::Ignore, ""},
    {"dot", Rule::Accent, "dot"},
    {"end", Rule::Unopened, ""},
    {"enspace", Rule::Emit, "space.en"},
    {"eqref", Rule::Label, ""},
    {"exp", Rule::Operator, ""},
    {"fbox", Rule::FrameBox, ""},
    {"frac", Rule::Fraction, ""},
    {"framebox", Rule::FrameBox, ""},
    {"gcd", Rule::OperatorLimits, "gcd"},
    {"grave", Rule::Accent, "grave"},
    {"hat", Rule::Accent, "hat"},
    {"hom", Rule::Operator, ""},
    {"hphantom", Rule::Space, ""},
    {"hskip", Rule::Space, ""},
    {"hspace", Rule::HSpace, ""},
    {"inf", Rule::OperatorLimits, "inf"},
    {"injlim", Rule::OperatorLimits, "inj lim"},
    {"ker", Rule::Operator, ""},
    {"kern", Rule::Space, ""},
    {"label", Rule::Label, ""},
    {"lbrace", Rule::Emit, "\\{"},
    {"left", Rule::Left, ""},
    {"lg", Rule::Operator, ""},
    {"lim", Rule::OperatorLimits, "lim"},
    {"liminf", Rule::OperatorLimits, "lim inf"},
    {"limits", Rule::Ignore, ""},
    {"limsup", Rule::OperatorLimits, "lim sup"},
    {"ln", Rule::Operator, ""},
    {"log", Rule::Operator, ""},
    {"mathbin", Rule::MathClass, "binary"},
    {"mathclose", Rule::MathClass, "closing"},
    {"mathinner", Rule::MathClass, "normal"},
    {"mathop", Rule::MathClass, "large"},
    {"mathopen", Rule::MathClass, "opening"},
    {"mathord", Rule::MathClass, "normal"},
    {"mathpunct", Rule::MathClass, "punctuation"},
    {"mathrel", Rule::MathClass, "relation"},
    {"mathring", Rule::Accent, "circle"},
    {"mathstrut", Rule::Ignore, ""},
    {"max", Rule::OperatorLimits, "max"},
    {"medspace", Rule::Emit, "med"},
    {"middle", Rule::Middle, ""},
    {"min", Rule::OperatorLimits, "min"},
    {"mkern", Rule::Space, ""},
    {"mod", Rule::Emit, "quad op(\"mod\") thin"},
    {"mskip", Rule::Space, ""},
    {"mspace", Rule::Space, ""},
    {"negmedspace", Rule::Ignore, ""},
    {"negthickspace", Rule::Ignore, ""},
    {"negthinspace", Rule::Ignore, ""},
    {"newline", Rule::LineBreak, ""},
    {"nobreak", Rule::Ignore, ""},
    {"nolimits", Rule::Ignore, ""},
    {"nolinebreak", Rule::Ignore, ""},
    {"nonumber", Rule::Ignore, ""},
    {"not", Rule::Not, ""},
    {"notag", Rule::Ignore, ""},
    {"operatorname", Rule::OperatorName, ""},
    {"operatornamewithlimits", Rule::OperatorName, "limits"},
    {"overbrace", Rule::OverUnder, ""},
    {"overbracket", Rule::OverUnder, ""},
    {"overleftarrow", Rule::Accent, "arrow.l"},
    {"overleftrightarrow", Rule::Accent, "arrow.l.r"},
    {"overline", Rule::Accent, "overline"},
    {"overparen", Rule::OverUnder, ""},
    {"overrightarrow", Rule::Accent, "arrow"},
    {"overset", Rule::Stacked, "^"},
    {"phantom", Rule::Phantom, ""},
    {"pmod", Rule::Pmod, "op(\"mod\") thin "},
    {"pod", Rule::Pmod, ""},
    {"projlim", Rule::OperatorLimits, "proj lim"},
    {"protect", Rule::Ignore, ""},
    {"qquad", Rule::Emit, "wide"},
    {"quad", Rule::Emit, "quad"},
    {"rbrace", Rule::Emit, "\\}"},
    {"ref", Rule::Label, ""},
    {"relax", Rule::Ignore, ""},
    {"right", Rule::Unopened, ""},
    {"sec", Rule::Operator, ""},
    {"sin", Rule::Operator, ""},
    {"sinh", Rule::Operator, ""},
    {"smash", Rule::Boxed, ""},
    {"sout", Rule::Accent, "cancel"},
    {"sqrt", Rule::Root, ""},
    {"stackrel", Rule::Stacked, "^"},
    {"strut", Rule::Ignore, ""},
    {"substack", Rule::Substack, ""},
    {"sup", Rule::OperatorLimits, "sup"},
    {"tag", Rule::Label, ""},
    {"tan", Rule::Operator, ""},
    {"tanh", Rule::Operator, ""},
    {"tbinom", Rule::Fraction, ""},
    {"textcolor", Rule::TextColor, ""},
    {"tfrac", Rule::Fraction, ""},
    {"thickspace", Rule::Emit, "thick"},
    {"thinspace", Rule::Emit, "thin"},
    {"tilde", Rule::Accent, "tilde"},
    {"underbrace", Rule::OverUnder, ""},
    {"underbracket", Rule::OverUnder, ""},
    {"underline", Rule::Accent, "underline"},
    {"underparen", Rule::OverUnder, ""},
    {"underset", Rule::Stacked, "_"},
    {"vec", Rule::Accent, "arrow"},
    {"vphantom", Rule::Phantom, ""},
    {"widecheck", Rule::Accent, "caron"},
    {"widehat", Rule::Accent, "hat"},
    {"widetilde", Rule::Accent, "tilde"},
    {"xLeftarrow", Rule::Arrow, "⇐"},
    {"xLeftrightarrow", Rule::Arrow, "⇔"},
    {"xRightarrow", Rule::Arrow, "⇒"},
    {"xcancel", Rule::Accent, "cancel"},
    {"xhookleftarrow", Rule::Arrow, "↩"},
    {"xhookrightarrow", Rule::Arrow, "↪"},
    {"xleftarrow", Rule::Arrow, "←"},
    {"xleftrightarrow", Rule::Arrow, "↔"},
    {"xlongequal", Rule::Arrow, "="},
    {"xmapsto", Rule::Arrow, "↦"},
    {"xrightarrow", Rule::Arrow, "→"},
    {"xtwoheadleftarrow", Rule::Arrow, "↞"},
    {"xtwoheadrightarrow", Rule::Arrow, "↠"},
    {"{", Rule::Emit, "\\{"},
    {"|", Rule::Emit, "‖"},
    {"}", Rule::Emit, "\\}"},
};

// The strict comparison rejects a repeated name as well as a misplaced one, both at compile time.
constexpr bool rules_sorted() {
  for (std::size_t i = 1; i < std::size(kRules); ++i) {
    if (!(kRules[i - 1].name < kRules[i].name)) return false;
  }
  return true;
}
static_assert(rules_sorted());

// One hash table over every command name of the tables and the rules, built on first use, so a
// command costs one lookup instead of a binary search per table.
class CommandIndex {
 public:
  // The order of the loops sets precedence. Should two tables share a name, the one added first
  // sits earlier on the same probe path and is the one found, so symbols win over fonts, and rules
  // come last. Each entry keeps the row number, which convert later uses on the same table.
  CommandIndex() {
    for (std::size_t i = 0; i < symbol_table().size(); ++i) {
      add(symbol_table()[i].name, CommandEntry::Kind::Symbol, i);
    }
    for (std::size_t i = 0; i < math_font_table().size(); ++i) {
      add(math_font_table()[i].name, CommandEntry::Kind::MathFont, i);
    }
    for (std::size_t i = 0; i < text_font_table().size(); ++i) {
      add(text_font_table()[i].name, CommandEntry::Kind::TextFont, i);
    }
    for (std::size_t i = 0; i < style_switch_table().size(); ++i) {
      add(style_switch_table()[i].name, CommandEntry::Kind::Style, i);
    }
    for (std::size_t i = 0; i < std::size(kRules); ++i) {
      add(kRules[i].name, CommandEntry::Kind::Rule, i);
    }
  }

  // Probes slot by slot from the hash position until the name or an empty slot turns up. An
  // unknown name ends at an empty slot and yields an entry of kind None. This relies on the table
  // never being full, as the loop has no other end.
  CommandEntry find(std::string_view name) const noexcept {
    for (std::size_t slot = hash(name) & kMask;; slot = (slot + 1) & kMask) {
      const Slot& s = slots_[slot];
      if (s.entry.kind == CommandEntry::Kind::None) return {};
      if (name_equal(s.name, name)) return s.entry;
    }
  }

 private:
  // A power of two well above the 600-odd names keeps probe runs short.
  static constexpr std::size_t kSize = 2048;
  // With a power of two the mask works as a remainder: slot 2047 plus 1 wraps to 0.
  static constexpr std::size_t kMask = kSize - 1;

  struct Slot {
    std::string_view name;
    CommandEntry entry;
  };

  // FNV-1a over the bytes, in 32-bit unsigned arithmetic where overflow wraps by definition. The
  // cast keeps bytes of 0x80 and above from being sign-extended.
  static std::size_t hash(std::string_view name) noexcept {
    std::uint32_t h = 2166136261u;
    for (const char ch : name) h = (h ^ static_cast<unsigned char>(ch)) * 16777619u;
    return h;
  }

  // Takes the first free slot on the probe path, so nothing already stored moves. Repeated names
  // are not detected. The row number is narrowed to 16 bits, which limits a table to 65,536 rows.
  void add(std::string_view name, CommandEntry::Kind kind, std::size_t index) {
    std::size_t slot = hash(name) & kMask;
    while (slots_[slot].entry.kind != CommandEntry::Kind::None) slot = (slot + 1) & kMask;
    slots_[slot] = Slot{name, CommandEntry{kind, static_cast<std::uint16_t>(index)}};
  }

  std::array<Slot, kSize> slots_{};
};

// Shorthand for functions that return Converted<void>; those that return a value call fail
// directly.
Converted<void> error(std::string text) {
  return fail(ConversionError::conversion(std::move(text)));
}

// Puts the argument in place of each '@' of the template. The argument is not scanned again, so an
// '@' inside it stays as it is.
std::string fill(std::string_view templ, std::string_view argument) {
  std::string out;
  out.reserve(templ.size() + argument.size());
  for (const char ch : templ) {
    if (ch == '@') {
      out += argument;
    } else {
      out += ch;
    }
  }
  return out;
}

// Takes a following "*" character token; says whether there was one.
Converted<bool> take_star(Converter& c) {
  // Peeking does not move the position; the token counts as used only once its length is added.
  const Token t = MARVEK_TRY(peek_token(c));
  if (!t.is_char('*')) return false;
  c.pos += t.length;
  return true;
}

// Limits come from the rule or from a star. The name is read raw, since its letters are text and
// not variables: \operatorname*{arg\,max} becomes limits(op("arg max")). Trimming has to precede
// quoting, because blanks inside the quotes would be kept.
Converted<void> convert_operator_name(Converter& c, bool limits) {
  if (MARVEK_TRY(take_star(c))) limits = true;
  const std::string_view raw = MARVEK_TRY(raw_argument(c));
  const std::string text = unescape_text(raw);
  std::string markup = "op(" + quote_string(unicode::trim_white_space(text)) + ")";
  if (limits) markup = "limits(" + markup + ")";
  return emit(c, markup);
}

// The name alone selects the form: the ending picks binom or frac, and the first letter the size.
// \dbinom gives display(binom(A, B)), \tfrac gives inline(frac(A, B)), while \frac and \binom get
// no wrapper. A new name with this rule that starts with c, d or t is wrapped too.
Converted<void> convert_fraction(Converter& c, std::string_view name) {
  const std::string a = MARVEK_TRY(argument_or_empty(c));
  const std::string b = MARVEK_TRY(argument_or_empty(c));
  const std::string_view function = name.ends_with("binom") ? "binom" : "frac";
  std::string markup = std::string(function) + "(" + a + ", " + b + ")";
  if (name[0] == 'c' || name[0] == 'd') {
    markup = "display(" + markup + ")";
  } else if (name[0] == 't') {
    markup = "inline(" + markup + ")";
  }
  return emit(c, markup);
}

// An index that is present but empty, as in \sqrt[]{x}, is treated like a missing one and gives a
// plain sqrt.
Converted<void> convert_root(Converter& c) {
  const std::optional<std::string> index = MARVEK_TRY(optional_argument(c));
  const std::string x = MARVEK_TRY(argument_or_empty(c));
  if (index && !index->empty()) return emit(c, "root(" + *index + ", " + x + ")");
  return emit(c, "sqrt(" + x + ")");
}

// The command name doubles as the Typst function name. A script right after the base becomes its
// second argument only on the matching side: \overbrace{x}^{n} gives overbrace(X, N), whereas a
// "_" there stays in the input for the caller.
Converted<void> convert_over_under(Converter& c, std::string_view name) {
  const std::string x = MARVEK_TRY(argument_or_empty(c));
  const Token t = MARVEK_TRY(peek_token(c));
  const TokenKind wanted = name.starts_with("over") ? TokenKind::Superscript : TokenKind::Subscript;
  if (t.kind == wanted) {
    c.pos += t.length;
    const std::string annotation = MARVEK_TRY(argument_or_empty(c));
    return emit(c, std::string(name) + "(" + x + ", " + annotation + ")");
  }
  return emit(c, std::string(name) + "(" + x + ")");
}

// The optional argument comes first in LaTeX and goes below the arrow, so it is read first but
// written last. The upper script is written even when it is empty, the lower one only when it has
// content.
Converted<void> convert_arrow(Converter& c, std::string_view arrow) {
  const std::optional<std::string> below = MARVEK_TRY(optional_argument(c));
  const std::string above = MARVEK_TRY(argument_or_empty(c));
  std::string markup = "stretch(" + std::string(arrow) + ")^(" + above + ")";
  if (below && !below->empty()) markup += "_(" + *below + ")";
  return emit(c, markup);
}

// Each case has to read its arguments in LaTeX order before it emits, since reading moves the
// shared position. Anything a command takes but Typst gets no use of must still be read, or it
// would appear in the formula as content.
Converted<void> convert_rule(Converter& c, const CommandRule& r) {
  switch (r.rule) {
    case Rule::Emit:
      return emit(c, r.text);
    case Rule::Ignore:
      return {};
    case Rule::LineBreak:
      // The extra spacing of a form such as \\[2pt] is dropped.
      MARVEK_TRY_VOID(skip_optional_argument(c));
      return emit(c, "\\");
    case Rule::Operator:
      return emit(c, "op(\"" + std::string(r.name) + "\")");
    case Rule::OperatorLimits:
      return emit(c, "limits(op(\"" + std::string(r.text) + "\"))");
    case Rule::OperatorName:
      return convert_operator_name(c, !r.text.empty());
    // The parentheses are escaped so that Typst prints them as characters and does not take them
    // as grouping. The text for \pmod ends in a blank that separates it from X; for \pod it is
    // empty, which leaves only the parentheses.
    case Rule::Pmod: {
      const std::string x = MARVEK_TRY(argument_or_empty(c));
      return emit(c, "quad \\( " + std::string(r.text) + x + " \\)");
    }
    case Rule::Accent: {
      const std::string x = MARVEK_TRY(argument_or_empty(c));
      return emit(c, std::string(r.text) + "(" + x + ")");
    }
    case Rule::Fraction:
      return convert_fraction(c, r.name);
    case Rule::Root:
      return convert_root(c);
    case Rule::OverUnder:
      return convert_over_under(c, r.name);
    // LaTeX gives the annotation before the base, Typst after it: \overset{a}{b} becomes
    // limits(B)^(A).
    case Rule::Stacked: {
      const std::string annotation = MARVEK_TRY(argument_or_empty(c));
      const std::string base = MARVEK_TRY(argument_or_empty(c));
      return emit(c, "limits(" + base + ")" + std::string(r.text) + "(" + annotation + ")");
    }
    case Rule::Arrow:
      return convert_arrow(c, r.text);
    case Rule::MathClass: {
      const std::string x = MARVEK_TRY(argument_or_empty(c));
      return emit(c, "class(\"" + std::string(r.text) + "\", " + x + ")");
    }
    case Rule::Boxed: {
      const std::string x = MARVEK_TRY(argument_or_empty(c));
      return emit(c, "class(\"normal\", " + x + ")");
    }
    // The colour is read and discarded; the content is kept as one normal atom.
    case Rule::TextColor: {
      MARVEK_TRY(raw_argument(c));
      const std::string x = MARVEK_TRY(argument_or_empty(c));
      return emit(c, "class(\"normal\", " + x + ")");
    }
    // Drops the colour, then shares the next case, so the two must stay adjacent.
    case Rule::ColorBox: {
      MARVEK_TRY(raw_argument(c));
      [[fallthrough]];
    }
    case Rule::FrameBox: {
      // Box content is text in which $...$ switches to math, so it is read raw and split
      // afterwards.
      const std::string_view raw = MARVEK_TRY(raw_argument(c));
      const std::string text = MARVEK_TRY(text_with_math(c, raw));
      return emit(c, text);
    }
    // The argument is consumed without output, yet an error inside it still fails the command.
    case Rule::Phantom:
      MARVEK_TRY(argument_text(c));
      return {};
    case Rule::HSpace:
      MARVEK_TRY(take_star(c));
      [[fallthrough]];
    // Whatever width is given, the result is one medium space.
    case Rule::Space:
      MARVEK_TRY(raw_argument(c));
      return emit(c, "med");
    case Rule::Substack: {
      const std::string x = MARVEK_TRY(argument_or_empty(c));
      return emit(c, x);
    }
    case Rule::Label:
      MARVEK_TRY(take_star(c));
      MARVEK_TRY(raw_argument(c));
      return {};
    // The requested size is dropped and only the delimiter is written, or nothing when none is
    // returned.
    case Rule::Sized: {
      const std::optional<std::string> d = MARVEK_TRY(read_delimiter(c));
      if (!d) return {};
      return emit(c, *d);
    }
    case Rule::Middle: {
      const std::optional<std::string> d = MARVEK_TRY(read_delimiter(c));
      if (!d) return {};
      return emit(c, "mid(" + *d + ")");
    }
    case Rule::Left:
      return convert_left_right(c);
    case Rule::Begin:
      return convert_environment(c);
    case Rule::Not:
      return convert_not(c);
    case Rule::Unopened:
      return error("\\" + std::string(r.name) + " without its opening");
  }
  return {};
}

// Where the UTF-8 character that ends at `end` starts.
std::size_t previous_char(std::string_view text, std::size_t end) noexcept {
  // The end must be above 0, since 0 would wrap around here. The loop steps back over continuation
  // bytes but never beyond four bytes: for "a≠" with end 4 it passes two of them and stops at 1.
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 && end - i < 4) --i;
  return i;
}

// Control characters turn into blanks, so text from the input cannot carry them into the Typst
// source.
void append_clean(std::string& out, char32_t ch) {
  if (unicode::is_control(ch)) {
    out += ' ';
  } else {
    unicode::append_utf8(out, ch);
  }
}

}  // namespace

// An index passed to command_rule_name must be below this count; it is not checked there.
std::size_t command_rule_count() noexcept { return std::size(kRules); }
std::string_view command_rule_name(std::size_t index) noexcept { return kRules[index].name; }

// The index is built on the first call, once even with several threads, and is only read
// afterwards.
CommandEntry find_command(std::string_view name) noexcept {
  static const CommandIndex index;
  return index.find(name);
}

// Expects the name without its backslash. A math font converts its argument as math before filling
// the template, whereas a text font takes it raw, because there words and blanks are literal.
Converted<void> convert(Converter& c, std::string_view name) {
  const CommandEntry entry = find_command(name);
  switch (entry.kind) {
    case CommandEntry::Kind::Symbol:
      return emit(c, symbol_table()[entry.index].text);
    case CommandEntry::Kind::MathFont: {
      const std::string x = MARVEK_TRY(argument_or_empty(c));
      return emit(c, fill(math_font_table()[entry.index].text, x));
    }
    case CommandEntry::Kind::TextFont: {
      const std::string_view raw = MARVEK_TRY(raw_argument(c));
      const std::string text = MARVEK_TRY(text_with_math(c, raw));
      return emit(c, fill(text_font_table()[entry.index].text, text));
    }
    case CommandEntry::Kind::Rule:
      return convert_rule(c, kRules[entry.index]);
    case CommandEntry::Kind::Style:  // a switch the reader did not apply is not a command
    case CommandEntry::Kind::None:
      break;
  }
  return error("unknown command \\" + std::string(name));
}

// Converts one argument straight into the output: a braced group or a single atom. Cases that
// succeed must break rather than return, so that leave is reached and balances enter.
Converted<void> convert_argument(Converter& c) {
  MARVEK_TRY_VOID(enter(c));
  const Token t = MARVEK_TRY(peek_token(c));
  switch (t.kind) {
    case TokenKind::OpenBrace: {
      c.pos += t.length;
      const Stop stop = MARVEK_TRY(convert_sequence(c, Context::Group, false));
      // Any other stop means the sequence ended before the brace that closes this group.
      if (stop.kind != StopKind::GroupClosed) return error("a group is not closed");
      break;
    }
    case TokenKind::CloseBrace:
    case TokenKind::Superscript:
    case TokenKind::Subscript:
    case TokenKind::Ampersand:
    case TokenKind::End:
      return error("an argument is missing");
    case TokenKind::Char:
      // Only one digit is taken, so \frac12 reads 1 and then 2. After the advance the digit is the
      // single byte just before the position.
      if (t.ch >= '0' && t.ch <= '9') {
        c.pos += t.length;
        MARVEK_TRY_VOID(emit(c, c.input.substr(c.pos - 1, 1)));
        break;
      }
      [[fallthrough]];
    default:
      MARVEK_TRY_VOID(convert_atom(c));
  }
  leave(c);
  return {};
}

// Returns the argument unconverted, as a view into the input that lives only as long as the input
// text. Without braces it is one token; with them it is everything up to the matching brace, so
// {a{b}c} yields a{b}c and the position moves past the last brace.
Converted<std::string_view> raw_argument(Converter& c) {
  const Token t = MARVEK_TRY(peek_token(c));
  if (t.kind == TokenKind::CloseBrace || t.kind == TokenKind::End) {
    return fail(ConversionError::conversion("an argument is missing"));
  }
  if (t.kind != TokenKind::OpenBrace) {
    const std::string_view text = c.input.substr(c.pos, t.length);
    c.pos += t.length;
    return text;
  }
  const std::string_view in = c.input;
  const std::size_t begin = c.pos + 1;
  int level = 0;
  for (std::size_t i = begin; i < in.size(); ++i) {
    const char ch = in[i];
    // Skips the byte after a backslash, so \{ and \} do not count as nesting.
    if (ch == '\\') {
      ++i;
    } else if (ch == '{') {
      if (++level > kMaxDepth) return fail(ConversionError::conversion("nested too deeply"));
    } else if (ch == '}') {
      if (level == 0) {
        c.pos = i + 1;
        return in.substr(begin, i - begin);
      }
      --level;
    }
  }
  return fail(ConversionError::conversion("a group is not closed"));
}

// Splits at each unescaped $ into pieces that alternate between text and math, text first. From
// "if $x$ then" come the quoted "if ", the converted x and the quoted " then".
Converted<std::string> text_with_math(Converter& c, std::string_view raw) {
  std::string out;
  std::size_t piece_start = 0;
  bool math = false;
  // Reads the math flag to decide how to treat the piece, so it has to run before the flag is
  // flipped.
  auto add_piece = [&](std::string_view piece) -> Converted<void> {
    if (!math) {
      if (!piece.empty()) {
        out += quote_string(unescape_text(piece));
        out += ' ';
      }
      return {};
    }
    // Math inside text gets a converter of its own, so it cannot read past its piece. Depth goes
    // up by one, which bounds text and math nested in each other, and cells is carried in and
    // copied back so that what the piece adds to it is not lost.
    Converter inner;
    inner.input = piece;
    inner.depth = c.depth + 1;
    inner.cells = c.cells;
    if (inner.depth > kMaxDepth) return error("nested too deeply");
    const Stop stop = MARVEK_TRY(convert_sequence(inner, Context::TopLevel, false));
    // The piece has to be used up completely; a stop before its end, for any reason, is an error.
    if (stop.kind != StopKind::End || inner.pos < piece.size()) return error("unexpected end");
    c.cells = inner.cells;
    out += inner.out;
    return {};
  };
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '$' || (i > 0 && raw[i - 1] == '\\')) continue;
    MARVEK_TRY_VOID(add_piece(raw.substr(piece_start, i - piece_start)));
    piece_start = i + 1;
    math = !math;
  }
  // The flag is still set here when the number of $ signs is odd.
  if (math) return fail(ConversionError::conversion("a $ in text is not closed"));
  MARVEK_TRY_VOID(add_piece(raw.substr(piece_start)));
  // An empty string literal keeps an argument in place for the function call that a template may
  // wrap around it.
  if (out.empty()) return std::string("\"\"");
  // Removes the blank added after the last text piece, but keeps one that belongs to a trailing
  // backslash.
  out.resize(trim_output_end(out));
  MARVEK_TRY_VOID(check_output_length(out.size()));
  return out;
}

// Reduces LaTeX text to plain characters, with no quoting yet: "50\%" becomes "50%". Command words
// it does not know vanish, but their braced content stays, because braces are simply skipped:
// \emph{hi} gives "hi".
std::string unescape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  // Setting bit 0x20 folds ASCII capitals onto small letters, so one range test covers both.
  auto is_letter = [](char ch) { return (ch | 0x20) >= 'a' && (ch | 0x20) <= 'z'; };
  while (i < text.size()) {
    const char ch = text[i];
    if (ch == '\\') {
      if (i + 1 >= text.size()) break;
      if (is_letter(text[i + 1])) {
        std::size_t end = i + 1;
        while (end < text.size() && is_letter(text[end])) ++end;
        const std::string_view word = text.substr(i + 1, end - i - 1);
        if (word == "TeX" || word == "LaTeX") {
          out += word;
        } else if (word == "quad" || word == "qquad" || word == "space" || word == "enspace") {
          out += ' ';
        } else if (word == "backslash" || word == "textbackslash") {
          out += '\\';
        }
        while (end < text.size() && text[end] == ' ') ++end;
        // Blanks after a command word belong to the command, as in LaTeX, and are not copied.
        i = end;
        continue;
      }
      // A backslash before a non-letter is a spacing command or an escaped character. Decoding
      // takes a multi-byte character whole.
      const unicode::Decoded d = unicode::decode(text, i + 1);
      if (d.scalar == ' ' || d.scalar == '!' || d.scalar == ',' || d.scalar == ':' ||
          d.scalar == ';' || d.scalar == '\\') {
        out += ' ';
      } else {
        append_clean(out, d.scalar);
      }
      i += 1 + d.size;
      continue;
    }
    if (ch == '{' || ch == '}') {
      ++i;
      continue;
    }
    if (ch == '~') {
      out += "\u00A0";
      ++i;
      continue;
    }
    const unicode::Decoded d = unicode::decode(text, i);
    append_clean(out, d.scalar);
    i += d.size;
  }
  return out;
}

// Expects plain text, such as unescape_text returns, and makes a complete Typst string literal.
// Text that is already escaped would have its backslashes doubled.
std::string quote_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::decode(text, i);
    i += d.size;
    if (d.scalar == '"') {
      out += "\\\"";
    } else if (d.scalar == '\\') {
      out += "\\\\";
    } else {
      append_clean(out, d.scalar);
    }
  }
  out += '"';
  return out;
}

// Prefers a ready-made negated character. Otherwise the next atom is converted as usual and the
// combining slash U+0338 is added to what it wrote.
Converted<void> convert_not(Converter& c) {
  const Token t = MARVEK_TRY(peek_token(c));
  std::optional<std::string_view> negated;
  if (t.is_char('<')) {
    negated = "≮";
  } else if (t.is_char('=')) {
    negated = "≠";
  } else if (t.is_char('>')) {
    negated = "≯";
  } else if (t.kind == TokenKind::Command) {
    negated = negation(t.name);
  }
  if (negated) {
    c.pos += t.length;
    return emit(c, *negated);
  }
  // Marks where the atom's output begins, so that earlier output is neither inspected nor
  // rewritten.
  const std::size_t start = c.out.size();
  MARVEK_TRY_VOID(convert_atom(c));
  // Trailing blanks have to go first, since the slash combines with the character directly before
  // it.
  trim_output(c);
  if (c.out.size() > start) {
    const std::string_view added = std::string_view(c.out).substr(start);
    const unicode::Decoded first = unicode::decode(added, 0);
    const std::size_t last_start = previous_char(c.out, c.out.size());
    const unicode::Decoded last = unicode::decode(c.out, last_start);
    // A character that starts a Typst identifier would swallow the overlay into an unknown
    // name, so it is quoted like a letter.
    if (first.size == added.size() &&
        (unicode::is_alphanumeric(first.scalar) || unicode::is_xid_start(first.scalar))) {
      // A copy is needed because added points into the output, which is cut back and overwritten
      // next.
      std::string letter(added);
      letter += "\u0338";
      c.out.resize(start);
      c.out += quote_string(letter);
    } else if (!unicode::is_alphanumeric(last.scalar) && last.scalar != ')') {
      // Reached only when the output does not end in a letter, digit or ')'. After a name the
      // slash would run into the identifier, so such output stays as it is.
      c.out += "\u0338";
    }
  }
  // Restores a separator after the trimming, so the next markup cannot merge with this one.
  c.out += ' ';
  return check_output_length(c.out.size());
}

// Finds characters that would fuse with the markup behind them. The character is joined with ')'
// and then with 'a'; if either pair counts as a single grapheme cluster, the character has to be
// quoted. An ordinary letter makes two clusters each time and needs no quotes.
bool char_needs_quotes(char32_t ch) {
  std::string text;
  unicode::append_utf8(text, ch);
  text += ')';
  if (unicode::is_single_grapheme_cluster(text)) return true;
  text.back() = 'a';
  return unicode::is_single_grapheme_cluster(text);
}

// Gives the length that remains without trailing white space, walking back one whole character at
// a time and stopping at malformed UTF-8.
std::size_t trim_output_end(std::string_view text) noexcept {
  std::size_t end = text.size();
  std::size_t first_dropped = text.size();
  while (end > 0) {
    const std::size_t start = previous_char(text, end);
    const unicode::Decoded d = unicode::decode(text, start);
    if (!d.valid || start + d.size != end || !unicode::is_white_space(d.scalar)) break;
    first_dropped = start;
    end = start;
  }
  // With nothing dropped there is no character to restore, and first_dropped would point past the
  // text.
  if (end == text.size()) return end;
  std::size_t backslashes = 0;
  while (backslashes < end && text[end - 1 - backslashes] == '\\') ++backslashes;
  // An odd run of backslashes means that the last one escapes the first dropped blank, so that
  // blank is kept: a, one backslash and three blanks keep 3 bytes. After an even run the
  // backslashes escape each other and every blank goes.
  if (backslashes % 2 == 1) {
    return first_dropped + unicode::decode(text, first_dropped).size;
  }
  return end;
}

}  // namespace marvek::math::latex
