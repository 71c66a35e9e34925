#pragma once

// The worker's in-memory state, created once at start-up and owned by the request loop, and the
// loads and saves of its documents.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/fd.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto-worker/calls/call_state.hpp"
#include "crypto-worker/state/documents.hpp"
#include "crypto-worker/store/store.hpp"
#include "identity/keystore/key_store.hpp"
#include "identity/link/link.hpp"

namespace marvek::crypto_worker::state {

inline constexpr std::string_view kStatePrefix = "the worker state: ";
inline constexpr std::string_view kMlsPrefix = "the MLS state: ";
inline constexpr std::string_view kBadRecovery = "the pending recovery key";
inline constexpr std::string_view kMlsCorrupt = "the MLS state is corrupt";
inline constexpr std::string_view kNoRandomness = "no system randomness";
inline constexpr std::string_view kCorruptSnapshot = "corrupt MLS state";
inline constexpr std::string_view kSaveStatePrefix = "cannot save the worker state: ";
inline constexpr std::string_view kSaveMlsPrefix = "cannot save the MLS state: ";
// A sealed document above the store's read limit would be written and then refused at start-up.
inline constexpr std::string_view kOverStoreLimit = "the document exceeds the store's 16 MiB limit";

using CallState = calls::CallState;

// The MLS provider: its random generator's seed and its key-value storage. Until the group code
// has storage of its own, the snapshot is carried whole as opaque bytes.
struct MlsProvider {
  SecretArray<32> seed;
  SecretBytes storage;
};

// Creates the provider from a snapshot (possibly empty); the error is its fixed text.
Result<MlsProvider, IoError> import_mls_storage(ByteView snapshot);
SecretBytes export_mls_storage(const MlsProvider& provider);

using Clock = std::function<std::uint64_t()>;
// Milliseconds since the Unix epoch.
std::uint64_t system_now_ms();

// The new device's side of a link between `LinkJoin` and `LinkAccept`; memory only.
struct PendingJoin {
  identity::DeviceKeys device;
  identity::link::LinkKeys keys;
  std::string name;
};

struct CryptoWorker {
  store::CryptoStore store;
  std::optional<identity::KeyStore> keystore;
  CallState call;
  State identity;
  std::optional<SecretBytes> pending_recovery;  // UTF-8 text
  MlsState mls;
  MlsProvider mls_provider;
  Clock now_ms = system_now_ms;
  // At most one link in progress per role; a restart forgets them.
  std::optional<identity::link::OfferState> link_offer;
  std::optional<PendingJoin> link_join;
};

// The key store, "state", "recovery" and "mls", in this order; the store moves into the worker.
// A missing file gives its empty value; any other failure ends the load. Without a key store
// there is no pending recovery key, whatever "recovery" holds.
Result<CryptoWorker, IoError> load_worker_state(store::CryptoStore store);

struct LoadedMls {
  MlsState state;
  MlsProvider provider;
};
Result<LoadedMls, IoError> load_mls_state(const store::CryptoStore& store);

// On failure the previous file stays.
Result<void, IoError> save_identity_state(const store::CryptoStore& store, const State& state);
Result<void, IoError> save_mls_state(const store::CryptoStore& store, const MlsState& state,
                                     const MlsProvider& provider);

}  // namespace marvek::crypto_worker::state
