#pragma once

// The identity's own devices as this worker lists them: this device from its key store and the
// stored certificates of the others that verify and are valid now.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.hpp"
#include "crypto-worker/state/documents.hpp"
#include "identity/codec/records.hpp"
#include "identity/keystore/key_store.hpp"

namespace marvek::crypto_worker::link {

inline constexpr std::size_t kMaxOwnDevices = 16;

// The key store's own device and every candidate that verifies under its device-signing
// certificate and is valid at `now` (seconds, [not_before, not_after)); one per device id, the
// higher key epoch winning and the own device never replaced; ordered by device id.
std::vector<identity::DeviceCertificate> own_device_set(
    const identity::KeyStore& keys, std::span<const identity::DeviceCertificate> candidates,
    std::uint64_t now);
// The same over the state's stored own devices; empty without an identity.
std::vector<identity::DeviceCertificate> valid_own_devices(
    const std::optional<identity::KeyStore>& keys, const state::State& state, std::uint64_t now);
// Replaces the stored own devices with the first kMaxOwnDevices of `devices`.
void set_own_devices(state::State& state, std::span<const identity::DeviceCertificate> devices);
// Queues a directory value in a server's `published` list (see trust::queue_pending_value).
void add_published_value(std::vector<state::ByteString>& published, ByteView value);

}  // namespace marvek::crypto_worker::link
