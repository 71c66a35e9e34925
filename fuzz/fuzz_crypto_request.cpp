// Reads arbitrary bytes as a crypto worker request payload the way the worker does: the frame
// version and request id, one request, nothing after it; then the field bounds. What decodes
// must re-encode and decode to the same request.
#include <cstdlib>

#include "crypto-worker/worker/limits.hpp"
#include "ipc/framing.hpp"

using namespace marvek;
namespace c = marvek::ipc::records::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = ipc::framing::decode_frame<c::CryptoRequest>(ByteView(data, size));
  if (!decoded) return 0;
  (void)crypto_worker::worker::check_request_limits(decoded->message);
  auto again = ipc::framing::to_bytes(decoded->message);
  if (!again) std::abort();
  auto round = ipc::framing::from_bytes<c::CryptoRequest>(*again);
  if (!round || !(*round == decoded->message)) std::abort();
  return 0;
}
