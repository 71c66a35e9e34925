/*
 * Answers the requests that bind this identity to an account and later check that the server's log
 * still shows that binding. Binding builds a directory value from the identity key, the devices
 * and a signed statement, and stores it in the server's state before replying. The publication
 * check and the monitoring of the own account compare against those stored values. Both monitoring
 * requests take the same path: load the log view, verify the history proof, run the trust rules,
 * save the state and turn the outcome into a reply.
 */
#include "crypto-worker/worker/binding.hpp"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "base/unicode.hpp"
#include "crypto-worker/errors/texts.hpp"
#include "crypto-worker/link/own_devices.hpp"
#include "crypto-worker/trust/identity.hpp"
#include "crypto-worker/trust/servers.hpp"
#include "crypto/sha2.hpp"
#include "identity/codec/certificates.hpp"
#include "identity/codec/keys.hpp"
#include "kt/codec/messages.hpp"
#include "kt/values/directory_value.hpp"

namespace marvek::crypto_worker::worker {
namespace {

namespace c = ipc::records::crypto;
namespace own = c::own_label_check;
using trust::LogView;

// Handlers compare the stored account with this length before copying it into a fixed-size id,
// because std::copy does not check the room at its destination.
constexpr std::size_t kAccountIdBytes = 16;

DispatchResult own_label(c::OwnLabelCheck outcome) {
  return c::CryptoReply(c::reply::OwnLabel{std::move(outcome)});
}

// Looks the server up in the worker's own state, so changes made through the pointer are what
// save_state later writes. An unknown key becomes an error text.
Result<state::ServerState*, std::string> server_of(state::CryptoWorker& worker,
                                                   std::string_view key) {
  auto found = trust::find_server(worker.identity, key);
  if (!found) return fail(found.error().message());
  return *found;
}

// Always a failure. Wrapped in MARVEK_TRY_VOID it ends the calling handler, so the code after such
// a check can rely on the condition.
Result<void, std::string> refusal(trust::TrustError::Kind kind) {
  return fail(trust::TrustError::of(kind).message());
}

// What a key-transparency failure about an own label makes of the request. Only a changed own
// key raises the alarm; the state is saved whatever the outcome.
DispatchResult own_binding_failure(state::CryptoWorker& worker, std::string_view key,
                                   const kt::KtError& error) {
  // The mildest outcome comes first and stands for failures that prove nothing against the server;
  // the branches below replace it.
  c::OwnLabelCheck outcome = own::OwnLabelUnverified{error.message()};
  if (trust::is_misbehaviour(error)) {
    outcome = own::OwnLabelMisbehaviour{trust::record_misbehaviour(worker.identity, key, error)};
  } else if (error.kind() == kt::KtError::Kind::OwnKeyChanged) {
    // Has the same wording as the alarm that the trust rules raise for a foreign version, with the
    // error's message in the brackets.
    std::string alarm =
        "Someone else's key was bound to your account on this server (" + error.message() +
        "). If this wasn't you, the server or someone with access to it is impersonating you.";
    // Stored as a copy before the text is moved into the reply; the other order would store an
    // emptied string.
    MARVEK_TRY(server_of(worker, key))->alarm = alarm;
    outcome = own::OwnLabelAlarm{std::move(alarm)};
  }
  MARVEK_TRY_VOID(trust::save_state(worker));
  return own_label(std::move(outcome));
}

// A verified history, or the reply that ended the request before it could be compared.
using CheckedHistory = std::variant<std::vector<trust::LabelVersion>, c::CryptoReply>;

// Verifies the history proof of `label`, relates its head to the log and runs the
// witnessed-checkpoint step; an accepted head joins the stored heads.
Result<CheckedHistory, std::string> check_history(state::CryptoWorker& worker,
                                                  const trust::KtCalls& kt, std::string_view key,
                                                  LogView& view, const kt::DirectoryLabel& label,
                                                  ByteView proof,
                                                  const std::optional<Bytes>& checkpoint) {
  // Wraps the reply to a failed proof as a successful result, so the handler sends it as it is.
  // Error texts remain for failures to look up the server or save the state.
  auto ended = [&](const kt::KtError& error) -> Result<CheckedHistory, std::string> {
    return CheckedHistory(MARVEK_TRY(own_binding_failure(worker, key, error)));
  };
  // Comes first because the checkpoint step works on the head that this proof yields.
  auto history = kt.verify_history(view, label, proof);
  if (!history) return ended(history.error());
  auto applied =
      trust::apply_witnessed_checkpoint(worker, kt, key, view, history->head, checkpoint);
  if (!applied) return ended(applied.error());
  if (const auto* held = std::get_if<trust::TargetStored>(&*applied)) {
    // The announced head waits for the audit that reaches it, as when the server was opened.
    MARVEK_TRY_VOID(trust::save_state(worker));
    // On this path the history is not compared and the view's heads are not stored here; the reply
    // names the epochs to audit.
    return CheckedHistory(c::CryptoReply(c::reply::AuditRange{held->from_epoch, held->to_epoch}));
  }
  MARVEK_TRY_VOID(trust::store_heads(kt, worker.identity, key, view));

  std::vector<trust::LabelVersion> versions;
  versions.reserve(history->updates.size());
  // Not const, because the data is moved out of each update. The order is kept, as the trust rules
  // depend on it.
  for (auto& update : history->updates) {
    versions.push_back(
        {update.version, update.epoch, {update.value.format, std::move(update.value.data)}});
  }
  return CheckedHistory(std::move(versions));
}

// The trust rules' answer as the reply: a finding they recorded is the server's misbehaviour,
// any other text the alarm they raised.
DispatchResult answer(state::CryptoWorker& worker, std::string_view key,
                      Result<trust::MonitorAnswer, trust::TrustError> monitored) {
  // A refusal by the rules is an error text. Alarms and findings arrive as successful answers and
  // are saved before the reply is made.
  if (!monitored) return fail(monitored.error().message());
  MARVEK_TRY_VOID(trust::save_state(worker));
  const state::ServerState& server = *MARVEK_TRY(server_of(worker, key));
  if (const auto* progress = std::get_if<trust::Progress>(&*monitored)) {
    return own_label(own::OwnLabelConsistent{progress->newest, progress->flag});
  }
  std::string text = std::get<std::string>(std::move(*monitored));
  // The answer's text alone does not say which kind it is. The rules store a finding in
  // misbehaviour word for word, so equality identifies it; an older finding with another text does
  // not match, and the answer is then an alarm.
  if (server.misbehaviour == text) return own_label(own::OwnLabelMisbehaviour{std::move(text)});
  return own_label(own::OwnLabelAlarm{std::move(text)});
}

// The caller must have checked that the account has kAccountIdBytes bytes.
kt::AccountLabel account_label(const state::ServerState& server) {
  kt::AccountLabel label;
  std::copy(server.account.bytes.begin(), server.account.bytes.end(), label.id.begin());
  return label;
}

// The stored statement when it still speaks for this identity, this log and this account.
std::optional<identity::AccountStatement> reusable_statement(const state::ServerState& server,
                                                             const identity::KeyStore& keys,
                                                             const identity::ServerId& log,
                                                             const identity::AccountId& account) {
  if (server.statement.bytes.empty()) return std::nullopt;
  auto statement = identity::codec::decode_account_statement(server.statement.bytes);
  // A statement made for another log or another account must not be reused, even if its signature
  // is good.
  if (!statement || statement->server != log || statement->account != account) {
    return std::nullopt;
  }
  // Checked against the current signing certificate, so a statement from an earlier identity is
  // signed anew.
  if (!identity::codec::verify_account_statement(*statement, keys.signing_certificate())) {
    return std::nullopt;
  }
  return std::move(*statement);
}

// This device's certificate and every stored certificate of this identity's other devices
// that verifies and is valid now, one per device, in device order and at most 16.
std::vector<identity::DeviceCertificate> current_devices(const state::CryptoWorker& worker,
                                                         std::uint64_t now_s) {
  auto devices = link::valid_own_devices(worker.keystore, worker.identity, now_s);
  if (devices.size() > link::kMaxOwnDevices) devices.resize(link::kMaxOwnDevices);
  return devices;
}

}  // namespace

// Works in four stages: ensure that an identity exists, renew the device certificate if it expires
// soon, reuse or sign the account statement, then derive the directory value and the records from
// them. The binding is stored and saved before the reply, so the caller does not receive records
// for a value that this device would later fail to recognise.
DispatchResult bind_account(state::CryptoWorker& worker, const trust::KtCalls& kt,
                            const c::request::BindAccount& request) {
  // Must run first, since everything below needs the key store. Its result is passed on in the
  // reply as well.
  auto created = trust::create_identity(worker, request.device_name);
  if (!created) return fail(std::move(created).error());
  const std::string& key = request.server_key;
  const state::ServerState* server = MARVEK_TRY(server_of(worker, key));
  // A guest's account is empty, so its length is 0 and the request ends here.
  if (server->account.bytes.size() != kAccountIdBytes) {
    MARVEK_TRY_VOID(refusal(trust::TrustError::Kind::GuestCannotBind));
  }
  auto descriptor = kt.decode_log_descriptor(server->descriptor.bytes);
  if (!descriptor) return fail(descriptor.error().message());
  const identity::ServerId log = kt::codec::log_id(*descriptor).bytes;
  identity::AccountId account{};
  std::copy(server->account.bytes.begin(), server->account.bytes.end(), account.begin());

  // The worker's clock counts milliseconds while certificates and statements use whole seconds:
  // 12,345 ms becomes 12.
  const std::uint64_t now_s = worker.now_ms() / 1000;
  if (!worker.keystore) return fail(std::string("no identity"));
  identity::KeyStore& keys = *worker.keystore;
  // A certificate that ends exactly kRenewAheadSeconds from now is still kept; one second less and
  // it is renewed.
  if (keys.device_certificate().not_after < now_s + kRenewAheadSeconds) {
    // Renewed on a copy that replaces the key store only once it is on disk: a failed save
    // must leave the old certificate in memory as well.
    const auto window = identity::keystore::certificate_window(now_s);
    // Encoding and decoding again produces an independent key store to renew.
    auto renewed = identity::keystore::decode_key_store_record(
        identity::keystore::encode_key_store_record(keys).view());
    if (renewed) {
      if (auto r = identity::keystore::renew_own_certificate(*renewed, window.not_before,
                                                             window.not_after);
          !r) {
        // Puts the renewal error into the same result, so one branch below reports both a failed
        // copy and a failed renewal.
        renewed = fail(std::move(r).error());
      }
    }
    if (!renewed) {
      return fail("cannot renew this device's certificate: " + renewed.error().message());
    }
    if (auto saved = worker.store.save_keystore(*renewed); !saved) {
      return fail(errors::keystore_save_text(saved.error()));
    }
    keys = std::move(*renewed);
  }

  // Reuse needs no signing key, so a device without one can still bind while its stored statement
  // holds. It fails with kCannotSign when a new one is due.
  std::optional<identity::AccountStatement> statement =
      reusable_statement(*server, keys, log, account);
  if (!statement) {
    if (!keys.signing_key()) return fail(std::string(kCannotSign));
    auto signed_statement =
        identity::codec::sign_account_statement(*keys.signing_key(), log, account, now_s);
    if (!signed_statement) return fail(signed_statement.error().message());
    statement = std::move(*signed_statement);
  }
  // The same bytes are hashed into the value, sent in the records and stored with the server.
  // Encoding once keeps the three identical.
  const Bytes encoded_statement = identity::codec::encode_account_statement(*statement);

  // Read after the renewal, so the list reflects the new certificate. The roster commitment and
  // the records sent below must use this same list in the same order, or the commitment would not
  // describe the certificates.
  const auto devices = current_devices(worker, now_s);
  auto roster = kt::values::roster_commitment(*statement, devices, {});
  if (!roster) return fail(roster.error().message());
  const Bytes value = kt::values::encode_directory_value(kt::values::build_identity_value(
      keys.identity_key(), *roster, crypto::sha256({encoded_statement})));

  c::BindingRecords records;
  identity::codec::encode_composite_public_key(keys.identity_key(), records.composite_public_key);
  records.device_signing_certificate =
      identity::codec::encode_device_signing_certificate(keys.signing_certificate().certificate());
  for (const auto& device : devices) {
    records.device_certificates.push_back(identity::codec::encode_device_certificate(device));
  }
  records.account_statement = encoded_statement;
  records.created = *created;

  state::ServerState& bound = *MARVEK_TRY(server_of(worker, key));
  // Makes this value the last published entry, which monitoring takes as the latest binding and
  // check_publication accepts.
  if (auto kept = trust::bind_account(bound, {encoded_statement}, value); !kept) {
    return fail(kept.error().message());
  }
  MARVEK_TRY_VOID(trust::save_state(worker));
  return c::CryptoReply(c::reply::Binding{std::move(records)});
}

// Reads the state without changing it, so there is nothing to save. The value must be one that
// bind_account stored or that was queued for publication.
DispatchResult check_publication(state::CryptoWorker& worker,
                                 const c::request::CheckPublication& request) {
  const state::ServerState& server = *MARVEK_TRY(server_of(worker, request.server_key));
  if (auto checked = trust::check_publication(server, request.value); !checked) {
    return fail(checked.error().message());
  }
  return c::CryptoReply(c::reply::Done{});
}

// Checks the versions of the own account label against the values this device published. The
// current time is passed on so that the rules can record when the check last moved forward.
DispatchResult monitor_own_account(state::CryptoWorker& worker, const trust::KtCalls& kt,
                                   const c::request::MonitorOwnAccount& request) {
  const std::string& key = request.server_key;
  auto view = MARVEK_TRY(trust::load_log_view(kt, worker.identity, key));
  const state::ServerState* server = MARVEK_TRY(server_of(worker, key));
  if (server->account.bytes.size() != kAccountIdBytes) {
    MARVEK_TRY_VOID(refusal(trust::TrustError::Kind::AccountIdLength));
  }
  const kt::DirectoryLabel label = account_label(*server);
  auto checked = MARVEK_TRY(
      check_history(worker, kt, key, view, label, request.history, request.witnessed_checkpoint));
  // The request was already settled by a failed proof or a pending audit, so the rules must not
  // run.
  if (auto* reply = std::get_if<c::CryptoReply>(&checked)) return std::move(*reply);
  const auto& history = std::get<std::vector<trust::LabelVersion>>(checked);
  return answer(
      worker, key,
      trust::monitor_own_account(*MARVEK_TRY(server_of(worker, key)), history, worker.now_ms()));
}

// Checks the label by which others look this account up: the name if the request gives one,
// otherwise the registration number.
DispatchResult monitor_own_name(state::CryptoWorker& worker, const trust::KtCalls& kt,
                                const c::request::MonitorOwnName& request) {
  using Kind = trust::TrustError::Kind;
  const std::string& key = request.server_key;
  auto view = MARVEK_TRY(trust::load_log_view(kt, worker.identity, key));
  const state::ServerState* server = MARVEK_TRY(server_of(worker, key));
  if (server->account.bytes.size() != kAccountIdBytes)
    MARVEK_TRY_VOID(refusal(Kind::AccountIdLength));
  if (!server->registration) MARVEK_TRY_VOID(refusal(Kind::NoRegistration));

  // Starts with the registration number; a requested name replaces it below once it has passed its
  // checks.
  kt::DirectoryLabel label = kt::RegistrationLabel{server->registration->first};
  if (request.name) {
    std::string lower = unicode::to_lower_text(*request.name);
    // The stored name is compared as it stands, so "ALICE" matches a stored "alice". A foreign
    // name is refused as such before its length is looked at.
    if (lower != server->registration->second) MARVEK_TRY_VOID(refusal(Kind::NotOurName));
    if (lower.empty() || lower.size() > trust::kMaxLabelNameBytes) {
      MARVEK_TRY_VOID(refusal(Kind::NameTooLong));
    }
    label = kt::NameLabel{std::move(lower)};
  }
  auto checked = MARVEK_TRY(
      check_history(worker, kt, key, view, label, request.history, request.witnessed_checkpoint));
  if (auto* reply = std::get_if<c::CryptoReply>(&checked)) return std::move(*reply);
  const auto& history = std::get<std::vector<trust::LabelVersion>>(checked);
  // The name is passed as requested, because the rules lowercase it themselves. The server is
  // looked up again, since check_history may have changed the state.
  return answer(
      worker, key,
      trust::monitor_own_label(*MARVEK_TRY(server_of(worker, key)), request.name, history));
}

}  // namespace marvek::crypto_worker::worker
