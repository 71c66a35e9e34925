#include "math/classes/math_class.hpp"

#include <algorithm>
#include <iterator>

namespace marvek::math {
namespace {

#include "math/classes/fence_characters.inc"

static_assert(std::is_sorted(std::begin(kOpeningCharacters), std::end(kOpeningCharacters)));
static_assert(std::is_sorted(std::begin(kClosingCharacters), std::end(kClosingCharacters)));

}  // namespace

bool is_opening_class(char32_t c) noexcept {
  return std::binary_search(std::begin(kOpeningCharacters), std::end(kOpeningCharacters), c);
}

bool is_closing_class(char32_t c) noexcept {
  return std::binary_search(std::begin(kClosingCharacters), std::end(kClosingCharacters), c);
}

}  // namespace marvek::math
