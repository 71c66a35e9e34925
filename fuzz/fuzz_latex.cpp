// Converts arbitrary text as a LaTeX formula. A conversion either fails with a text or gives
// markup that passes the output check, and whose re-parse holds no Error node.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "math/latex/entry.hpp"

namespace {

bool has_error(const marvek::math::typst::SyntaxNode& node) {
  if (node.kind == marvek::math::typst::SyntaxKind::Error) return true;
  for (const auto& child : node.children) {
    if (has_error(child)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek::math;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto result = latex::to_typst(text);
  if (!result) {
    if (result.error().message().empty()) std::abort();
    return 0;
  }
  const typst::SyntaxNode root = typst::parse_math(*result);
  if (has_error(root) || !latex::check_output(root, nullptr)) std::abort();
  return 0;
}
