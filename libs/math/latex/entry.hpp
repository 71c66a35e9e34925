#pragma once

// The one entry of the LaTeX-to-Typst converter, and the check that lets no markup outside the
// converter's own vocabulary reach the typesetting engine.

#include <span>
#include <string>
#include <string_view>

#include "math/latex/converter.hpp"
#include "math/typst/math_syntax.hpp"

namespace marvek::math::latex {

inline constexpr std::size_t kMaxInput = 4096;

// Converts one LaTeX formula into Typst math markup, or fails with the converter's text.
Converted<std::string> to_typst(std::string_view latex);

// Checks a node of parsed markup (and, depth first, everything under it) against the syntax
// kinds and names the converter may produce. `parent` is null for the root.
Converted<void> check_output(const typst::SyntaxNode& node, const typst::SyntaxNode* parent);

// The names converted markup may call or use.
std::span<const std::string_view> allowed_names() noexcept;

}  // namespace marvek::math::latex
