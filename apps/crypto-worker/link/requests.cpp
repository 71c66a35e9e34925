/*
 * Runs both sides of linking a device to an identity and keeps the half-done state in the worker
 * between requests. link_offer and link_complete share worker.link_offer, while link_join and
 * link_accept share worker.link_join. The second request of each pair takes the pending state out
 * before its main work, so a failed attempt has to start again with a new offer or join. Errors of
 * the identity library become reply texts through or_text. The stored identity is changed by
 * link_complete and link_accept alone, after the checks on the incoming messages have passed.
 */
#include "crypto-worker/link/requests.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "crypto-worker/errors/texts.hpp"
#include "crypto-worker/link/own_devices.hpp"
#include "crypto-worker/link/records.hpp"
#include "crypto-worker/main/scrub.hpp"
#include "crypto-worker/trust/identity.hpp"
#include "crypto-worker/trust/log.hpp"
#include "crypto-worker/trust/servers.hpp"
#include "crypto/sha2.hpp"
#include "identity/codec/certificates.hpp"
#include "identity/codec/display_name.hpp"
#include "identity/codec/link_messages.hpp"
#include "identity/keystore/device_keys.hpp"
#include "kt/values/directory_value.hpp"

namespace marvek::crypto_worker::link {
namespace {

namespace c = ipc::records::crypto;
namespace il = identity::link;
using identity::IdentityError;

constexpr std::size_t kAccountIdBytes = 16;

std::string text_of(std::string_view text) { return std::string(text); }
std::string text_of(const IdentityError& error) { return errors::identity_error_text_of(error); }

// Turns a library error into its text so that MARVEK_TRY can return it from a function whose
// result is a LinkResult.
template <typename T>
Result<T, std::string> or_text(Result<T, IdentityError> result) {
  if (!result) return fail(text_of(result.error()));
  return std::move(*result);
}

// The copy is an ordinary string, so whoever holds it has to clear it; link_offer wipes its own
// with main::wipe_text.
std::string text_from(const SecretBytes& bytes) {
  const auto view = bytes.view();
  return std::string(view.begin(), view.end());
}

// The directory value that lists `devices` under the server's stored statement, or nothing
// when the record has no usable statement or account.
std::optional<Bytes> account_value(const identity::KeyStore& keys, const state::ServerState& server,
                                   std::span<const identity::DeviceCertificate> devices) {
  // A server without a 16-byte account gets no value, so link_complete leaves its published list
  // as it is.
  if (server.account.bytes.size() != kAccountIdBytes) return std::nullopt;
  auto statement = identity::codec::decode_account_statement(server.statement.bytes);
  if (!statement) return std::nullopt;
  auto roster = kt::values::roster_commitment(*statement, devices, {});
  if (!roster) return std::nullopt;
  // The hash covers the statement bytes as stored, not a fresh encoding of the decoded statement.
  return kt::values::encode_directory_value(kt::values::build_identity_value(
      keys.identity_key(), *roster, marvek::crypto::sha256({server.statement.bytes})));
}

}  // namespace

// Needs a device-signing key up front, because link_complete must later sign the new device's
// certificate. Nothing is written to disk, and a second offer replaces the first.
LinkResult link_offer(state::CryptoWorker& worker) {
  if (!worker.keystore) return fail(text_of(kNoIdentityToLink));
  if (!worker.keystore->signing_key()) return fail(text_of(kCannotLink));
  SecretBytes code = MARVEK_TRY(or_text(il::generate_offer_code()));
  il::OfferState offer = MARVEK_TRY(or_text(il::start_offer(code.view())));
  // The message is encoded before offer is moved into the worker below.
  c::reply::LinkCode reply{text_from(code),
                           identity::codec::encode_link_pake_message(offer.message)};
  worker.link_offer = std::move(offer);
  LinkResult result(tl::in_place, std::in_place_type<c::reply::LinkCode>, std::move(reply));
  // A code this short lives inside the string itself, and a move leaves most of it behind.
  main::wipe_text(reply.code);
  return result;
}

// Generates the new device's keys and answers the offer. The pending join is stored as the last
// step, so a join that fails leaves an earlier pending one untouched.
LinkResult link_join(state::CryptoWorker& worker, const c::request::LinkJoin& request) {
  if (worker.keystore) return fail(text_of(kHasIdentity));
  const SecretBytes code = MARVEK_TRY(or_text(il::parse_link_code(request.code)));
  const auto offer_message =
      MARVEK_TRY(or_text(identity::codec::decode_link_pake_message(request.message)));
  // The view points into the request or at the default name, so it is valid for this call. A name
  // of only white space, such as " \t", becomes the default.
  std::string_view trimmed = unicode::trim_white_space(request.device_name);
  if (trimmed.empty()) trimmed = trust::kDefaultDeviceName;
  auto name = identity::codec::check_display_name(trimmed);
  if (!name) {
    // The rule's own words, without the generic "malformed field: " before them.
    const IdentityError& error = name.error();
    return fail(std::string(trust::kDeviceNamePrefix) +
                (error.kind() == IdentityError::Kind::Malformed ? std::string(error.field())
                                                                : text_of(error)));
  }
  identity::DeviceKeys device = MARVEK_TRY(or_text(identity::keystore::generate_device_keys()));
  const il::JoinState join = MARVEK_TRY(or_text(il::start_join(code.view())));
  // The new keys and the name go into the device offer here, so the certificate issued later
  // covers what this device chose.
  auto joined = il::finish_join(join, offer_message, device, *name);
  if (!joined) return fail(text_of(kMessagesDoNotFit));
  // Both messages are encoded before the keys are moved into the pending join.
  c::reply::LinkMessage reply{identity::codec::encode_link_pake_message(join.message),
                              identity::codec::encode_link_device_offer(joined->offer)};
  worker.link_join =
      state::PendingJoin{std::move(device), std::move(joined->keys), std::move(*name)};
  return c::CryptoReply(std::move(reply));
}

// Checks the new device's answer, certifies its keys and seals the identity for it. The order
// matters: size and count limits come before the first change to worker.identity.
LinkResult link_complete(state::CryptoWorker& worker, const c::request::LinkComplete& request) {
  if (!worker.link_offer) return fail(text_of(kNoOffer));
  // The offer is taken out before anything can fail, so each code gets one attempt. Even a message
  // that does not decode uses it up.
  const il::OfferState offer = std::move(*worker.link_offer);
  worker.link_offer.reset();

  const auto answer =
      MARVEK_TRY(or_text(identity::codec::decode_link_pake_message(request.message)));
  const auto device_offer =
      MARVEK_TRY(or_text(identity::codec::decode_link_device_offer(request.device_keys)));
  auto finished = il::finish_offer(offer, answer);
  // A failure here and one in the next check give the same text, so the reply does not tell which
  // step failed.
  if (!finished) return fail(text_of(kWrongCode));
  auto checked = il::check_device_offer(*finished, device_offer);
  if (!checked) return fail(text_of(kWrongCode));

  // Checked again because the identity may have gone since the offer was made.
  if (!worker.keystore) return fail(text_of(kNoIdentity));
  const identity::KeyStore& keys = *worker.keystore;
  if (!keys.signing_key()) return fail(text_of(kCannotLink));

  const std::uint64_t now = worker.now_ms() / 1000;
  std::vector<identity::DeviceCertificate> current =
      valid_own_devices(worker.keystore, worker.identity, now);
  // A device already on the list takes no second place. With 15 others a new one makes 16 and
  // passes; with 16 it makes 17 and is refused, while a known one stays at 16.
  const bool known = std::any_of(current.begin(), current.end(), [&](const auto& device) {
    return device.device_id == checked->device.device_id;
  });
  // The list keeps 16 devices: a 17th would be certified here and then cut from it.
  if (current.size() + (known ? 0 : 1) > kMaxOwnDevices) return fail(text_of(kTooManyDevices));

  const auto window = identity::keystore::certificate_window(now);
  identity::DeviceCertificatePair issued =
      MARVEK_TRY(or_text(identity::keystore::issue_device_certificate(
          *keys.signing_key(), checked->device, checked->name, window.not_before,
          window.not_after)));
  // This has to be a copy: the certificate in issued is moved into the transfer further down.
  current.push_back(issued.certificate);
  const std::vector<identity::DeviceCertificate> devices = own_device_set(keys, current, now);

  state::LinkData data{encode_device_certificates(devices), linked_servers(worker.identity),
                       worker.identity.verified};
  auto json = json::to_text(data, json::Style::Compact);
  if (!json) return fail(errors::json_error_text(json.error()));
  // Only a view of the JSON text, which must stay alive until SecretBytes is built from it below.
  const ByteView json_bytes(reinterpret_cast<const std::uint8_t*>(json->data()), json->size());
  if (json_bytes.size() > identity::kMaxLinkDataSize) {
    return fail(text_of(IdentityError::too_long()));
  }

  const identity::DeviceSigningKey& signing = *keys.signing_key();
  // The seeds are cloned because this device goes on using its own signing key after the link.
  identity::KeyStoreTransfer transfer{
      keys.identity_key(),
      keys.signing_certificate().certificate(),
      std::move(issued.certificate),
      std::move(issued.credential),
      identity::SigningSeeds{signing.ml_dsa_seed().clone(), signing.ed25519_seed().clone(),
                             signing.credential_seed().clone()},
      keys.recovery_blob(),
      std::nullopt,
      SecretBytes(json_bytes)};
  if (keys.held_secret()) {
    transfer.held_secret =
        identity::HeldSecret{keys.held_secret()->number, keys.held_secret()->key.clone()};
  }
  const auto sealed = MARVEK_TRY(or_text(il::seal_link_bundle(*checked, transfer)));
  Bytes bundle = identity::codec::encode_sealed_link_bundle(sealed);
  // The new device's request limit would refuse it after this device counted it as its own.
  if (bundle.size() > kMaxBundleSize) return fail(text_of(kBundleTooLarge));

  // First change to the worker's identity. Each server with an account gets a directory value that
  // already lists the new device.
  for (auto& [key, server] : worker.identity.servers) {
    if (auto value = account_value(keys, server, devices)) {
      add_published_value(server.published, *value);
    }
  }
  set_own_devices(worker.identity, devices);
  // The bundle is returned only after the new device list is saved.
  MARVEK_TRY_VOID(trust::save_state(worker));
  return c::CryptoReply(c::reply::LinkBundle{std::move(bundle)});
}

// Opens the bundle with the keys kept by link_join and installs the identity. The keystore goes to
// disk first, then into the worker, then the imported data is merged and saved.
LinkResult link_accept(state::CryptoWorker& worker, const c::request::LinkAccept& request) {
  if (worker.keystore) return fail(text_of(kHasIdentity));
  if (!worker.link_join) return fail(text_of(kNoJoin));
  // The pending join is used up even when the bundle is refused, so a retry needs a new join.
  state::PendingJoin pending = std::move(*worker.link_join);
  worker.link_join.reset();

  const auto bundle =
      MARVEK_TRY(or_text(identity::codec::decode_sealed_link_bundle(request.bundle)));
  const std::uint64_t now = worker.now_ms() / 1000;
  auto transfer = il::open_link_bundle(pending.device, pending.keys, bundle, now);
  if (!transfer) return fail(text_of(kNotThisSession));
  if (!transfer->signing_seeds) return fail(text_of(kNoSigningKeyInBundle));

  state::LinkData data;
  // Empty data means nothing to import. Data of only white space is not empty and fails in the
  // parser.
  if (!transfer->link_data.empty()) {
    const auto view = transfer->link_data.view();
    auto parsed = json::from_text<state::LinkData>(
        std::string_view(reinterpret_cast<const char*>(view.data()), view.size()));
    if (!parsed) return fail(errors::bundle_data_text(parsed.error()));
    data = std::move(*parsed);
  }

  identity::KeyStore keys = MARVEK_TRY(or_text(
      identity::keystore::key_store_from_parts(std::move(pending.device), std::move(*transfer))));
  // Saved before it is installed in memory, so a failed save leaves the worker without an
  // identity.
  if (auto saved = worker.store.save_keystore(keys); !saved) {
    return fail(errors::keystore_save_text(saved.error()));
  }

  worker.keystore.emplace(std::move(keys));
  worker.identity.device_name = std::move(pending.name);
  // Cut before the entries are examined, so one that add_linked_servers skips still uses up a
  // place among the 1,024.
  if (data.servers.size() > kMaxLinkedServers) data.servers.resize(kMaxLinkedServers);
  trust::add_linked_servers(worker.identity, data.servers);
  // Linking adds what this device lacks and never overwrites what it verified itself.
  for (auto& [identity, verified] : data.verified) {
    worker.identity.verified.try_emplace(identity, std::move(verified));
  }
  // Needs the keystore installed above, since the set is built around this device's own
  // certificate.
  const auto candidates = decode_device_certificates(data.devices);
  set_own_devices(worker.identity, own_device_set(*worker.keystore, candidates, now));
  MARVEK_TRY_VOID(trust::save_state(worker));
  return c::CryptoReply(trust::identity_status(worker, true));
}

}  // namespace marvek::crypto_worker::link
