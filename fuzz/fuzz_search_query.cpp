// Parses arbitrary text as a search query and highlights it in itself: phrases hold words, and
// ranges are ordered, disjoint and in bounds.
#include <cstdlib>

#include "core/search.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek::core::search;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const SearchQuery query = parse_query(text);
  for (const auto& phrase : query.phrases) {
    if (phrase.empty()) std::abort();
    for (const auto& word : phrase) {
      if (word.empty()) std::abort();
    }
  }
  if (query.from && query.from->empty()) std::abort();
  std::size_t previous_end = 0;
  for (const MatchRange& range : match_ranges(query, text)) {
    if (range.start < previous_end || range.end <= range.start || range.end > text.size()) {
      std::abort();
    }
    previous_end = range.end;
  }
  return 0;
}
