#include "math/classes/math_class.hpp"

#include <algorithm>
#include <iterator>

namespace marvek::math {
namespace {

#include "math/classes/fence_characters.inc"

static_assert(std::is_sorted(std::begin(kOpeningCharacters), std::end(kOpeningCharacters)));
static_assert(std::is_sorted(std::begin(kClosingCharacters), std::end(kClosingCharacters)));

// The corners are math symbols (Sm) to UnicodeData.txt but opening and closing delimiters to
// the math class data the typesetting engine uses: probing every non-letter character in the
// engine showed these four as the only such gap (the moustaches are escaped anyway).
constexpr char32_t kOpeningCorners[] = {0x231C, 0x231E};
constexpr char32_t kClosingCorners[] = {0x231D, 0x231F};

}  // namespace

bool is_opening_class(char32_t c) noexcept {
  return std::binary_search(std::begin(kOpeningCharacters), std::end(kOpeningCharacters), c) ||
         std::binary_search(std::begin(kOpeningCorners), std::end(kOpeningCorners), c);
}

bool is_closing_class(char32_t c) noexcept {
  return std::binary_search(std::begin(kClosingCharacters), std::end(kClosingCharacters), c) ||
         std::binary_search(std::begin(kClosingCorners), std::end(kClosingCorners), c);
}

}  // namespace marvek::math
