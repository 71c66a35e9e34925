// Parses arbitrary text as a web URL: a normalised URL must normalise to itself, and a
// serialisation must parse back to the same serialisation.
#include <cstdlib>

#include "core/links.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto parsed = url::parse(text)) {
    const std::string once = parsed->serialize();
    auto again = url::parse(once);
    if (!again || again->serialize() != once) std::abort();
  }
  if (auto normal = links::normalize_url(text)) {
    auto twice = links::normalize_url(normal->serialize());
    if (!twice || twice->serialize() != normal->serialize()) std::abort();
  }
  (void)text::mark_relayed_call_link(text, true);
  return 0;
}
