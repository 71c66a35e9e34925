#pragma once

// The Opening and Closing math classes. Debian packages no MathClass.txt, so the table is built
// from the general categories Ps and Pe of UnicodeData.txt when the library is compiled.

namespace marvek::math {

bool is_opening_class(char32_t c) noexcept;
bool is_closing_class(char32_t c) noexcept;

}  // namespace marvek::math
