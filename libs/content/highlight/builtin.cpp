/*
 * Exposes the two embedded byte arrays as views that own nothing.
 */
#include "content/highlight/builtin.hpp"

#include <cstddef>

namespace marvek::content::highlight {

namespace detail {
// `extern` is needed, since a const at namespace scope would otherwise have internal linkage.
extern const unsigned char kSyntaxDump[];
extern const std::size_t kSyntaxDumpSize;
extern const unsigned char kThemeDump[];
extern const std::size_t kThemeDumpSize;
}  // namespace detail

ByteView builtin_syntax_dump() { return {detail::kSyntaxDump, detail::kSyntaxDumpSize}; }
ByteView builtin_theme_collection() { return {detail::kThemeDump, detail::kThemeDumpSize}; }

}  // namespace marvek::content::highlight
