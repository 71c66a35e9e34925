#pragma once

// The byte layouts of the three device-link messages. The codec checks their framing, keys and
// name; what the values mean is the link exchange's business.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "identity/codec/types.hpp"
#include "identity/error/identity_error.hpp"

namespace marvek::identity::codec {

inline constexpr std::size_t kLinkPakeMessageSize = 35;
inline constexpr std::size_t kLinkPakePayloadSize = 33;  // side byte and point
inline constexpr std::size_t kLinkDeviceOfferBaseSize = 1307;
inline constexpr std::size_t kLinkDeviceOfferMaxSize = kLinkDeviceOfferBaseSize + 64;
inline constexpr std::size_t kConfirmationSize = 32;
inline constexpr std::uint32_t kMinSealedCiphertext = 16;  // the AEAD tag
inline constexpr std::uint32_t kMaxSealedCiphertext = 0xFFFFFF;
inline constexpr std::size_t kSealedLinkBundleMaxSize =
    2 + kKemEncapsulationSize + 3 + kMaxSealedCiphertext;  // 16,778,340

using LinkPakePayload = std::array<std::uint8_t, kLinkPakePayloadSize>;

struct LinkDeviceOffer {
  DeviceId device_id{};
  std::uint32_t key_epoch = 0;
  Ed25519PublicKey signature_key{};
  Bytes kem_key;  // kKemPublicKeySize bytes
  std::string name;
  std::array<std::uint8_t, kConfirmationSize> confirmation{};
  friend bool operator==(const LinkDeviceOffer&, const LinkDeviceOffer&) = default;
};

struct SealedLinkBundle {
  Bytes encapsulation;  // kKemEncapsulationSize bytes
  Bytes ciphertext;     // 16 to 16,777,215 bytes
  friend bool operator==(const SealedLinkBundle&, const SealedLinkBundle&) = default;
};

Bytes encode_link_pake_message(std::span<const std::uint8_t, kLinkPakePayloadSize> payload);
Result<LinkPakePayload, IdentityError> decode_link_pake_message(ByteView bytes);

// Kind through name: the input of the confirmation check.
Bytes encode_link_device_offer_body(const LinkDeviceOffer& offer);
Bytes encode_link_device_offer(const LinkDeviceOffer& offer);
Result<LinkDeviceOffer, IdentityError> decode_link_device_offer(ByteView bytes);

Bytes encode_sealed_link_bundle(const SealedLinkBundle& bundle);
Result<SealedLinkBundle, IdentityError> decode_sealed_link_bundle(ByteView bytes);

}  // namespace marvek::identity::codec
