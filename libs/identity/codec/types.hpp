#pragma once

// The fixed-size values that identity records carry, and their sizes on the wire.

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.hpp"

namespace marvek::identity {

inline constexpr std::size_t kFingerprintSize = 32;
inline constexpr std::size_t kDeviceIdSize = 16;
inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;
inline constexpr std::size_t kMlDsa65PublicKeySize = 1952;
inline constexpr std::size_t kMlDsa65SignatureSize = 3309;
inline constexpr std::size_t kCompositePublicKeySize = 2 + kMlDsa65PublicKeySize + 32;  // 1,986
inline constexpr std::size_t kCompositeSignatureSize =
    kMlDsa65SignatureSize + kEd25519SignatureSize;  // 3,373
inline constexpr std::size_t kKemPublicKeySize = 1216;
inline constexpr std::size_t kKemEncapsulationSize = 1120;
inline constexpr std::size_t kMaxDisplayNameSize = 64;

// The identity fingerprint: names an identity key in every record.
using Fingerprint = std::array<std::uint8_t, kFingerprintSize>;
using DeviceId = std::array<std::uint8_t, kDeviceIdSize>;
using Ed25519PublicKey = std::array<std::uint8_t, kEd25519PublicKeySize>;
using Ed25519Signature = std::array<std::uint8_t, kEd25519SignatureSize>;

// A hybrid public key: the ML-DSA-65 key in its own buffer, the Ed25519 key inline.
struct CompositePublicKey {
  Bytes ml_dsa;  // kMlDsa65PublicKeySize bytes
  Ed25519PublicKey ed25519{};
  friend bool operator==(const CompositePublicKey&, const CompositePublicKey&) = default;
};

// The ML-DSA-65 signature followed by the Ed25519 signature (R then S).
struct CompositeSignature {
  Bytes bytes;  // kCompositeSignatureSize bytes
  friend bool operator==(const CompositeSignature&, const CompositeSignature&) = default;
};

}  // namespace marvek::identity
