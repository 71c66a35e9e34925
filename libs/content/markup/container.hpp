#pragma once

// The constructs that structure events open: what the document builder styles text by.

#include <cstdint>
#include <string>

namespace marvek::content::markup {

struct Container {
  enum class Kind : std::uint8_t {
    Emphasis,  // italic
    Strong,    // bold
    Strikethrough,
    Code,     // inline code
    Link,     // `target` holds the accepted link target
    Heading,  // `level` 1, 2 or 3
    Item,     // `marker` and `depth` 1..4
    Quote,
  };
  Kind kind = Kind::Emphasis;
  std::string target;
  std::uint8_t level = 0;
  std::string marker;
  std::uint8_t depth = 0;
  friend bool operator==(const Container&, const Container&) = default;
};

}  // namespace marvek::content::markup
