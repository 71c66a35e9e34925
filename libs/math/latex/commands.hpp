#pragma once

// The command translation of the LaTeX converter: every control sequence that is not structural
// becomes one Typst atom, and the argument and text helpers the reader shares.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "math/latex/converter.hpp"

namespace marvek::math::latex {

// Converts one control sequence whose backslash token was already taken.
Converted<void> convert(Converter& c, std::string_view name);
// Converts exactly one argument straight into the output.
Converted<void> convert_argument(Converter& c);
// The unconverted source of the next argument (a braced group without its braces, or one
// token), consumed.
Converted<std::string_view> raw_argument(Converter& c);
// Converts a text-mode argument: text pieces become strings, `$..$` pieces math.
Converted<std::string> text_with_math(Converter& c, std::string_view raw);
// The plain text of a text-mode piece.
std::string unescape_text(std::string_view text);
// A Typst string literal of the text.
std::string quote_string(std::string_view text);
// The negation after "\not".
Converted<void> convert_not(Converter& c);
// Whether the character would fuse with what is written after it.
bool char_needs_quotes(char32_t c);
// The length of the text without its trailing white space, keeping one white-space character
// that an odd number of backslashes escapes.
std::size_t trim_output_end(std::string_view text) noexcept;

// Where a command name is defined: the symbol, math-font, text-font or style-switch table (the
// index of its entry there) or the command rules. `None` for an unknown name.
struct CommandEntry {
  enum class Kind : std::uint8_t { None, Symbol, MathFont, TextFont, Style, Rule };
  Kind kind = Kind::None;
  std::uint16_t index = 0;
};
CommandEntry find_command(std::string_view name) noexcept;

// The names that the command rules handle (the symbol table and the font tables aside), sorted.
std::size_t command_rule_count() noexcept;
std::string_view command_rule_name(std::size_t index) noexcept;

}  // namespace marvek::math::latex
