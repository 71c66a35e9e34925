#pragma once

// OCB2-AES128 crypt of UDP voice packets. A sealed packet is one byte of the sender's nonce,
// the first three bytes of the OCB tag, then the ciphertext (as long as the plaintext). The
// receiver keeps a window over the nonce so that reordered, late and lost packets are counted
// and replays are refused. Nothing here allocates per packet: the caller owns every buffer.

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace marvek::session::udp {

inline constexpr std::size_t kCryptKeySize = 16;
inline constexpr std::size_t kCryptNonceSize = 16;
// Nonce byte and truncated tag in front of the ciphertext.
inline constexpr std::size_t kCryptOverhead = 4;

// A 16-byte counter whose least significant byte is byte 0.
using CryptNonce = std::array<std::uint8_t, kCryptNonceSize>;

class VoiceCryptError {
 public:
  enum class Kind : std::uint8_t { KeyLength, ClientNonceLength, ServerNonceLength, Cipher };

  static VoiceCryptError key_length(std::size_t got) { return {Kind::KeyLength, got}; }
  static VoiceCryptError client_nonce_length(std::size_t got) {
    return {Kind::ClientNonceLength, got};
  }
  static VoiceCryptError server_nonce_length(std::size_t got) {
    return {Kind::ServerNonceLength, got};
  }
  // AES-128 could not be set up (OpenSSL out of memory or with a provider lacking it, or the
  // processor's instructions asked for where there are none).
  static VoiceCryptError cipher() { return {Kind::Cipher, 0}; }

  Kind kind() const noexcept { return kind_; }
  // The length that was refused; meaningful for the three length kinds.
  std::size_t length_read() const noexcept { return length_; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const VoiceCryptError&, const VoiceCryptError&) = default;

 private:
  VoiceCryptError(Kind kind, std::size_t length) : kind_(kind), length_(length) {}
  Kind kind_;
  std::size_t length_;
};

// (success flag, length): the length is what the output needs or holds, also on failure.
struct VoiceCryptResult {
  bool ok = false;
  std::size_t length = 0;
  friend bool operator==(const VoiceCryptResult&, const VoiceCryptResult&) = default;
};

// Where a state's AES-128 comes from. Both give the same bytes; the processor's instructions
// avoid OpenSSL's cost per call, which OCB2's three or four dependent calls per packet multiply.
enum class AesEngine : std::uint8_t {
  OpenSsl,       // EVP AES-128-ECB, one context per direction
  ProcessorAes,  // the processor's AES instructions on a key schedule held here
};

// Whether this processor has the AES instructions; new_crypt_state uses them when it does.
bool processor_aes_available() noexcept;

// One connection's voice crypt. The AES key schedule is either in two OpenSSL contexts (one for
// each cipher direction, wiped by OpenSSL when they are freed) or in wiped storage of its own for
// the processor's instructions; either is made once, and the raw key is not kept. The nonces,
// the replay history and the counters are plain fields: the connection reads the counters for
// its pings and tests drive the window through them.
class VoiceCryptState {
 public:
  VoiceCryptState(VoiceCryptState&&) noexcept = default;
  VoiceCryptState& operator=(VoiceCryptState&&) noexcept = default;
  VoiceCryptState(const VoiceCryptState&) = delete;
  VoiceCryptState& operator=(const VoiceCryptState&) = delete;
  ~VoiceCryptState() = default;

  // For each first nonce byte, the second nonce byte of the last packet accepted with it; it
  // starts as if the cycle of byte 0 before the starting nonce had been seen.
  std::array<std::uint8_t, 256> decrypt_history{};
  CryptNonce encrypt_iv{};  // nonce of the last packet sent
  CryptNonce decrypt_iv{};  // nonce of the newest packet accepted
  std::uint32_t good = 0;
  std::uint32_t late = 0;
  std::uint32_t lost = 0;
  std::uint32_t resync = 0;

  // The server's answer to a resync request: a 16-byte nonce replaces decrypt_iv and counts a
  // resync, keeping the replay history; a nonce of another length is ignored (false).
  bool resync_from_server(ByteView server_nonce) noexcept;

  AesEngine engine() const noexcept {
    return round_keys_ ? AesEngine::ProcessorAes : AesEngine::OpenSsl;
  }

 private:
  struct ContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept;
  };
  using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;
  // Both directions' round keys for the processor's instructions.
  struct RoundKeys;
  struct RoundKeysFree {
    void operator()(RoundKeys* keys) const noexcept;
  };
  using RoundKeysPtr = std::unique_ptr<RoundKeys, RoundKeysFree>;

  VoiceCryptState(Context encrypt, Context decrypt, RoundKeysPtr round_keys)
      : encrypt_ctx_(std::move(encrypt)),
        decrypt_ctx_(std::move(decrypt)),
        round_keys_(std::move(round_keys)) {}

  friend Result<VoiceCryptState, VoiceCryptError> new_crypt_state(AesEngine, ByteView, ByteView,
                                                                  ByteView);
  friend VoiceCryptResult encrypt_voice(VoiceCryptState&, ByteView, std::span<std::uint8_t>);
  friend VoiceCryptResult decrypt_voice(VoiceCryptState&, ByteView, std::span<std::uint8_t>);

  // Set for AesEngine::OpenSsl; a moved-from state has neither these nor round keys.
  Context encrypt_ctx_;      // AES-128 forward direction
  Context decrypt_ctx_;      // AES-128 inverse direction
  RoundKeysPtr round_keys_;  // set for AesEngine::ProcessorAes
};

// Builds the state from a CryptSetup's key and nonces, each exactly 16 bytes (the key is
// checked first). Nothing is derived before all three lengths are right.
Result<VoiceCryptState, VoiceCryptError> new_crypt_state(ByteView key, ByteView client_nonce,
                                                         ByteView server_nonce);
// The same on a chosen engine (tests hold the two against each other). ProcessorAes on a
// processor without the instructions is a Cipher error.
Result<VoiceCryptState, VoiceCryptError> new_crypt_state(AesEngine engine, ByteView key,
                                                         ByteView client_nonce,
                                                         ByteView server_nonce);

// Seals `plaintext` into `output` (at least plaintext + 4 bytes; must not overlap the
// plaintext). A short output changes nothing and reports the length it needs.
VoiceCryptResult encrypt_voice(VoiceCryptState& state, ByteView plaintext,
                               std::span<std::uint8_t> output);

// Opens `packet` into `output` (at least packet − 4 bytes; must not overlap the packet). On
// failure the output holds nothing meaningful and the state is unchanged.
VoiceCryptResult decrypt_voice(VoiceCryptState& state, ByteView packet,
                               std::span<std::uint8_t> output);

}  // namespace marvek::session::udp
