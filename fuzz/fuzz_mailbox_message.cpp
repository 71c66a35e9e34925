// Reads arbitrary text as a rendezvous server's message, and as a peer's transit message.
#include <cstdlib>
#include <string_view>

#include "wormhole/mailbox/messages.hpp"
#include "wormhole/transit/hints.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace wormhole = marvek::wormhole;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = wormhole::mailbox::parse_server_message(text);
  if (message) {
    if (const auto* m = std::get_if<wormhole::mailbox::server::Message>(&*message)) {
      // Each body byte must have used at least two characters of the input, as hex does: a 10-byte
      // text can give at most 5.
      if (m->body.size() * 2 > size) std::abort();
    }
  }
  // The same text is tried as a peer's message whatever the first parse gave; 64 hints of either
  // kind pass, 65 abort.
  if (auto value = marvek::json::parse(text)) {
    auto peer = wormhole::transit::parse_transit(*value);
    if (peer && (peer->direct.size() > 64 || peer->relays.size() > 64)) std::abort();
  }
  return 0;
}
