// Reads arbitrary text as each of the server files: the saved-server list, the three caches, the
// policy file and the shared-audio file. Whatever reads must write text that reads back as the
// same records.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "session/config/caches.hpp"
#include "session/config/server_records.hpp"
#include "session/config/shared_audio.hpp"
#include "session/policy/store.hpp"

using namespace marvek;
using namespace marvek::session;

namespace {

// Calls abort itself instead of using assert, so a failed check still stops the run when NDEBUG is
// defined.
void check(bool ok) {
  if (!ok) std::abort();
}

// Text the reader refuses ends the test here. The full form must give back equal records, while
// the lean form is held only to the same number of records.
void bookmarks(std::string_view text) {
  auto read = json::from_text<std::vector<config::ServerBookmark>>(text);
  if (!read) return;
  for (const auto& bookmark : *read) (void)config::check_bookmark(bookmark);
  auto full = config::bookmarks_full_json(*read);
  check(full.has_value());
  auto back = json::from_text<std::vector<config::ServerBookmark>>(*full);
  check(back && *back == *read);
  auto lean = json::from_text<std::vector<config::ServerBookmark>>(*config::bookmarks_json(*read));
  check(lean && lean->size() == read->size());
  // The caches come from the full records and go onto the lean ones, two lists of equal length by
  // the check above. The merged result is not compared.
  const config::ServerCaches caches = config::collect_caches(*read);
  config::apply_caches(*lean, caches);
}

// The reader returns a map for whatever text it gets, so there is no refusal to handle and the
// printer runs on every input.
template <class Map, class Print, class Read>
void cache(std::string_view text, Print print, Read read) {
  Map map = read(text);
  // The printer takes its map by non-const reference and may change it, so the read-back is
  // compared with this copy as printing left it.
  Map written = map;
  auto printed = print(written);
  check(printed.has_value());
  // Text above the file limit is not read back.
  if (printed->size() <= config::kCacheFileLimit) check(read(*printed) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto value = json::parse(text)) {
    if (auto indented = json::print(*value)) {
      check(config::compact_length(*indented) == json::print(*value, json::Style::Compact)->size());
    }
  }

  // No byte selects a format: each reader gets the whole input, and a refusal by one does not keep
  // the others from running.
  bookmarks(text);
  cache<config::ChannelCache>(
      text, [](config::ChannelCache& m) { return config::channels_text(m, 4096); },
      config::channels_from_text);
  cache<config::IconCache>(
      text, [](config::IconCache& m) { return config::icons_text(m, 4096); },
      config::icons_from_text);
  cache<config::LastChannels>(
      text, [](config::LastChannels& m) { return config::last_channels_text(m); },
      config::last_channels_from_text);

  if (auto records = policy::parse_records(text)) {
    auto written = policy::records_text(*records);
    check(written.has_value());
    auto back = policy::parse_records(*written);
    check(back && *back == *records);
  }

  const config::SharedAudioMap audio = config::shared_audio_from_text(text);
  auto written = config::shared_audio_text(audio);
  check(written.has_value());
  check(config::shared_audio_from_text(*written) == audio);
  return 0;
}
