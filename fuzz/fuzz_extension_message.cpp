// The extension decoder over arbitrary server bodies: the first byte picks the frame type, the
// rest is the body. Whatever decodes must satisfy the checks the decoder promises.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "session/mls/message_limits.hpp"
#include "session/proto/extension.hpp"
#include "session/proto/extension_decode.hpp"
#include "session/proto/message_limits.hpp"

using namespace marvek;
using namespace marvek::session;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no type byte, and size - 1 below would wrap around to a huge body length.
  if (size == 0) return 0;
  // The first byte fills the low half of the type, so 0x05 gives 0x4E05 and the fuzzer reaches
  // 0x4E00 to 0x4EFF, nothing outside.
  const auto type = static_cast<std::uint16_t>(0x4E00 | data[0]);
  const ByteView body(data + 1, size - 1);
  const connection::ControlFrame frame{type, connection::SharedBytes::copy_of(body)};
  const auto decoded = proto::decode_extension_message(frame);
  // Two ways to end quietly: the decoder failed, or it succeeded but holds no message. Past this
  // line **decoded is valid.
  if (!decoded || !*decoded) return 0;
  // Checked for every decoded type, including those without a branch below, which get no other
  // check.
  if (body.size() > proto::extension_body_limit(type)) std::abort();
  const proto::ExtensionMessage& m = **decoded;
  if (const auto* e = std::get_if<proto::Error>(&m)) {
    if (e->detail.size() > proto::kMaxErrorDetail ||
        e->detail.find_first_of("\r\n") != std::string::npos) {
      std::abort();
    }
  } else if (const auto* c = std::get_if<proto::ChatEvent>(&m)) {
    if (!c->message || !proto::message_within_limits(*c->message)) std::abort();
  } else if (const auto* p = std::get_if<proto::HistoryPage>(&m)) {
    if (p->messages.size() > proto::kMaxPageMessages || mls::first_oversized_item(p->messages)) {
      std::abort();
    }
  } else if (const auto* l = std::get_if<proto::DirectList>(&m)) {
    if (l->directs.size() > proto::kMaxListedDirects) std::abort();
    for (const auto& d : l->directs) {
      if (d.name.size() > proto::kMaxDirectName) std::abort();
    }
  } else if (const auto* s = std::get_if<proto::ShareLink>(&m)) {
    // The token must be exactly 16 long, while web_host only has an upper bound, so an empty one
    // passes.
    if (s->token.size() != 16 || s->web_host.size() > proto::kMaxShareWebHost) std::abort();
  }
  return 0;
}
