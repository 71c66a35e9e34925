#pragma once

// Matrix, cases and alignment environments, after the command "begin" was taken.

#include "math/latex/converter.hpp"

namespace marvek::math::latex {

Converted<void> convert_environment(Converter& c);

}  // namespace marvek::math::latex
