#pragma once

// The worker's in-memory state, created once at start-up and owned by the request loop.

#include <optional>

#include "base/fd.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"
#include "crypto-worker/store/store.hpp"
#include "identity/keystore/key_store.hpp"

namespace marvek::crypto_worker::state {

// What lives only as long as the process: the RTC media endpoint once one is attached.
struct CallState {
  UniqueFd endpoint;
};

struct CryptoWorker {
  store::CryptoStore store;
  std::optional<identity::KeyStore> keystore;
  CallState call;
};

// Loads what the store holds; the store moves into the worker.
Result<CryptoWorker, IoError> load_worker_state(store::CryptoStore store);

}  // namespace marvek::crypto_worker::state
