#pragma once

// The fixed vocabularies of the converter: symbols, delimiters, negations, style switches and
// the templates of the font commands. Every table is sorted by name (bytes) and searched
// exactly; nothing changes at run time.

#include <optional>
#include <span>
#include <string_view>

#include "math/latex/converter.hpp"

namespace marvek::math::latex {

// Byte order of names, as std::string_view orders them, written out so that lookups of short
// names compile to a few inline compares instead of library calls.
constexpr bool name_less(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

constexpr bool name_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

struct NamedText {
  std::string_view name;
  std::string_view text;
};

struct StyleSwitch {
  std::string_view name;
  std::string_view opening;
  std::string_view closing;
};

std::optional<std::string_view> command_symbol(std::string_view name) noexcept;
std::optional<std::string_view> negation(std::string_view name) noexcept;
std::optional<StyleSwitch> style_switch(std::string_view name) noexcept;
// Templates with one "@" for the argument's markup.
std::optional<std::string_view> math_font(std::string_view name) noexcept;
std::optional<std::string_view> text_font(std::string_view name) noexcept;

// Reads one delimiter token: its Typst text, nothing for ".", or an error.
Converted<std::optional<std::string>> read_delimiter(Converter& c);

std::span<const NamedText> symbol_table() noexcept;
std::span<const NamedText> delimiter_table() noexcept;
std::span<const NamedText> negation_table() noexcept;
std::span<const StyleSwitch> style_switch_table() noexcept;
std::span<const NamedText> math_font_table() noexcept;
std::span<const NamedText> text_font_table() noexcept;

}  // namespace marvek::math::latex
