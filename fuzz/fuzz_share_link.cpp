// Parses arbitrary text as a share link and as a connect target. A parsed link must format to
// a link that parses back to the same invite.
#include <cstdlib>

#include "core/connect.hpp"
#include "core/share.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto invite = share::parse_link(text)) {
    const std::string link = share::app_link(*invite);
    auto again = share::parse_link(link);
    if (!again || !(*again == *invite)) std::abort();
    auto web = share::parse_link(share::web_link(*invite, "w.example"));
    if (!web || !(*web == *invite)) std::abort();
  }
  (void)connect::parse_connect_target(text);
  return 0;
}
