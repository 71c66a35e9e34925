#include "crypto-worker/state/state.hpp"

#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/random.hpp"
#include "base/utf8.hpp"
#include "crypto-worker/errors/texts.hpp"
#include "identity/codec/sealed_value.hpp"
#include "identity/error/identity_error.hpp"

namespace marvek::crypto_worker::state {
namespace {

IoError other(std::string text) { return IoError(IoErrorKind::Other, std::move(text)); }

std::string_view as_text(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A plaintext the sealed format cannot hold fails as sealing would; one it could hold but the
// store could not read back is refused before anything is written.
std::optional<IoError> oversized(std::string_view prefix, std::size_t plaintext) {
  if (plaintext > identity::kMaxSealedPlaintext) {
    return other(std::string(prefix) + identity::IdentityError::too_long().message());
  }
  if (plaintext > identity::kMaxStoreFilePlaintext) {
    return other(std::string(prefix) + std::string(kOverStoreLimit));
  }
  return std::nullopt;
}

Result<void, IoError> save_document(const store::CryptoStore& store, std::string_view name,
                                    std::string_view prefix, ByteView plain) {
  if (auto refused = oversized(prefix, plain.size())) return fail(std::move(*refused));
  auto written = store::write_sealed_file(store, name, plain);
  if (!written) return fail(other(std::string(prefix) + errors::io_error_text(written.error())));
  return {};
}

}  // namespace

std::uint64_t system_now_ms() {
  const auto ms = clock::unix_ms(clock::wall_now());
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Result<MlsProvider, IoError> import_mls_storage(ByteView snapshot) {
  MlsProvider provider;
  if (!fill_random(provider.seed.mutable_view())) return fail(other(std::string(kNoRandomness)));
  provider.storage = SecretBytes(snapshot);
  return provider;
}

SecretBytes export_mls_storage(const MlsProvider& provider) { return provider.storage.clone(); }

Result<LoadedMls, IoError> load_mls_state(const store::CryptoStore& store) {
  auto plain = store::read_sealed_file(store, store::kMlsFile);
  if (!plain) return fail(std::move(plain).error());
  if (!*plain) {
    auto provider = import_mls_storage({});
    if (!provider) return fail(std::move(provider).error());
    return LoadedMls{MlsState{}, std::move(*provider)};
  }
  // `*plain` wipes itself over its whole capacity on every return below.
  const auto parts = split_mls_plaintext((*plain)->view());
  if (!parts) return fail(other(std::string(kMlsCorrupt)));
  auto state = read_mls_state(as_text(parts->json));
  if (!state) return fail(other(std::string(kMlsPrefix) + state.error().message()));
  auto provider = import_mls_storage(parts->snapshot);
  if (!provider) return fail(std::move(provider).error());
  return LoadedMls{std::move(*state), std::move(*provider)};
}

Result<CryptoWorker, IoError> load_worker_state(store::CryptoStore store) {
  auto keystore = store::load_keystore(store);
  if (!keystore) return fail(std::move(keystore).error());

  State identity;
  {
    auto plain = store::read_sealed_file(store, store::kStateFile);
    if (!plain) return fail(std::move(plain).error());
    if (*plain) {
      auto read = read_state(as_text((*plain)->view()));
      if (!read) return fail(other(std::string(kStatePrefix) + read.error().message()));
      identity = std::move(*read);
    } else if (*keystore) {
      // A creation or link killed between the key store and "state" leaves no state: the
      // device's name still stands in its own certificate.
      identity.device_name = (*keystore)->device_certificate().name;
    }
  }

  std::optional<SecretBytes> recovery;
  {
    auto plain = store::read_sealed_file(store, store::kRecoveryFile);
    if (!plain) return fail(std::move(plain).error());
    if (*plain) {
      const auto view = (*plain)->view();
      if (!is_valid_utf8(view.data(), view.size())) return fail(other(std::string(kBadRecovery)));
      recovery = std::move(**plain);
    }
  }
  // Creation writes "recovery" before "keystore"; one left alone by a creation that was cut
  // short belongs to no identity, and the next creation replaces it.
  if (!*keystore) recovery.reset();

  auto mls = load_mls_state(store);
  if (!mls) return fail(std::move(mls).error());

  return CryptoWorker{std::move(store),
                      std::move(*keystore),
                      CallState{},
                      std::move(identity),
                      std::move(recovery),
                      std::move(mls->state),
                      std::move(mls->provider),
                      system_now_ms,
                      std::nullopt,
                      std::nullopt};
}

Result<void, IoError> save_identity_state(const store::CryptoStore& store, const State& state) {
  auto text = write_state(state);
  if (!text) return fail(other(std::string(kSaveStatePrefix) + text.error().message()));
  return save_document(store, store::kStateFile, kSaveStatePrefix, text->view());
}

Result<void, IoError> save_mls_state(const store::CryptoStore& store, const MlsState& state,
                                     const MlsProvider& provider) {
  auto text = write_mls_state(state);
  if (!text) return fail(other(std::string(kSaveMlsPrefix) + text.error().message()));
  const SecretBytes snapshot = export_mls_storage(provider);
  // Checked before the plaintext is put together, so an oversized one is never allocated.
  if (auto refused = oversized(kSaveMlsPrefix, 4 + text->size() + snapshot.size())) {
    return fail(std::move(*refused));
  }
  const SecretBytes plain = join_mls_plaintext(text->view(), snapshot.view());
  return save_document(store, store::kMlsFile, kSaveMlsPrefix, plain.view());
}

}  // namespace marvek::crypto_worker::state
