#pragma once

// What a verified lookup of this account's own label teaches this device about its own account:
// the devices the account certified elsewhere, its statement for the server and the value the
// server shows for it.

#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "crypto-worker/state/contact.hpp"
#include "crypto-worker/state/state.hpp"
#include "crypto-worker/trust/errors.hpp"

namespace marvek::crypto_worker::trust {

// Takes the records of a verified lookup of this account's own label as this account's own;
// without an identity nothing changes. The stored own devices, then the records' device
// certificates, become the own devices by the current-device rule (verified by this identity,
// valid now, one per device with the highest key epoch, at most 16). The records' statement fills
// the server's `statement` only while that is empty, and only when it verifies and names the
// server's own account. `value` (the looked-up value's encoding) is queued in `published` in
// front of the latest binding; a value already listed changes nothing. Fails with NotConnected
// for an unknown server. The caller saves the identity state.
Result<void, TrustError> adopt_own_records(state::CryptoWorker& worker, std::string_view server_key,
                                           const state::KtRecordBytes& records, ByteView value);

}  // namespace marvek::crypto_worker::trust
