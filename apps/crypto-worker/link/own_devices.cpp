/*
 * Builds the list of the identity's own devices and stores it. Stored certificates are decoded,
 * then filtered by validity time and signature against the key store, and gathered in a map that
 * leaves one per device id. Filtering happens on reading: set_own_devices stores what it is given,
 * up to the limit.
 */
#include "crypto-worker/link/own_devices.hpp"

#include <algorithm>
#include <utility>

#include "crypto-worker/link/records.hpp"
#include "crypto-worker/trust/values.hpp"
#include "identity/codec/certificates.hpp"

namespace marvek::crypto_worker::link {

std::vector<identity::DeviceCertificate> own_device_set(
    const identity::KeyStore& keys, std::span<const identity::DeviceCertificate> candidates,
    std::uint64_t now) {
  const identity::DeviceCertificate& own = keys.device_certificate();
  OwnDeviceMap devices;
  devices.emplace(own.device_id, own);
  for (const auto& candidate : candidates) {
    // The key store's certificate stands even against a candidate with the same id and a higher
    // key epoch.
    if (candidate.device_id == own.device_id) continue;
    // With not_before 100 and not_after 200, times 100 to 199 pass and 200 doesn't.
    if (now < candidate.not_before || now >= candidate.not_after) continue;
    if (!identity::codec::verify_device_certificate(candidate, keys.signing_certificate())) {
      continue;
    }
    auto [at, added] = devices.emplace(candidate.device_id, candidate);
    // On equal epochs the earlier candidate stays: epochs 1, 3, 3 for one id leave the second.
    if (!added && candidate.key_epoch > at->second.key_epoch) at->second = candidate;
  }
  return collect_devices(std::move(devices));
}

std::vector<identity::DeviceCertificate> valid_own_devices(
    const std::optional<identity::KeyStore>& keys, const state::State& state, std::uint64_t now) {
  if (!keys) return {};
  const auto stored = decode_device_certificates(state.own_devices);
  return own_device_set(*keys, stored, now);
}

void set_own_devices(state::State& state, std::span<const identity::DeviceCertificate> devices) {
  // The cut follows the caller's order, so of 20 devices the last 4 are dropped.
  const std::size_t kept = std::min(devices.size(), kMaxOwnDevices);
  state.own_devices = encode_device_certificates(std::vector<identity::DeviceCertificate>(
      devices.begin(), devices.begin() + static_cast<std::ptrdiff_t>(kept)));
}

void add_published_value(std::vector<state::ByteString>& published, ByteView value) {
  trust::queue_pending_value(published, value);
}

}  // namespace marvek::crypto_worker::link
