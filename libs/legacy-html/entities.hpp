#pragma once

// The HTML named character references, for decoding markup into the text it shows.

#include <span>
#include <string_view>

namespace marvek::legacy_html::entities {

struct NamedReference {
  std::string_view name;   // without the '&'; the legacy names appear also without the ';'
  std::string_view value;  // UTF-8
};

// Sorted by name, byte-wise.
std::span<const NamedReference> named_references();

}  // namespace marvek::legacy_html::entities
