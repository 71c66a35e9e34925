/*
 * Looks up named HTML references in a sorted table and maps numeric ones to a scalar, with
 * replacements for codes that cannot stand as they are.
 */
#include "legacy-html/entities.hpp"

#include <algorithm>
#include <array>

namespace marvek::legacy_html::entities {

namespace {

constexpr NamedReference kNames[] = {
#include "legacy-html/entity_table.inc"
};

constexpr std::array<char16_t, 32> kWindows1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

std::span<const NamedReference> named_references() { return kNames; }

const NamedReference* find_named(std::string_view name) {
  // Binary search, so the included table must stay in byte-wise order or names go missing.
  const auto* it = std::ranges::lower_bound(kNames, name, {}, &NamedReference::name);
  return it != std::end(kNames) && it->name == name ? it : nullptr;
}

char32_t numeric_reference(std::uint32_t code) {
  // Code 0x80 takes index 0 and gives U+20AC; 0x81 maps to itself.
  if (code >= 0x80 && code <= 0x9F) return kWindows1252[code - 0x80];
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0xFFFD;
  return static_cast<char32_t>(code);
}

}  // namespace marvek::legacy_html::entities
