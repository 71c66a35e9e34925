// Reads arbitrary bytes as each configuration file that the start-up load and the identity
// import read: servers.json, managed.json, a voice-quality file, identity.json and a PKCS #12
// file. What reads must write text that reads back the same.
#include <cstdlib>
#include <string_view>

#include "session/config/identity_file.hpp"
#include "session/config/load.hpp"
#include "session/config/servers.hpp"
#include "session/config/settings_file.hpp"

using namespace marvek;
using namespace marvek::session;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  const std::string_view text = as_text(bytes);
  if (auto servers = config::parse_servers(text)) {
    auto written = config::servers_metadata_text(*servers);
    check(written.has_value());
    auto back = config::parse_servers(*written);
    check(back && back->size() == servers->size());
    auto lean = config::parse_servers(*config::bookmarks_json(*servers));
    check(lean && lean->size() == servers->size());
  }
  (void)config::parse_managed(text);
  if (auto quality = config::parse_voice_quality(bytes)) {
    check(*config::parse_voice_quality(as_bytes(*config::voice_quality_json(
              quality->voice_bitrate))) == config::VoiceQualityFile{1, quality->voice_bitrate});
  }
  if (auto identity = identity_file::parse_identity(text)) {
    check(*identity_file::parse_identity(*config::identity_json(*identity)) == *identity);
  }
  (void)identity_file::read_certificate_file(bytes, "");
  return 0;
}
