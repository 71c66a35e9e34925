// Opens arbitrary bytes as a sealed voice packet (the first input byte picks the receiver's
// nonce byte 0) and checks that a refusal leaves the state alone; then seals the rest of the
// input and checks that a receiver in step opens it to the same bytes.
#include <cstdlib>
#include <cstring>

#include "session/udp/voice_crypt.hpp"

using namespace marvek;
using namespace marvek::session::udp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Bytes key(16, 0x24);
  Bytes nonce(16, 0x40);
  nonce[0] = data[0];
  const ByteView input(data + 1, size - 1);

  auto receiver = new_crypt_state(key, nonce, nonce);
  if (!receiver) std::abort();
  const CryptNonce iv = receiver->decrypt_iv;
  Bytes opened(input.size());
  const VoiceCryptResult r = decrypt_voice(*receiver, input, opened);
  if (r.length != (input.size() < 4 ? 0 : input.size() - 4)) std::abort();
  if (!r.ok && (receiver->decrypt_iv != iv || receiver->good != 0)) std::abort();

  auto sender = new_crypt_state(key, nonce, nonce);
  auto peer = new_crypt_state(key, nonce, nonce);
  if (!sender || !peer) std::abort();
  Bytes packet(input.size() + kCryptOverhead);
  if (!encrypt_voice(*sender, input, packet).ok) std::abort();
  Bytes back(input.size());
  if (!decrypt_voice(*peer, packet, back).ok) std::abort();
  // The sender may have inverted one bit of the last full block; nothing else may differ.
  Bytes want(input.begin(), input.end());
  if (want.size() > 16) {
    const std::size_t at = (want.size() - 1) / 16 * 16 - 16;
    bool zero = true;
    for (std::size_t i = 0; i < 15; ++i) zero = zero && want[at + i] == 0;
    if (zero) want[at] ^= 1;
  }
  if (back != want) std::abort();
  return 0;
}
