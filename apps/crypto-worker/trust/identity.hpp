#pragma once

// This device's identity as the status requests see it, and its creation.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "crypto-worker/state/state.hpp"
#include "identity/crypto/random.hpp"
#include "ipc/records/crypto_reply.hpp"

namespace marvek::crypto_worker::trust {

inline constexpr std::string_view kDefaultDeviceName = "Marvek";
inline constexpr std::string_view kDeviceNamePrefix = "device name: ";
inline constexpr std::string_view kNoRecoveryKey = "this device keeps no recovery key";

// The identity id, the device name and the flags (all empty without an identity), and the
// servers with an alarm or a misbehaviour.
ipc::records::crypto::reply::Status identity_status(const state::CryptoWorker& worker,
                                                    bool created);

// False, changing nothing, when the device has an identity. Otherwise the trimmed name ("Marvek"
// when nothing is left) must pass as a display name; the new key store, the pending recovery key
// and the device name are kept and saved. Creation is whole or not at all: when any of
// "keystore", "recovery" and "state" cannot be written, what it wrote is removed and the worker
// holds no identity, and the error is that write's text.
Result<bool, std::string> create_identity(
    state::CryptoWorker& worker, std::string_view device_name,
    const identity::crypto::RandomSource& random = identity::crypto::system_random());

}  // namespace marvek::crypto_worker::trust
