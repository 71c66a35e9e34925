#pragma once

// The HTML named character references, and what a numeric reference stands for, as HTML parsers
// decode them: the HTML tokenizer and the plain text of voice-server markup share them.

#include <cstdint>
#include <span>
#include <string_view>

namespace marvek::legacy_html::entities {

struct NamedReference {
  std::string_view name;   // without the '&'; the legacy names appear also without the ';'
  std::string_view value;  // UTF-8
};

// Sorted by name, byte-wise.
std::span<const NamedReference> named_references();
// The reference of exactly this name, or null.
const NamedReference* find_named(std::string_view name);
// The longest name a reference has.
inline constexpr std::size_t kLongestName = 32;

// The scalar a numeric reference to `code` stands for: the C1 range as Windows-1252 (what old
// senders of such references meant), and what no scalar can be as U+FFFD.
char32_t numeric_reference(std::uint32_t code);

}  // namespace marvek::legacy_html::entities
