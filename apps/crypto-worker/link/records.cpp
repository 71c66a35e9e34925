/*
 * Converts between the stored state and the records of a device link. Decoding and encoding work
 * entry by entry in list order, while the other two functions take their order from the map they
 * walk.
 */
#include "crypto-worker/link/records.hpp"

#include <utility>

namespace marvek::crypto_worker::link {

std::vector<identity::DeviceCertificate> decode_device_certificates(
    const std::vector<state::ByteString>& encoded) {
  std::vector<identity::DeviceCertificate> out;
  for (const auto& entry : encoded) {
    auto decoded = identity::codec::decode_device_certificate(entry.bytes);
    // An entry that fails to decode is dropped without a report, so the result can be shorter than
    // the input and positions need not match.
    if (decoded) out.push_back(std::move(*decoded));
  }
  return out;
}

std::vector<state::ByteString> encode_device_certificates(
    const std::vector<identity::DeviceCertificate>& certificates) {
  std::vector<state::ByteString> out;
  out.reserve(certificates.size());
  for (const auto& certificate : certificates) {
    out.push_back(state::ByteString{identity::codec::encode_device_certificate(certificate)});
  }
  return out;
}

std::vector<identity::DeviceCertificate> collect_devices(OwnDeviceMap devices) {
  std::vector<identity::DeviceCertificate> out;
  out.reserve(devices.size());
  // The map was taken by value, so its certificates can be moved out.
  for (auto& [device_id, certificate] : devices) out.push_back(std::move(certificate));
  return out;
}

std::vector<state::LinkedServer> linked_servers(const state::State& state) {
  std::vector<state::LinkedServer> out;
  out.reserve(state.servers.size());
  for (const auto& [key, server] : state.servers) {
    // Copies these fields alone; whatever else a server record holds stays behind.
    out.push_back({key, server.label, server.descriptor, server.account, server.statement});
  }
  return out;
}

}  // namespace marvek::crypto_worker::link
