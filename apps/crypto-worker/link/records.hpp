#pragma once

// The records a device link hands over: device certificates and server bindings.

#include <map>
#include <vector>

#include "base/bytes.hpp"
#include "crypto-worker/state/documents.hpp"
#include "identity/codec/records.hpp"

namespace marvek::crypto_worker::link {

// The certificates that decode, in list order; the others are skipped.
std::vector<identity::DeviceCertificate> decode_device_certificates(
    const std::vector<state::ByteString>& encoded);
// Each certificate's body followed by its signature.
std::vector<state::ByteString> encode_device_certificates(
    const std::vector<identity::DeviceCertificate>& certificates);

// The own-device set being built: one certificate per device id, ordered as big-endian 16-byte
// values.
using OwnDeviceMap = std::map<identity::DeviceId, identity::DeviceCertificate>;
// The set's certificates in device-id order.
std::vector<identity::DeviceCertificate> collect_devices(OwnDeviceMap devices);

// One binding per server record, in ascending server-key order.
std::vector<state::LinkedServer> linked_servers(const state::State& state);

}  // namespace marvek::crypto_worker::link
