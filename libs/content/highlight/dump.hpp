#pragma once

// The highlighter's data: the syntax set (names, extensions, scopes and grammars as flat contexts
// of PCRE2 patterns) and the colour themes, with the readers of their built-in dumps. The dumps
// are written at build time by make_dumps.py from the installed language definitions; the readers
// trust nothing in them: every count, index, string and scope is checked before it is used.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace marvek::content::highlight {

inline constexpr std::uint32_t kNone = 0xFFFF'FFFF;

// Bounds of the readers.
inline constexpr std::size_t kMaxSyntaxDump = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxThemeDump = 256 * 1024;   // compressed
inline constexpr std::size_t kMaxThemeText = 1024 * 1024;  // decompressed
inline constexpr std::size_t kMaxDumpString = 512 * 1024;
inline constexpr std::size_t kMaxStyleChain = 32;
inline constexpr std::size_t kMaxSyntaxes = 1024;

// A style class and the classes it maps to, most specific first ("c:keyword", "def:keyword").
struct StyleClass {
  std::vector<std::string> chain;
  friend bool operator==(const StyleClass&, const StyleClass&) = default;
};

struct SubPattern {
  bool at_end = false;  // of the end match, else of the match or start match
  std::string group;    // a number or a group name
  std::uint32_t style = kNone;
  friend bool operator==(const SubPattern&, const SubPattern&) = default;
};

struct Context {
  enum Flag : std::uint32_t {
    kEndAtLineEnd = 1,
    kNoExtendParent = 2,  // the parent's end ends this context too
    kEndParent = 4,       // its match or its end also ends the enclosing context
    kStyleInside = 8,     // start and end matches keep the enclosing style
    kOnceOnly = 16,       // found at most once in each instance of the enclosing context
  };
  bool container = false;  // start/end, else one match
  std::uint32_t flags = 0;
  std::uint32_t style = kNone;
  std::uint32_t pattern = kNone;  // the match, or the start of a container (none: the root)
  std::uint32_t end = kNone;
  std::vector<SubPattern> subs;
  std::vector<std::uint32_t> children;
  friend bool operator==(const Context&, const Context&) = default;
};

struct Syntax {
  std::string name;
  std::vector<std::string> extensions;
  std::string scope;
  std::uint32_t root = kNone;  // a container context; none: no grammar (plain text)
  friend bool operator==(const Syntax&, const Syntax&) = default;
};

struct SyntaxSet {
  std::vector<StyleClass> styles;
  std::vector<std::string> patterns;
  std::vector<Context> contexts;
  std::vector<Syntax> syntaxes;
  friend bool operator==(const SyntaxSet&, const SyntaxSet&) = default;
};

enum FontStyle : std::uint8_t { kBold = 1, kUnderline = 2, kItalic = 4 };

struct ThemeStyle {
  std::array<std::uint8_t, 4> foreground{};
  std::uint8_t font = 0;
  friend bool operator==(const ThemeStyle&, const ThemeStyle&) = default;
};

struct ThemeClass {
  std::string name;
  ThemeStyle style;
  friend bool operator==(const ThemeClass&, const ThemeClass&) = default;
};

struct Theme {
  std::string name;
  std::array<std::uint8_t, 4> foreground{};
  std::vector<ThemeClass> classes;
  friend bool operator==(const Theme&, const Theme&) = default;
};

class DumpError {
 public:
  enum class Kind : std::uint8_t { Truncated, TooLarge, Invalid, Compression, MissingTheme };

  static DumpError truncated() { return DumpError(Kind::Truncated, {}); }
  static DumpError too_large() { return DumpError(Kind::TooLarge, {}); }
  static DumpError invalid(std::string what) { return DumpError(Kind::Invalid, std::move(what)); }
  static DumpError compression() { return DumpError(Kind::Compression, {}); }
  static DumpError missing_theme() { return DumpError(Kind::MissingTheme, {}); }

  Kind kind() const noexcept { return kind_; }
  const std::string& what() const noexcept { return what_; }  // Invalid
  std::string message() const;
  std::string debug() const;

 private:
  DumpError(Kind kind, std::string what) : kind_(kind), what_(std::move(what)) {}
  Kind kind_;
  std::string what_;
};

// Reads a syntax dump; every index points inside the set, every root is a container and one
// syntax is called "Plain Text".
Result<SyntaxSet, DumpError> read_syntax_dump(ByteView dump);
Bytes write_syntax_dump(const SyntaxSet& set);

// Decompresses a theme collection and keeps only the theme called `name` (MissingTheme without).
Result<Theme, DumpError> read_theme(ByteView compressed, std::string_view name);
Bytes write_theme_collection(const std::vector<Theme>& themes);

// A scope: dot-separated atoms of letters, digits and "+-_".
bool valid_scope(std::string_view scope);

}  // namespace marvek::content::highlight
