// Reads arbitrary bytes as content worker replies the way the content host does: one frame at a
// time under the single preview call's limit, decoded, then put through every reply check. What
// decodes must re-encode and decode to the same reply.
#include <cstdlib>
#include <cstring>
#include <variant>

#include "ipc/host.hpp"

namespace {

using namespace marvek;
using namespace marvek::ipc;

struct Source {
  ByteView bytes;
  Result<std::size_t, IoError> read_some(std::span<std::uint8_t> buffer) {
    const std::size_t n = std::min(buffer.size(), bytes.size());
    if (n != 0) std::memcpy(buffer.data(), bytes.data(), n);
    bytes = bytes.subspan(n);
    return n;
  }
};

void check(const host::ContentReply& reply) {
  if (const auto* preview = std::get_if<records::content_reply::Preview>(&reply)) {
    (void)host::check_preview_reply(preview->outcome);
    if (const auto* page = std::get_if<records::preview_outcome::Page>(&preview->outcome)) {
      (void)host::is_plain_label(page->title, host::limits::kLabel);
    }
  }
  (void)host::check_render_reply(reply);
  (void)host::check_markup_reply(reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Source source{ByteView(data, size)};
  for (int frames = 0; frames < 4; ++frames) {
    auto reply = host::read_reply(source, host::limits::kPreviewReply);
    if (!reply) {
      (void)reply.error().message();
      return 0;
    }
    check(reply->message);
    auto frame = framing::encode_frame(reply->request_id, reply->message, size + 16);
    if (!frame) std::abort();
    auto again = host::decode_reply(ByteView(*frame).subspan(framing::kPrefixSize));
    if (!again || again->request_id != reply->request_id || !(again->message == reply->message)) {
      std::abort();
    }
  }
  return 0;
}
