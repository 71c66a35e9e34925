// Looks for a declared icon in an arbitrary page. The location found is never longer than the
// page, and making it a URL on a fixed host never yields a URL outside https.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client/favicon/favicon.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek::client::favicon;
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  const auto found = find_icon_links(page);
  if (!found) return 0;
  if (found->size() > page.size()) std::abort();
  const auto url = icon_url("example.org", *found);
  if (url && !url->starts_with("https://")) std::abort();
  return 0;
}
