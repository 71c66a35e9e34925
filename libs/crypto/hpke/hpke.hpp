#pragma once

// Hybrid public-key encryption (RFC 9180) with the one KEM this system uses, X-Wing (0x647A),
// HKDF-SHA256 (0x0001), and ChaCha20-Poly1305 (0x0003) or AES-128-GCM (0x0001); modes base and
// psk. Contexts seal or open messages in order and export secrets; the single-shot forms set up
// a context for one message or one export.
//
// The sender's 64 bytes of encapsulation randomness (`ekm`) come from getrandom unless the caller
// supplies them, which only reproducible tests do.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/crypto_error.hpp"
#include "crypto/kem/x25519.hpp"
#include "crypto/kem/xwing.hpp"

namespace marvek::crypto::hpke {

inline constexpr std::uint16_t kKemXWing = 0x647A;
// DHKEM(X25519, HKDF-SHA256), only for peers' classical suites (`seal_x25519`, `open_x25519`).
inline constexpr std::uint16_t kKemX25519 = 0x0020;
inline constexpr std::uint16_t kKdfHkdfSha256 = 0x0001;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kNonceSize = 12;
// The longest export HKDF-SHA256 can give: 255 blocks of 32 bytes.
inline constexpr std::size_t kMaxExportSize = 255 * 32;

enum class Mode : std::uint8_t { Base = 0x00, Psk = 0x01 };
enum class Aead : std::uint16_t { Aes128Gcm = 0x0001, ChaCha20Poly1305 = 0x0003 };

// What both sides must agree on. In base mode psk and psk_id are empty; in psk mode both are
// given.
struct Parameters {
  Aead aead = Aead::ChaCha20Poly1305;
  Mode mode = Mode::Base;
  ByteView info;
  ByteView psk;
  ByteView psk_id;
};

using Ekm = std::span<const std::uint8_t, xwing::kEncapsulationRandomSize>;

class Context {
 public:
  Context(Context&&) noexcept = default;
  Context& operator=(Context&&) noexcept = default;

  // RFC 9180 secret export: `length` bytes (at most 8,160) bound to the exporter context.
  Result<SecretBytes, CryptoError> export_secret(ByteView exporter_context,
                                                 std::size_t length) const;

  // The number of the next message; a context resumed mid-stream may be set to any number.
  std::uint64_t sequence() const noexcept { return sequence_; }
  void set_sequence(std::uint64_t sequence) noexcept { sequence_ = sequence; }

 protected:
  friend struct ContextAccess;
  Context() = default;
  std::array<std::uint8_t, kNonceSize> nonce() const noexcept;
  // Fails with `MessageLimit` when the sequence cannot advance.
  Result<void, CryptoError> advance() noexcept;

  Aead aead_ = Aead::ChaCha20Poly1305;
  std::uint16_t kem_ = kKemXWing;
  SecretBytes key_;
  SecretArray<kNonceSize> base_nonce_;
  SecretArray<32> exporter_secret_;
  std::uint64_t sequence_ = 0;
};

class SenderContext : public Context {
 public:
  // The ciphertext with its 16-byte tag; the sequence advances.
  Result<Bytes, CryptoError> seal(ByteView aad, ByteView plaintext);

 private:
  friend struct ContextAccess;
  SenderContext() = default;
};

class RecipientContext : public Context {
 public:
  // The plaintext; a ciphertext that does not authenticate is `AuthenticationFailure` and leaves
  // the sequence where it was.
  Result<Bytes, CryptoError> open(ByteView aad, ByteView ciphertext);

 private:
  friend struct ContextAccess;
  RecipientContext() = default;
};

struct Sender {
  Bytes encapsulated_key;  // 1,120 bytes
  SenderContext context;
};

// Errors: the psk inputs (`InconsistentPsk`), the recipient key (`Length`, `InvalidPublicKey`),
// the random source (`RandomnessUnavailable`).
Result<Sender, CryptoError> setup_sender(const Parameters& params, ByteView recipient_public_key,
                                         std::optional<Ekm> ekm = std::nullopt);

// Errors: the psk inputs, the encapsulated key (`Length`, `DecapsulationFailure`).
Result<RecipientContext, CryptoError> setup_recipient(const Parameters& params,
                                                      const xwing::DecapsulationKey& key,
                                                      ByteView encapsulated_key);

struct Sealed {
  Bytes encapsulated_key;
  Bytes ciphertext;
};

// Single-shot: one message at sequence number 0.
Result<Sealed, CryptoError> seal(const Parameters& params, ByteView recipient_public_key,
                                 ByteView aad, ByteView plaintext,
                                 std::optional<Ekm> ekm = std::nullopt);
Result<Bytes, CryptoError> open(const Parameters& params, const xwing::DecapsulationKey& key,
                                ByteView encapsulated_key, ByteView aad, ByteView ciphertext);

struct ExportedSecret {
  Bytes encapsulated_key;
  SecretBytes secret;
};

// Single-shot secret export from the sender's and the recipient's side.
Result<ExportedSecret, CryptoError> send_export(const Parameters& params,
                                                ByteView recipient_public_key,
                                                ByteView exporter_context, std::size_t length,
                                                std::optional<Ekm> ekm = std::nullopt);
Result<SecretBytes, CryptoError> receive_export(const Parameters& params,
                                                const xwing::DecapsulationKey& key,
                                                ByteView encapsulated_key,
                                                ByteView exporter_context, std::size_t length);

using X25519Ephemeral = std::span<const std::uint8_t, x25519::kKeySize>;

// Single-shot DHKEM(X25519) seal and open; the encapsulated key is the 32-byte ephemeral public
// key. The ephemeral private key comes from getrandom unless the caller supplies it, which only
// reproducible tests do. Errors as for X-Wing; a low-order key on either side is
// `InvalidPublicKey` when sealing and `DecapsulationFailure` when opening.
Result<Sealed, CryptoError> seal_x25519(const Parameters& params, ByteView recipient_public_key,
                                        ByteView aad, ByteView plaintext,
                                        std::optional<X25519Ephemeral> ephemeral = std::nullopt);
Result<Bytes, CryptoError> open_x25519(const Parameters& params,
                                       std::span<const std::uint8_t, x25519::kKeySize> private_key,
                                       ByteView encapsulated_key, ByteView aad,
                                       ByteView ciphertext);

}  // namespace marvek::crypto::hpke
