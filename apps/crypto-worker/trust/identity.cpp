/*
 * Reports the device's identity and creates it, with worker.keystore deciding whether there is
 * one. create_identity fills the key store, the pending recovery key and the device name, which
 * identity_status then reads back.
 */
#include "crypto-worker/trust/identity.hpp"

#include <utility>

#include "base/unicode.hpp"
#include "crypto-worker/trust/servers.hpp"
#include "identity/codec/display_name.hpp"
#include "identity/codec/wire.hpp"
#include "identity/recovery/creation.hpp"

namespace marvek::crypto_worker::trust {

namespace reply = ipc::records::crypto::reply;

// Without a key store the identity fields keep their defaults and `created` is ignored. Alarms are
// listed either way.
reply::Status identity_status(const state::CryptoWorker& worker, bool created) {
  reply::Status status;
  if (worker.keystore) {
    status.identity = identity::codec::to_hex(worker.keystore->fingerprint());
    status.device_name = worker.identity.device_name;
    status.created = created;
    status.recovery_key_pending = worker.pending_recovery.has_value();
    status.keystore_flag = worker.keystore->recovery_blob().has_value();
    status.device_signing_key = worker.keystore->signing_key().has_value();
  }
  for (auto& alarm : server_alarms(worker.identity)) {
    status.alarms.push_back({std::move(alarm.key), std::move(alarm.label), std::move(alarm.text)});
  }
  return status;
}

Result<bool, std::string> create_identity(state::CryptoWorker& worker, std::string_view device_name,
                                          const identity::crypto::RandomSource& random) {
  if (worker.keystore) return false;
  std::string_view name = unicode::trim_white_space(device_name);
  if (name.empty()) name = kDefaultDeviceName;
  auto checked = identity::codec::check_display_name(name);
  if (!checked) return fail(std::string(kDeviceNamePrefix) + checked.error().message());

  // The division drops the milliseconds: 1'800'000'000'999 becomes 1'800'000'000.
  const std::uint64_t now_seconds = worker.now_ms() / 1000;
  auto made = identity::recovery::create_identity(worker.store, *checked, now_seconds, random);
  if (!made) return fail(made.error().message());

  // The worker is untouched until creation has succeeded, so the earlier returns need no undo.
  // From here the old values are held back for a failed save.
  std::optional<SecretBytes> previous_recovery = std::move(worker.pending_recovery);
  std::string previous_name = std::exchange(worker.identity.device_name, *checked);
  worker.keystore.emplace(std::move(made->key_store));
  worker.pending_recovery.emplace(std::move(made->recovery_text));
  // The key files already exist at this point. A failed save must therefore remove them as well as
  // reset the memory, or the next start could find an identity that the caller was told does not
  // exist.
  if (auto saved = state::save_identity_state(worker.store, worker.identity); !saved) {
    identity::recovery::discard_new_identity(worker.store);
    worker.keystore.reset();
    worker.pending_recovery = std::move(previous_recovery);
    worker.identity.device_name = std::move(previous_name);
    return fail(saved.error().message());
  }
  return true;
}

}  // namespace marvek::crypto_worker::trust
