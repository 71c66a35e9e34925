// Runs the voice-server HTML subset over arbitrary text: links must be ordered, disjoint and in
// bounds, and every conversion must finish.
#include <cstdlib>

#include "legacy-html/lib.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek::legacy_html;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t previous_end = 0;
  for (const ByteRange& link : find_links(text)) {
    if (link.start < previous_end || link.end <= link.start || link.end > text.size()) std::abort();
    previous_end = link.end;
  }
  const std::string html = to_html(text);
  // Escaped output holds no raw angle brackets except the anchors it wrote.
  if (find_links(text).empty() && html.find('<') != std::string::npos &&
      html.find("<br/>") == std::string::npos) {
    std::abort();
  }
  (void)to_plain_text(text, '\n');
  (void)to_plain_text(html, '\n');
  (void)outgoing_message(text, true);
  return 0;
}
