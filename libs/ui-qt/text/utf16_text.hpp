#pragma once

// UTF-8 text as Qt needs it: a QString and, for each of its UTF-16 units, the byte offset in the
// UTF-8 text where that unit's code point starts. Invalid bytes become U+FFFD, one unit each, so
// the two sides always line up.

#include <QString>
#include <cstdint>
#include <string_view>
#include <vector>

namespace marvek::ui_qt {

class Utf16Text {
 public:
  Utf16Text() = default;
  explicit Utf16Text(std::string_view utf8) { assign(utf8); }
  void assign(std::string_view utf8);

  const QString& string() const { return string_; }
  // The byte offset of a UTF-16 position (0..size); a position inside a surrogate pair gives the
  // start of its code point.
  std::uint32_t byte_of(int utf16) const;
  // The UTF-16 position of a byte offset; one inside a code point gives its start.
  int utf16_of(std::uint32_t byte) const;

 private:
  QString string_;
  std::vector<std::uint32_t> bytes_;  // size + 1 entries, the last one the text's length
};

}  // namespace marvek::ui_qt
