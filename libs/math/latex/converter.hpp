#pragma once

// The reader of the LaTeX-to-Typst math converter: tokens, atoms, sequences and their stops,
// scripts, numbers, style switches, left-right pairs and the limits of one conversion. The
// converter writes Typst math text straight into one buffer; every atom is followed by one space,
// and nested constructs convert into a fresh buffer that is trimmed and then wrapped.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace marvek::math::latex {

// One conversion failure. The text is fixed English and reaches the user unchanged; `Internal`
// marks markup that the output check refused (the converter left its own vocabulary).
class ConversionError {
 public:
  enum class Kind { Conversion, Internal };

  static ConversionError conversion(std::string text) {
    return ConversionError(Kind::Conversion, std::move(text));
  }
  static ConversionError internal(std::string text) {
    return ConversionError(Kind::Internal, std::move(text));
  }

  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return text_; }
  std::string debug() const;

  friend bool operator==(const ConversionError&, const ConversionError&) = default;

 private:
  ConversionError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

template <class T>
using Converted = Result<T, ConversionError>;

inline constexpr int kMaxDepth = 32;
inline constexpr int kMaxCells = 400;
inline constexpr std::size_t kMaxOutput = 65536;

enum class TokenKind {
  Command,
  OpenBrace,
  CloseBrace,
  Superscript,
  Subscript,
  Ampersand,
  Prime,
  Tilde,
  Char,
  End,
};

struct Converter {
  std::string out;
  std::string_view input;
  std::size_t pos = 0;
  int depth = 0;
  int cells = 0;
};

struct Token {
  TokenKind kind = TokenKind::End;
  std::string_view name;   // Command: the name after the backslash
  char32_t ch = 0;         // Char: the character
  std::size_t length = 0;  // source bytes

  bool is_command(std::string_view n) const noexcept {
    return kind == TokenKind::Command && name == n;
  }
  bool is_char(char32_t c) const noexcept { return kind == TokenKind::Char && ch == c; }
  bool is_script() const noexcept {
    return kind == TokenKind::Superscript || kind == TokenKind::Subscript ||
           kind == TokenKind::Prime;
  }
  // The source length is not compared.
  friend bool operator==(const Token& a, const Token& b) noexcept {
    if (a.kind != b.kind) return false;
    if (a.kind == TokenKind::Command) return a.name == b.name;
    if (a.kind == TokenKind::Char) return a.ch == b.ch;
    return true;
  }
};

enum class StopKind { End, GroupClosed, OptionalClosed, Right, EndEnvironment, Align, RowEnd };

struct Stop {
  StopKind kind = StopKind::End;
  std::string_view end_name;  // EndEnvironment: the raw text between the braces after "end"
};

enum class Context { TopLevel, Group, OptionalArgument, LeftRight, EnvironmentBody };

Converted<void> fail_with(std::string text);

Converted<Token> peek_token(Converter& c);
Converted<Token> take_token(Converter& c);
Converted<void> emit(Converter& c, std::string_view text);
Converted<void> convert_atom(Converter& c);
// convert_atom for a token already taken.
Converted<void> convert_taken(Converter& c, const Token& token);
Converted<Stop> convert_sequence(Converter& c, Context context, bool cells_allowed);
Converted<void> convert_scripts(Converter& c, std::size_t atom_start);
Converted<void> convert_left_right(Converter& c);
Converted<std::optional<std::string>> optional_argument(Converter& c);
Converted<void> skip_optional_argument(Converter& c);
Converted<std::string> argument_text(Converter& c);
Converted<std::string> argument_or_empty(Converter& c);
void trim_output(Converter& c);
Converted<void> check_output_length(std::size_t length);

// Raises the nesting depth for one nested construct ("nested too deeply" past the limit).
Converted<void> enter(Converter& c);
inline void leave(Converter& c) noexcept { --c.depth; }

// Whether `emit` writes the character with a backslash before it: the opening and closing
// characters, the roots and a few more, but never ASCII.
bool needs_escape(char32_t c) noexcept;

}  // namespace marvek::math::latex
