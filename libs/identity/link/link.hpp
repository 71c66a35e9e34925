#pragma once

// Linking a new device to an existing identity. The existing device shows a short code; both
// devices run SPAKE2 with it (the existing device as side A, the new one as side B), the new
// device sends its public keys bound to the exchange by a confirmation MAC, and the existing
// device answers with a key-store transfer sealed by HPKE (mode psk) to the new device's X-Wing
// key under a psk only this exchange gives. A wrong code shows only in the confirmation check.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/hpke/hpke.hpp"
#include "crypto/pake/spake2.hpp"
#include "identity/codec/link_messages.hpp"
#include "identity/crypto/random.hpp"
#include "identity/error/identity_error.hpp"
#include "identity/keystore/device_keys.hpp"
#include "identity/keystore/key_store.hpp"

namespace marvek::identity::link {

inline constexpr std::string_view kLinkLabel = "marvek/device-link/v1";
inline constexpr std::string_view kConfirmLabel = "marvek/device-link/v1 confirm";
inline constexpr std::string_view kPskLabel = "marvek/device-link/v1 psk";
inline constexpr std::string_view kExistingSide = "marvek/device-link/v1/existing";
inline constexpr std::string_view kNewSide = "marvek/device-link/v1/new";
inline constexpr std::size_t kBundleInfoSize = 1 + kLinkLabel.size() + 32;  // 54

using PakeMessage = marvek::crypto::spake2::Message;  // side byte and point, 33 bytes
using BundleInfo = std::array<std::uint8_t, kBundleInfoSize>;

// Both devices derive them from one exchange; wiped when dropped.
struct LinkKeys {
  SecretArray<32> transcript;
  SecretArray<32> confirm_key;
  SecretArray<32> psk;
};

// The prefix, "-", four digits, "-", four digits, each digit uniform over 0 to 9.
Result<SecretBytes, IdentityError> generate_link_code(
    std::uint32_t prefix, const crypto::RandomSource& random = crypto::system_random());
// The code an offer shows: a first draw's last three random digits become the prefix (leading
// zeros dropped) of a second draw.
Result<SecretBytes, IdentityError> generate_offer_code(
    const crypto::RandomSource& random = crypto::system_random());
// The typed code without white space at its ends, or Malformed "link code format".
Result<SecretBytes, IdentityError> parse_link_code(std::string_view typed);

// The existing device's side until the answer arrives.
struct OfferState {
  marvek::crypto::spake2::Exchange exchange;
  PakeMessage message;
};
Result<OfferState, IdentityError> start_offer(
    ByteView code, const crypto::RandomSource& random = crypto::system_random());

struct OfferResult {
  marvek::crypto::spake2::Key key;
  PakeMessage offer;
  PakeMessage answer;
};
// LinkAuthentication when the answer is refused.
Result<OfferResult, IdentityError> finish_offer(const OfferState& state, ByteView answer);

// The new device's side until the offer message is read.
struct JoinState {
  marvek::crypto::spake2::Exchange exchange;
  PakeMessage message;
};
Result<JoinState, IdentityError> start_join(
    ByteView code, const crypto::RandomSource& random = crypto::system_random());

struct JoinResult {
  LinkKeys keys;
  codec::LinkDeviceOffer offer;  // with its confirmation
};
// The device offer for `device` and `name`, bound to the exchange; LinkAuthentication when the
// offer message is refused.
Result<JoinResult, IdentityError> finish_join(const JoinState& state, ByteView offer_message,
                                              const DeviceKeys& device, std::string_view name);

Result<LinkKeys, IdentityError> derive_link_keys(const marvek::crypto::spake2::Key& key,
                                                 ByteView offer, ByteView answer,
                                                 ByteView offer_body);
std::array<std::uint8_t, 32> confirmation(const LinkKeys& keys);

// What the existing device may certify after the confirmation held.
struct CheckedOffer {
  DevicePublicKeys device;
  std::string name;
  LinkKeys keys;
};
Result<CheckedOffer, IdentityError> check_device_offer(const OfferResult& result,
                                                       const codec::LinkDeviceOffer& offer);

BundleInfo bundle_info(std::span<const std::uint8_t, 32> transcript);

// The encoded size of the bundle that seals a transfer of `transfer_size` bytes.
constexpr std::size_t sealed_bundle_size(std::size_t transfer_size) {
  return 2 + kKemEncapsulationSize + 3 + transfer_size + marvek::crypto::hpke::kTagSize;
}

// KeyMismatch unless the transfer's device certificate names exactly the offered keys.
Result<codec::SealedLinkBundle, IdentityError> seal_link_bundle(
    const CheckedOffer& offer, const KeyStoreTransfer& transfer,
    std::optional<marvek::crypto::hpke::Ekm> ekm = std::nullopt);

// The transfer, its certificates verified against `device` and valid at `now` (seconds).
Result<KeyStoreTransfer, IdentityError> open_link_bundle(const DeviceKeys& device,
                                                         const LinkKeys& keys,
                                                         const codec::SealedLinkBundle& bundle,
                                                         std::uint64_t now);

}  // namespace marvek::identity::link
