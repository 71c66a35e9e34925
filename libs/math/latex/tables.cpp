/*
 * Maps LaTeX command names to Typst text through constant sorted arrays and reads the delimiter
 * that follows commands such as \left. Lookups share one binary search, so a table has to stay in
 * strict byte order, which is checked while compiling. The public lookup functions return views of
 * string literals or small structs of such views, so nothing is allocated or freed by them. The
 * delimiter reader is the one function here that consumes input: it takes a token, picks its text
 * by character or by table, and adds an escape where Typst needs one.
 */
#include "math/latex/tables.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "base/unicode.hpp"
#include "math/latex/commands.hpp"

namespace marvek::math::latex {
namespace {

// Keys have no backslash and are case sensitive: Pi gives the capital letter and pi the small one.
// Byte order puts capitals before small letters and a prefix before its longer forms, so P comes
// before Phi. Several names may share one text, as to and rightarrow do. Texts that Typst would
// read as syntax are stored already escaped, so lbrack holds a backslash and a bracket, two bytes.
constexpr NamedText kSymbols[] = {
    {"Box", "□"},
    {"Delta", "Δ"},
    {"Diamond", "◇"},
    {"Downarrow", "⇓"},
    {"Finv", "Ⅎ"},
    {"Game", "⅁"},
    {"Gamma", "Γ"},
    {"Im", "ℑ"},
    {"Join", "⋈"},
    {"Lambda", "Λ"},
    {"Leftarrow", "⇐"},
    {"Leftrightarrow", "⇔"},
    {"Lleftarrow", "⇚"},
    {"Longleftarrow", "⟸"},
    {"Longleftrightarrow", "⟺"},
    {"Longrightarrow", "⟹"},
    {"Omega", "Ω"},
    {"P", "¶"},
    {"Phi", "Φ"},
    {"Pi", "Π"},
    {"Psi", "Ψ"},
    {"Re", "ℜ"},
    {"Rightarrow", "⇒"},
    {"Rrightarrow", "⇛"},
    {"S", "§"},
    {"Sigma", "Σ"},
    {"Theta", "Θ"},
    {"Uparrow", "⇑"},
    {"Updownarrow", "⇕"},
    {"Upsilon", "Υ"},
    {"Vdash", "⊩"},
    {"Vert", "‖"},
    {"Xi", "Ξ"},
    {"adots", "⋰"},
    {"aleph", "ℵ"},
    {"alpha", "α"},
    {"amalg", "⨿"},
    {"angle", "∠"},
    {"approx", "≈"},
    {"approxeq", "≊"},
    {"ast", "∗"},
    {"asymp", "≍"},
    {"backprime", "‵"},
    {"backslash", "\\\\"},
    {"barwedge", "⊼"},
    {"because", "∵"},
    {"beta", "β"},
    {"beth", "ℶ"},
    {"bigcap", "⋂"},
    {"bigcup", "⋃"},
    {"bigodot", "⨀"},
    {"bigoplus", "⨁"},
    {"bigotimes", "⨂"},
    {"bigsqcup", "⨆"},
    {"bigstar", "★"},
    {"bigtriangledown", "▽"},
    {"bigtriangleup", "△"},
    {"biguplus", "⨄"},
    {"bigvee", "⋁"},
    {"bigwedge", "⋀"},
    {"blacklozenge", "⧫"},
    {"blacksquare", "■"},
    {"blacktriangle", "▴"},
    {"bot", "⊥"},
    {"bowtie", "⋈"},
    {"boxdot", "⊡"},
    {"boxminus", "⊟"},
    {"boxplus", "⊞"},
    {"boxtimes", "⊠"},
    {"bullet", "∙"},
    {"cap", "∩"},
    {"cdot", "⋅"},
    {"cdotp", "·"},
    {"cdots", "⋯"},
    {"checkmark", "✓"},
    {"chi", "χ"},
    {"circ", "∘"},
    {"circlearrowleft", "↺"},
    {"circlearrowright", "↻"},
    {"circledR", "®"},
    {"circledast", "⊛"},
    {"circledcirc", "⊚"},
    {"clubsuit", "♣"},
    {"colon", ":"},
    {"coloneq", "≔"},
    {"coloneqq", "≔"},
    {"complement", "∁"},
    {"cong", "≅"},
    {"coprod", "∐"},
    {"copyright", "©"},
    {"cup", "∪"},
    {"curvearrowleft", "↶"},
    {"curvearrowright", "↷"},
    {"dag", "†"},
    {"dagger", "†"},
    {"daleth", "ℸ"},
    {"dashv", "⊣"},
    {"ddag", "‡"},
    {"ddagger", "‡"},
    {"ddots", "⋱"},
    {"degree", "°"},
    {"delta", "δ"},
    {"diagdown", "╲"},
    {"diagup", "╱"},
    {"diamond", "⋄"},
    {"diamondsuit", "♢"},
    {"digamma", "ϝ"},
    {"div", "÷"},
    {"divideontimes", "⋇"},
    {"doteq", "≐"},
    {"dotplus", "∔"},
    {"dots", "…"},
    {"dotsb", "⋯"},
    {"dotsc", "…"},
    {"dotsi", "⋯"},
    {"dotsm", "⋯"},
    {"dotso", "…"},
    {"downarrow", "↓"},
    {"downharpoonleft", "⇃"},
    {"downharpoonright", "⇂"},
    {"ell", "ℓ"},
    {"emptyset", "∅"},
    {"epsilon", "ϵ"},
    {"eqcolon", "≕"},
    {"eqqcolon", "≕"},
    {"equiv", "≡"},
    {"eta", "η"},
    {"eth", "ð"},
    {"euro", "€"},
    {"exists", "∃"},
    {"flat", "♭"},
    {"forall", "∀"},
    {"frown", "⌢"},
    {"gamma", "γ"},
    {"ge", "≥"},
    {"geq", "≥"},
    {"geqslant", "⩾"},
    {"gets", "←"},
    {"gg", "≫"},
    {"ggg", "⋙"},
    {"gimel", "ℷ"},
    {"gt", ">"},
    {"gtrless", "≷"},
    {"gtrsim", "≳"},
    {"hbar", "ℏ"},
    {"heartsuit", "♡"},
    {"hookleftarrow", "↩"},
    {"hookrightarrow", "↪"},
    {"hslash", "ℏ"},
    {"iddots", "⋰"},
    {"iff", "⟺"},
    {"iiiint", "⨌"},
    {"iiint", "∭"},
    {"iint", "∬"},
    {"imath", "ı"},
    {"impliedby", "⟸"},
    {"implies", "⟹"},
    {"in", "∈"},
    {"infty", "∞"},
    {"int", "∫"},
    {"intercal", "⊺"},
    {"intop", "∫"},
    {"iota", "ι"},
    {"isin", "∈"},
    {"jmath", "ȷ"},
    {"kappa", "κ"},
    {"lVert", "‖"},
    {"lambda", "λ"},
    {"land", "∧"},
    {"langle", "⟨"},
    {"lbrack", "\\["},
    {"lceil", "⌈"},
    {"ldotp", "."},
    {"ldots", "…"},
    {"le", "≤"},
    {"leadsto", "⇝"},
    {"leftarrow", "←"},
    {"leftharpoondown", "↽"},
    {"leftharpoonup", "↼"},
    {"leftleftarrows", "⇇"},
    {"leftrightarrow", "↔"},
    {"leftrightarrows", "⇆"},
    {"leftrightharpoons", "⇋"},
    {"leq", "≤"},
    {"leqslant", "⩽"},
    {"lessgtr", "≶"},
    {"lesssim", "≲"},
    {"lfloor", "⌊"},
    {"lgroup", "⟮"},
    {"lhd", "⊲"},
    {"ll", "≪"},
    {"llbracket", "⟦"},
    {"llcorner", "⌞"},
    {"lll", "⋘"},
    {"lnot", "¬"},
    {"longleftarrow", "⟵"},
    {"longleftrightarrow", "⟷"},
    {"longmapsto", "⟼"},
    {"longrightarrow", "⟶"},
    {"lor", "∨"},
    {"lozenge", "◊"},
    {"lrcorner", "⌟"},
    {"lt", "<"},
    {"ltimes", "⋉"},
    {"lvert", "\\|"},
    {"maltese", "✠"},
    {"mapsto", "↦"},
    {"mathellipsis", "…"},
    {"measuredangle", "∡"},
    {"mho", "℧"},
    {"mid", "∣"},
    {"models", "⊨"},
    {"mp", "∓"},
    {"mu", "μ"},
    {"nLeftarrow", "⇍"},
    {"nLeftrightarrow", "⇎"},
    {"nRightarrow", "⇏"},
    {"nabla", "∇"},
    {"natural", "♮"},
    {"ncong", "≇"},
    {"ne", "≠"},
    {"nearrow", "↗"},
    {"neg", "¬"},
    {"neq", "≠"},
    {"nexists", "∄"},
    {"ngeq", "≱"},
    {"ngtr", "≯"},
    {"ni", "∋"},
    {"nleftarrow", "↚"},
    {"nleftrightarrow", "↮"},
    {"nleq", "≰"},
    {"nless", "≮"},
    {"nmid", "∤"},
    {"notin", "∉"},
    {"nparallel", "∦"},
    {"nprec", "⊀"},
    {"nrightarrow", "↛"},
    {"nsim", "≁"},
    {"nsubseteq", "⊈"},
    {"nsucc", "⊁"},
    {"nsupseteq", "⊉"},
    {"nu", "ν"},
    {"nvDash", "⊭"},
    {"nvdash", "⊬"},
    {"nwarrow", "↖"},
    {"odot", "⊙"},
    {"oiiint", "∰"},
    {"oiint", "∯"},
    {"oint", "∮"},
    {"omega", "ω"},
    {"omicron", "ο"},
    {"ominus", "⊖"},
    {"oplus", "⊕"},
    {"oslash", "⊘"},
    {"otimes", "⊗"},
    {"owns", "∋"},
    {"parallel", "∥"},
    {"partial", "∂"},
    {"perp", "⟂"},
    {"phi", "ϕ"},
    {"pi", "π"},
    {"pm", "±"},
    {"pounds", "£"},
    {"prec", "≺"},
    {"preceq", "⪯"},
    {"prime", "′"},
    {"prod", "∏"},
    {"propto", "∝"},
    {"psi", "ψ"},
    {"rVert", "‖"},
    {"rangle", "⟩"},
    {"rbrack", "\\]"},
    {"rceil", "⌉"},
    {"rfloor", "⌋"},
    {"rgroup", "⟯"},
    {"rhd", "⊳"},
    {"rho", "ρ"},
    {"rightarrow", "→"},
    {"rightharpoondown", "⇁"},
    {"rightharpoonup", "⇀"},
    {"rightleftarrows", "⇄"},
    {"rightleftharpoons", "⇌"},
    {"rightrightarrows", "⇉"},
    {"rightsquigarrow", "⇝"},
    {"rrbracket", "⟧"},
    {"rtimes", "⋊"},
    {"rvert", "\\|"},
    {"searrow", "↘"},
    {"sect", "§"},
    {"setminus", "∖"},
    {"sharp", "♯"},
    {"sigma", "σ"},
    {"sim", "∼"},
    {"simeq", "≃"},
    {"smallint", "∫"},
    {"smallsetminus", "∖"},
    {"smile", "⌣"},
    {"spadesuit", "♠"},
    {"sphericalangle", "∢"},
    {"sqcap", "⊓"},
    {"sqcup", "⊔"},
    {"sqsubset", "⊏"},
    {"sqsubseteq", "⊑"},
    {"sqsupset", "⊐"},
    {"sqsupseteq", "⊒"},
    {"square", "□"},
    {"star", "⋆"},
    {"subset", "⊂"},
    {"subseteq", "⊆"},
    {"subsetneq", "⊊"},
    {"succ", "≻"},
    {"succeq", "⪰"},
    {"sum", "∑"},
    {"supset", "⊃"},
    {"supseteq", "⊇"},
    {"supsetneq", "⊋"},
    {"surd", "√"},
    {"swarrow", "↙"},
    {"tau", "τ"},
    {"therefore", "∴"},
    {"theta", "θ"},
    {"times", "×"},
    {"to", "→"},
    {"top", "⊤"},
    {"triangle", "△"},
    {"triangledown", "▽"},
    {"triangleleft", "◁"},
    {"triangleq", "≜"},
    {"triangleright", "▷"},
    {"twoheadleftarrow", "↞"},
    {"twoheadrightarrow", "↠"},
    {"ulcorner", "⌜"},
    {"unlhd", "⊴"},
    {"unrhd", "⊵"},
    {"uparrow", "↑"},
    {"updownarrow", "↕"},
    {"upharpoonleft", "↿"},
    {"upharpoonright", "↾"},
    {"uplus", "⊎"},
    {"upsilon", "υ"},
    {"urcorner", "⌝"},
    {"vDash", "⊨"},
    {"varDelta", "𝛥"},
    {"varGamma", "𝛤"},
    {"varLambda", "𝛬"},
    {"varOmega", "𝛺"},
    {"varPhi", "𝛷"},
    {"varPi", "𝛱"},
    {"varPsi", "𝛹"},
    {"varSigma", "𝛴"},
    {"varTheta", "𝛩"},
    {"varUpsilon", "𝛶"},
    {"varXi", "𝛯"},
    {"varepsilon", "ε"},
    {"varkappa", "ϰ"},
    {"varnothing", "∅"},
    {"varphi", "φ"},
    {"varpi", "ϖ"},
    {"varpropto", "∝"},
    {"varrho", "ϱ"},
    {"varsigma", "ς"},
    {"vartheta", "ϑ"},
    {"vartriangle", "△"},
    {"vdash", "⊢"},
    {"vdots", "⋮"},
    {"vee", "∨"},
    {"veebar", "⊻"},
    {"vert", "\\|"},
    {"wedge", "∧"},
    {"wp", "℘"},
    {"wr", "≀"},
    {"xi", "ξ"},
    {"yen", "¥"},
    {"zeta", "ζ"},
};

// After a backslash; the character delimiters are read apart.
constexpr NamedText kDelimiters[] = {
    {"Downarrow", "⇓"},    {"Uparrow", "⇑"},    {"Updownarrow", "⇕"}, {"Vert", "‖"},
    {"backslash", "\\\\"}, {"downarrow", "↓"},  {"lVert", "‖"},       {"langle", "⟨"},
    {"lbrace", "\\{"},     {"lbrack", "\\["},   {"lceil", "⌈"},       {"lfloor", "⌊"},
    {"lgroup", "⟮"},       {"llbracket", "⟦"},  {"llcorner", "⌞"},    {"lmoustache", "⎰"},
    {"lrcorner", "⌟"},     {"lvert", "|"},      {"rVert", "‖"},       {"rangle", "⟩"},
    {"rbrace", "\\}"},     {"rbrack", "\\]"},   {"rceil", "⌉"},       {"rfloor", "⌋"},
    {"rgroup", "⟯"},       {"rmoustache", "⎱"}, {"rrbracket", "⟧"},   {"rvert", "|"},
    {"ulcorner", "⌜"},     {"uparrow", "↑"},    {"updownarrow", "↕"}, {"urcorner", "⌝"},
    {"vert", "|"},         {"{", "\\{"},        {"|", "‖"},           {"}", "\\}"},
};

// The key is the command being negated, not the negated command: in leads to ∉. Synonyms need
// their own rows, because the search knows no aliases; ge and geq both give ≱. The tests require
// each text to be a single character of three UTF-8 bytes.
constexpr NamedText kNegations[] = {
    {"approx", "≉"},   {"cong", "≇"},   {"equiv", "≢"},    {"exists", "∄"}, {"ge", "≱"},
    {"geq", "≱"},      {"in", "∉"},     {"le", "≰"},       {"leq", "≰"},    {"mid", "∤"},
    {"models", "⊭"},   {"ni", "∌"},     {"parallel", "∦"}, {"prec", "⊀"},   {"sim", "≁"},
    {"simeq", "≄"},    {"subset", "⊄"}, {"subseteq", "⊈"}, {"succ", "⊁"},   {"supset", "⊅"},
    {"supseteq", "⊉"}, {"vdash", "⊬"},
};

// The two strings go before and after the styled markup, so their parentheses must balance as a
// pair: bf opens two calls and closes two, turning a into upright(bold(a)). The color entry has
// two empty strings, so it is recognized as a switch but adds no markup.
constexpr StyleSwitch kStyleSwitches[] = {
    {"bf", "upright(bold(", "))"},
    {"cal", "cal(", ")"},
    {"color", "", ""},
    {"displaystyle", "display(", ")"},
    {"it", "italic(", ")"},
    {"rm", "upright(", ")"},
    {"scriptscriptstyle", "sscript(", ")"},
    {"scriptstyle", "script(", ")"},
    {"sf", "sans(", ")"},
    {"textstyle", "inline(", ")"},
    {"tt", "mono(", ")"},
};

// The @ marks where the argument's markup goes: mathbf with x gives upright(bold(x)), whereas bm
// with x gives bold(x). An entry that is only @, like mathnormal, keeps the argument as it is. A
// new template needs exactly one @.
constexpr NamedText kMathFonts[] = {
    {"Bbb", "bb(@)"},
    {"bm", "bold(@)"},
    {"boldsymbol", "bold(@)"},
    {"mathbb", "bb(@)"},
    {"mathbf", "upright(bold(@))"},
    {"mathbfit", "bold(@)"},
    {"mathcal", "cal(@)"},
    {"mathds", "bb(@)"},
    {"mathfrak", "frak(@)"},
    {"mathit", "italic(@)"},
    {"mathnormal", "@"},
    {"mathrm", "upright(@)"},
    {"mathscr", "scr(@)"},
    {"mathsf", "sans(@)"},
    {"mathtt", "mono(@)"},
    {"mathup", "upright(@)"},
    {"pmb", "bold(@)"},
};

// These templates differ from the math ones even for similar names: textbf is a plain bold(@),
// with no upright around it as in mathbf. Names whose template is a bare @ are still listed, since
// a missing name would come back as not found.
constexpr NamedText kTextFonts[] = {
    {"emph", "italic(@)"}, {"hbox", "@"},           {"mbox", "@"},           {"text", "@"},
    {"textbf", "bold(@)"}, {"textit", "italic(@)"}, {"textmd", "@"},         {"textnormal", "@"},
    {"textrm", "@"},       {"textsf", "sans(@)"},   {"textsl", "italic(@)"}, {"texttt", "mono(@)"},
    {"textup", "@"},
};

// Compares neighbours only, which is enough because the order is transitive. It uses the
// comparison of std::string_view, which orders char data as unsigned bytes just as name_less does,
// so the check and the search agree on the order.
template <class T, std::size_t N>
constexpr bool sorted_unique(const T (&table)[N]) {
  for (std::size_t i = 1; i < N; ++i) {
    // Strictly less is required, so equal neighbours fail as well as swapped ones. The pair ge,
    // geq passes because a prefix sorts first; geq, ge or ge, ge would return false.
    if (!(table[i - 1].name < table[i].name)) return false;
  }
  return true;
}

// A misplaced or repeated entry stops the build here; without the check the binary search could
// silently miss names that are in the table. A new table searched by find needs its own assertion.
static_assert(sorted_unique(kSymbols));
static_assert(sorted_unique(kDelimiters));
static_assert(sorted_unique(kNegations));
static_assert(sorted_unique(kStyleSwitches));
static_assert(sorted_unique(kMathFonts));
static_assert(sorted_unique(kTextFonts));

// Returns a pointer into the static table, or null when the name has no exact match. The caller
// must not free it, and it stays valid for the whole run. Taking the array by reference keeps its
// length N, so no separate size can get out of step with the table.
template <class T, std::size_t N>
const T* find(const T (&table)[N], std::string_view name) noexcept {
  // lower_bound gives the first entry that is not less than the name, which need not be a match.
  // Searching the symbols for alph stops at alpha, and a name after zeta gives the end of the
  // table. The comparator takes the entry first and the name second, as lower_bound calls it.
  const T* it =
      std::lower_bound(std::begin(table), std::end(table), name,
                       [](const T& e, std::string_view n) { return name_less(e.name, n); });
  // The end test has to come first, because the end iterator must not be dereferenced. The
  // equality test then turns a near miss such as alpha for alph into null.
  return it != std::end(table) && name_equal(it->name, name) ? it : nullptr;
}

// Separates an unknown name, which gives nullopt, from a known one. The returned view refers to a
// string literal, so it may be kept after the name passed in is gone.
template <std::size_t N>
std::optional<std::string_view> find_text(const NamedText (&table)[N],
                                          std::string_view name) noexcept {
  const NamedText* e = find(table, name);
  if (e == nullptr) return std::nullopt;
  return e->text;
}

}  // namespace

// Holds only plain symbols. A name such as lbrace or lmoustache is absent here though kDelimiters
// has it, so a nullopt does not mean that the name is unknown everywhere.
std::optional<std::string_view> command_symbol(std::string_view name) noexcept {
  return find_text(kSymbols, name);
}
// Gives nullopt for a command without a ready negated character, alpha for example, and leaves it
// to the caller to handle that case.
std::optional<std::string_view> negation(std::string_view name) noexcept {
  return find_text(kNegations, name);
}
// Copies the entry, which is cheap because it consists of three views. Callers have to test the
// optional and not the strings: color is found, yet its opening and closing are empty.
std::optional<StyleSwitch> style_switch(std::string_view name) noexcept {
  const StyleSwitch* e = find(kStyleSwitches, name);
  if (e == nullptr) return std::nullopt;
  return *e;
}
// The result is a template and still contains its @, so the caller has to put the argument in
// before the text is usable markup.
std::optional<std::string_view> math_font(std::string_view name) noexcept {
  return find_text(kMathFonts, name);
}
// Kept apart from math_font because the tables share no names: textbf is found only here and
// mathbf only there.
std::optional<std::string_view> text_font(std::string_view name) noexcept {
  return find_text(kTextFonts, name);
}

// The spans view the static arrays in their sorted order without copying, so they can be walked at
// any time but not changed.
std::span<const NamedText> symbol_table() noexcept { return kSymbols; }
std::span<const NamedText> delimiter_table() noexcept { return kDelimiters; }
std::span<const NamedText> negation_table() noexcept { return kNegations; }
std::span<const StyleSwitch> style_switch_table() noexcept { return kStyleSwitches; }
std::span<const NamedText> math_font_table() noexcept { return kMathFonts; }
std::span<const NamedText> text_font_table() noexcept { return kTextFonts; }

// Has three outcomes that callers must tell apart: an error, an empty optional for the dot that
// means no delimiter on this side, and an optional with the text. The token is taken before it is
// examined, so it is not put back here when it turns out to be no delimiter.
Converted<std::optional<std::string>> read_delimiter(Converter& c) {
  const Token t = MARVEK_TRY(take_token(c));
  std::string_view text;
  if (t.kind == TokenKind::Char) {
    switch (t.ch) {
      case '(':
        // Brackets are escaped because bare ones can group or pair up in Typst math, and here each
        // side must stand for itself.
        text = "\\(";
        break;
      case ')':
        text = "\\)";
        break;
      case '[':
        text = "\\[";
        break;
      case ']':
        text = "\\]";
        break;
      case '/':
        // A bare slash would build a fraction in Typst math.
        text = "\\/";
        break;
      case '<':
        // LaTeX accepts < and > as short forms of the angle brackets. The text is left bare here,
        // and the step at the end adds the backslash.
        text = "⟨";
        break;
      case '>':
        text = "⟩";
        break;
      case '|':
        // The bar stays unescaped, like vert in kDelimiters, whereas the symbol table has vert
        // with a backslash. The command \| is a different token and gives the double bar.
        text = "|";
        break;
      case '.':
        // Returns at once, so the decoding below never sees an empty text.
        return std::optional<std::string>();
      default:
        return fail(ConversionError::conversion("a delimiter is missing"));
    }
  } else if (t.kind == TokenKind::Command) {
    // Only kDelimiters is searched, so \alpha is refused although it is a valid symbol. Command
    // names can be a single punctuation mark: \{ is looked up as {.
    const NamedText* e = find(kDelimiters, t.name);
    if (e == nullptr) {
      return fail(ConversionError::conversion("\\" + std::string(t.name) + " is not a delimiter"));
    }
    text = e->text;
  } else {
    return fail(ConversionError::conversion("a delimiter is missing"));
  }
  // Adds a backslash only when the text is one single character that needs it. For ⟨ the decoded
  // size is 3 and so is the text, and the result is the escaped bracket. For an already escaped
  // parenthesis the first character is the backslash, size 1 of 2, so the text passes through and
  // is not escaped twice.
  const unicode::Decoded d = unicode::decode(text, 0);
  if (d.size == text.size() && needs_escape(d.scalar)) return "\\" + std::string(text);
  return std::string(text);
}

}  // namespace marvek::math::latex
