#pragma once

// SPAKE2 over Edwards25519 (libsodium points) in its asymmetric form. Side A sends
// X = x G + w M, side B sends Y = y G + w N, each as a 33-byte message: the side byte ('A' 0x41 or
// 'B' 0x42) and the point. w is the password scalar: HKDF-SHA256 of the password (empty salt,
// info "SPAKE2 pw"), 48 bytes read big-endian, reduced mod l. M and N are the usual points
// derived from the seeds "M" and "N". The key is
// SHA-256(H(pw) || H(idA) || H(idB) || X || Y || K) with H = SHA-256.
//
// The symmetric form has one kind of side: each sends 'S' (0x53) and X = x G + w S, and the key
// is SHA-256(H(pw) || H(id) || the two points in ascending byte order || K).
//
// A wrong password is not detected here: both sides derive keys, which differ.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/crypto_error.hpp"

namespace marvek::crypto::spake2 {

enum class Side : std::uint8_t { A = 0x41, B = 0x42, Symmetric = 0x53 };

inline constexpr std::size_t kMessageSize = 33;
inline constexpr std::size_t kEntropySize = 64;
inline constexpr std::size_t kKeySize = 32;

using Message = std::array<std::uint8_t, kMessageSize>;
using Key = SecretArray<kKeySize>;

// Compressed Edwards25519 encodings of M and N.
extern const std::array<std::uint8_t, 32> kPointM;
extern const std::array<std::uint8_t, 32> kPointN;
extern const std::array<std::uint8_t, 32> kPointS;

class Exchange {
 public:
  // One side of an exchange; `entropy` (64 bytes, read big-endian and reduced mod l) gives the
  // secret scalar.
  static Result<Exchange, CryptoError> start(Side side, ByteView password, ByteView id_a,
                                             ByteView id_b,
                                             std::span<const std::uint8_t, kEntropySize> entropy);
  // The same with entropy from the operating system.
  static Result<Exchange, CryptoError> start(Side side, ByteView password, ByteView id_a,
                                             ByteView id_b);
  // One side of a symmetric exchange under the one identity `id`.
  static Result<Exchange, CryptoError> start_symmetric(
      ByteView password, ByteView id, std::span<const std::uint8_t, kEntropySize> entropy);
  static Result<Exchange, CryptoError> start_symmetric(ByteView password, ByteView id);

  Exchange(Exchange&&) noexcept = default;
  Exchange& operator=(Exchange&&) noexcept = default;

  // The message to send.
  const Message& message() const noexcept { return message_; }

  // The key from the other side's message. Refused before any key is derived: a message of the
  // wrong size (Length), or one with this side's or an unknown side byte, a point that does not
  // decode, a non-canonical encoding, or a point outside the prime-order subgroup or of small
  // order (InvalidMessage).
  Result<Key, CryptoError> finish(ByteView peer_message) const;

 private:
  Exchange() = default;
  Side side_ = Side::A;
  SecretArray<32> scalar_;         // x or y
  SecretArray<32> password_;       // w
  SecretArray<32> password_hash_;  // SHA-256(pw)
  std::array<std::uint8_t, 32> id_a_hash_{};
  std::array<std::uint8_t, 32> id_b_hash_{};
  Message message_{};
};

// The checks of `finish` on a message from `from`: its point, or the error.
Result<std::array<std::uint8_t, 32>, CryptoError> parse_message(Side from, ByteView message);

}  // namespace marvek::crypto::spake2
