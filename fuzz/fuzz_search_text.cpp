// Message bodies as servers send them, turned into search text: never longer than the body
// (images and marks only go), and a body without U+FFFC or '<' is its own visible text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "storage/search_text/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::string visible = marvek::storage::search_text::visible_text(body);
  if (visible.size() > body.size()) std::abort();
  if (body.find('<') == std::string_view::npos && body.find("\xEF\xBF\xBC") == body.npos &&
      visible != body) {
    std::abort();
  }
  (void)marvek::storage::search_text::lower(visible);
  return 0;
}
