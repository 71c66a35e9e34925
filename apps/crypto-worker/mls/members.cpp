/*
 * Looks up each device id of a set as hexadecimal text and stops at the first unknown one.
 */
#include "crypto-worker/mls/members.hpp"

#include "identity/codec/wire.hpp"

namespace marvek::crypto_worker::mls {

bool all_device_ids_known(const identity::DeviceSet& set, const KnownDeviceIds& known) {
  for (const auto& [device_id, certificate] : set.devices()) {
    if (!known.contains(identity::codec::to_hex(device_id))) return false;
  }
  return true;
}

}  // namespace marvek::crypto_worker::mls
