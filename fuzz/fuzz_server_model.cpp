// The server-event handler over arbitrary runs of server frames (2-byte type, 4-byte length,
// body): it never crashes, the byte budget always equals what the records hold, the tables stay
// within their limits and links between known channels stay symmetric.

#include <cstdint>
#include <cstdlib>

#include "session/connection/model_test_support.hpp"
#include "session/proto/control.hpp"

using namespace marvek;
using namespace marvek::session::connection;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testing::ModelHarness h(64);
  h.add_voice_path();
  h.state.plugin_data_enabled = true;
  std::size_t at = 0;
  while (at + 6 <= size) {
    const std::uint16_t type = static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
    std::uint32_t length = 0;
    for (int i = 2; i < 6; ++i) length = length << 8 | data[at + i];
    at += 6;
    if (length > size - at) length = static_cast<std::uint32_t>(size - at);
    auto result = h.frame(type, ByteView(data + at, length));
    at += length;
    h.events();  // room for the next frame's events
    if (!result || !*result) break;
  }
  std::uint64_t held = 0;
  for (const auto& [id, c] : h.state.channels) {
    held += c.description.size();
    if (c.links.size() > kMaxChannelLinks) std::abort();
    for (const std::uint32_t other : c.links) {
      auto far = h.state.channels.find(other);
      if (other != id && far != h.state.channels.end() && !far->second.links.contains(id)) {
        std::abort();
      }
    }
  }
  for (const auto& [session, u] : h.state.users) {
    held += (u.comment ? u.comment->size() : 0) + (u.avatar ? u.avatar->size() : 0);
    if (u.listening.size() > kMaxListening) std::abort();
  }
  if (held != h.state.blob_bytes || held > kBlobBudget) std::abort();
  if (h.state.channels.size() > kMaxChannels || h.state.users.size() > kMaxUsers) std::abort();
  return 0;
}
