// Reads arbitrary text as the "default.audio.source" value of PipeWire's default metadata, and
// as a link end. A name read must keep the reader's bounds; a link end must print back to its
// digits.
#include <cstdlib>
#include <string>

#include "media-worker/graph/walk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek::media_worker::graph;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto name = read_default_source(text)) {
    if (size > kMaxDefaultValueBytes || name->empty() || name->size() > kMaxDefaultNameBytes ||
        name->find('\0') != std::string::npos || *name == "source_default" ||
        *name == "input_default") {
      std::abort();
    }
  }
  if (const auto end = parse_link_end(text)) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (std::to_string(*end) != digits) std::abort();
  }
  return 0;
}
