// Validates arbitrary text as a preview URL and joins it onto a fixed base: an accepted URL must
// validate again to itself, and a joined one must be a validated URL too.
#include <cstdlib>

#include "link-preview/policy/policy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek::link_preview::policy;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = validate_url(text)) {
    const std::string once = url->serialize();
    auto again = validate_url(once);
    if (!again || again->serialize() != once) std::abort();
    (void)host_header(*url);
  }
  static const auto base = validate_url("https://example.com/a/b?q#f");
  if (auto joined = resolve_reference(*base, text)) {
    auto again = validate_url(joined->serialize());
    if (!again || again->serialize() != joined->serialize()) std::abort();
  }
  return 0;
}
