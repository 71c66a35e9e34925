// Reads an arbitrary page as the icon search does. The location found is never longer than the
// page, making it a URL never yields one outside https, the hosts to try are slices of the host,
// and an attribute value is a slice of the tag it was cut from.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "client/favicon/favicon.hpp"

namespace {

bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek::client::favicon;
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  (void)is_icon_image(std::span(data, size));
  const std::string_view host = page.substr(0, page.find('\n'));
  const auto hosts = host_candidates(host);
  if (hosts.empty() || hosts.size() > 2) std::abort();
  for (std::string_view h : hosts) {
    if (!inside(h, host)) std::abort();
  }
  if (const auto value = attribute_value(page, page, "href"); value && !inside(*value, page)) {
    std::abort();
  }
  const auto found = find_icon_links(page);
  if (!found) return 0;
  if (found->size() > page.size()) std::abort();
  const auto url = icon_url("example.org", *found);
  if (url && !url->starts_with("https://")) std::abort();
  return 0;
}
