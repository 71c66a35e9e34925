/*
 * Turns the text of a colour attribute or style value into three bytes, or into nothing.
 * parse_color trims and lowers its input first, because hex_value and the kNamed lookup know lower
 * case only. The form is then chosen by how the text starts and ends: one with a leading '#' or
 * wrapped in "rgb(" and ")" succeeds or fails in its own branch and is never looked up as a name.
 */
#include "content/markup/color.hpp"

#include <string>

#include "base/unicode.hpp"

namespace marvek::content::markup {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An optional "+", then decimal digits only, at most 255.
std::optional<std::uint8_t> decimal_byte(std::string_view piece) {
  piece = unicode::trim_white_space(piece);
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so value is at most 255 before the next step and cannot overflow
    // however long the piece is. Leading zeros pass: "007" gives 7.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

struct Named {
  std::string_view name;
  Color color;
};

constexpr Named kNamed[] = {
    {"red", {255, 0, 0}},      {"gray", {128, 128, 128}},  {"grey", {128, 128, 128}},
    {"lime", {0, 255, 0}},     {"aqua", {0, 255, 255}},    {"cyan", {0, 255, 255}},
    {"teal", {0, 128, 128}},   {"blue", {0, 0, 255}},      {"navy", {0, 0, 128}},
    {"pink", {255, 192, 203}}, {"black", {0, 0, 0}},       {"white", {255, 255, 255}},
    {"olive", {128, 128, 0}},  {"green", {0, 128, 0}},     {"silver", {192, 192, 192}},
    {"maroon", {128, 0, 0}},   {"orange", {255, 165, 0}},  {"yellow", {255, 255, 0}},
    {"purple", {128, 0, 128}}, {"fuchsia", {255, 0, 255}}, {"magenta", {255, 0, 255}},
};

}  // namespace

std::optional<Color> parse_color(std::string_view text) {
  std::string lower(unicode::trim_white_space(text));
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  }
  const std::string_view t = lower;
  if (t.starts_with('#')) {
    const std::string_view digits = t.substr(1);
    // A lone "#" passes this loop with no digits and is refused by the size checks below.
    for (char c : digits) {
      if (hex_value(c) < 0) return std::nullopt;
    }
    if (digits.size() == 6) {
      Color color{};
      for (std::size_t i = 0; i < 3; ++i) {
        color[i] =
            static_cast<std::uint8_t>(hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]));
      }
      return color;
    }
    if (digits.size() == 3) {
      Color color{};
      for (std::size_t i = 0; i < 3; ++i) {
        // One digit stands for two equal ones: d * 17 is d * 16 + d, so "f" gives 255 and "a"
        // gives 170.
        color[i] = static_cast<std::uint8_t>(hex_value(digits[i]) * 17);
      }
      return color;
    }
    return std::nullopt;
  }
  if (t.size() >= 5 && t.starts_with("rgb(") && t.ends_with(')')) {
    std::string_view inner = t.substr(4, t.size() - 5);
    Color color{};
    std::size_t count = 0;
    for (;;) {
      const std::size_t comma = inner.find(',');
      const auto value = decimal_byte(inner.substr(0, comma));
      // The count is tested before the write, so a fourth value, as in "rgb(1,2,3,4)", is refused
      // instead of landing past the end of the array.
      if (!value || count == 3) return std::nullopt;
      color[count++] = *value;
      if (comma == std::string_view::npos) break;
      inner.remove_prefix(comma + 1);
    }
    if (count != 3) return std::nullopt;
    return color;
  }
  for (const Named& n : kNamed) {
    if (n.name == t) return n.color;
  }
  return std::nullopt;
}

}  // namespace marvek::content::markup
