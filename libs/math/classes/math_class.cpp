#include "math/classes/math_class.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace marvek::math {
namespace {

#include "math/classes/fence_characters.inc"

// The corners are math symbols (Sm) to UnicodeData.txt but opening and closing delimiters to
// the math class data the typesetting engine uses: probing every non-letter character in the
// engine showed these four as the only such gap (the moustaches are escaped anyway).
constexpr char32_t kOpeningCorners[] = {0x231C, 0x231E};
constexpr char32_t kClosingCorners[] = {0x231D, 0x231F};

// Every opening and closing character lies in the Basic Multilingual Plane, so one bit per
// character of it answers both questions in one load.
using Bits = std::array<std::uint64_t, 0x10000 / 64>;

template <std::size_t N, std::size_t M>
constexpr Bits bits_of(const char32_t (&table)[N], const char32_t (&extra)[M]) {
  Bits bits{};
  for (const char32_t c : table) bits[c / 64] |= std::uint64_t{1} << (c % 64);
  for (const char32_t c : extra) bits[c / 64] |= std::uint64_t{1} << (c % 64);
  return bits;
}

static_assert(std::is_sorted(std::begin(kOpeningCharacters), std::end(kOpeningCharacters)));
static_assert(std::is_sorted(std::begin(kClosingCharacters), std::end(kClosingCharacters)));
static_assert(*std::max_element(std::begin(kOpeningCharacters), std::end(kOpeningCharacters)) <
              0x10000);
static_assert(*std::max_element(std::begin(kClosingCharacters), std::end(kClosingCharacters)) <
              0x10000);

constexpr Bits kOpening = bits_of(kOpeningCharacters, kOpeningCorners);
constexpr Bits kClosing = bits_of(kClosingCharacters, kClosingCorners);

bool test(const Bits& bits, char32_t c) noexcept {
  return c < 0x10000 && ((bits[c / 64] >> (c % 64)) & 1) != 0;
}

}  // namespace

bool is_opening_class(char32_t c) noexcept { return test(kOpening, c); }

bool is_closing_class(char32_t c) noexcept { return test(kClosing, c); }

}  // namespace marvek::math
