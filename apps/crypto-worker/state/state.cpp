#include "crypto-worker/state/state.hpp"

namespace marvek::crypto_worker::state {

Result<CryptoWorker, IoError> load_worker_state(store::CryptoStore store) {
  auto keystore = store::load_keystore(store);
  if (!keystore) return fail(std::move(keystore).error());
  return CryptoWorker{std::move(store), std::move(*keystore), CallState{}};
}

}  // namespace marvek::crypto_worker::state
