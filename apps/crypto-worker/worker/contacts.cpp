/*
 * Keeps the worker's record of other accounts in step with what a server's key-transparency log
 * proves, and turns that record into the view sent in reply. A lookup or history request loads the
 * log view, verifies the proof, applies the witnessed checkpoint, stores the heads and only then
 * applies the identity found. A check that fails becomes part of the contact's state and is still
 * answered with a view; bad input and failed saves are returned as errors. If the proof's head
 * first needs an audit, the reply is the epoch range and the contact's trust state stays as it
 * was. Contacts are changed in memory in worker.identity and persisted by save_state.
 */
#include "crypto-worker/worker/contacts.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/unicode.hpp"
#include "crypto-worker/trust/contacts.hpp"
#include "crypto-worker/trust/own_records.hpp"
#include "crypto-worker/trust/servers.hpp"
#include "identity/codec/records.hpp"
#include "identity/codec/wire.hpp"
#include "identity/safety/safety_number.hpp"
#include "kt/values/directory_value.hpp"

namespace marvek::crypto_worker::worker {
namespace {

namespace c = ipc::records::crypto;
namespace ct = c::contact_trust;
using state::Schema;

constexpr std::size_t kAccountIdBytes = 16;
constexpr std::string_view kComparisonTag = "MSQ1";

// Maps the stored state to the reply's variant. The choice is made at compile time, so each branch
// may read members that only its own alternative has.
c::ContactTrust trust_of(const Schema& schema) {
  return std::visit(
      [](const auto& s) -> c::ContactTrust {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Schema::Unknown>) {
          return ct::First{};
        } else if constexpr (std::is_same_v<S, Schema::NoIdentity>) {
          return ct::Second{};
        } else if constexpr (std::is_same_v<S, Schema::Unverified>) {
          return ct::Third{};
        } else if constexpr (std::is_same_v<S, Schema::Verified>) {
          return ct::Fourth{s.elsewhere};
        } else if constexpr (std::is_same_v<S, Schema::KeyChanged>) {
          return ct::Fifth{s.blocking};
        } else if constexpr (std::is_same_v<S, Schema::Unavailable>) {
          return ct::Sixth{s.reason, s.verified};
        } else {
          // Whatever is not named above, Misbehaviour among it, ends here and must have a
          // `reason`; a new alternative without one will not compile.
          return ct::Seventh{s.reason};
        }
      },
      schema.value);
}

// 64 hexadecimal digits, already checked by `fingerprint_text`.
identity::Fingerprint fingerprint_of(std::string_view hex) {
  // Handles decimal and lower-case digits only; an upper-case letter would give a wrong value
  // without an error. For example \"3f\" becomes 3 * 16 + 15 = 63.
  auto digit = [](char ch) { return ch <= '9' ? ch - '0' : ch - 'a' + 10; };
  identity::Fingerprint out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(digit(hex[2 * i]) * 16 + digit(hex[2 * i + 1]));
  }
  return out;
}

// Contacts are keyed by the hex form of the id, 32 digits for 16 bytes. Every access to the
// contacts map and to the aliases has to use this form, or the same account would get two entries.
std::string account_key(ByteView id) { return identity::codec::to_hex(id); }

Result<void, std::string> check_account(ByteView id) {
  if (id.size() != kAccountIdBytes) {
    return fail(trust::TrustError::of(trust::TrustError::Kind::AccountIdLength).message());
  }
  return {};
}

// The account's contact on the server, made when missing.
Result<std::pair<state::ServerState*, state::Contact*>, std::string> contact_of(
    state::CryptoWorker& worker, std::string_view key, ByteView id) {
  // The length is checked before anything is looked up, so a malformed id never creates a contact.
  MARVEK_TRY_VOID(check_account(id));
  auto server = trust::find_server(worker.identity, key);
  if (!server) return fail(server.error().message());
  auto contact = trust::find_or_create_contact(**server, account_key(id));
  if (!contact) return fail(contact.error().message());
  return std::pair{*server, *contact};
}

// Only reads the worker, so a request that changes something must do so before calling this.
DispatchResult view_reply(const state::CryptoWorker& worker, std::string_view key, ByteView id) {
  return c::CryptoReply(c::reply::Contact{contact_view(worker, key, id)});
}

// Changes the contact, saves, and answers with its view.
DispatchResult change_contact(
    state::CryptoWorker& worker, std::string_view key, ByteView id,
    const std::function<Result<void, std::string>(state::ServerState&, state::Contact&)>& change) {
  auto [server, contact] = MARVEK_TRY(contact_of(worker, key, id));
  // A change that fails returns before the save. The contact that contact_of may just have created
  // then stays in memory only.
  MARVEK_TRY_VOID(change(*server, *contact));
  MARVEK_TRY_VOID(trust::save_state(worker));
  return view_reply(worker, key, id);
}

// A check that failed: a contradiction of the log is the server's misbehaviour and the
// contact's state, anything else a passing failure.
void apply_failure(state::CryptoWorker& worker, std::string_view key, state::Contact& contact,
                   const kt::KtError& error) {
  // OwnKeyChanged is tested separately because is_misbehaviour need not cover it; for a contact it
  // is treated just as seriously.
  if (trust::is_misbehaviour(error) || error.kind() == kt::KtError::Kind::OwnKeyChanged) {
    // The finding is recorded for the server as well as for the contact, and what that call
    // returns becomes the contact's reason.
    contact.state.value =
        Schema::Misbehaviour{trust::record_misbehaviour(worker.identity, key, error)};
    return;
  }
  trust::apply_passing_failure(worker.identity.verified, contact, error.message(), worker.now_ms());
}

// The identity of the history's newest value, and whether a version since the one last seen
// bound another identity in between.
Result<trust::FoundIdentity, kt::KtError> found_in_history(const kt::VerifiedHistory& history,
                                                           std::uint64_t seen) {
  // Relies on a list that is not empty and runs newest first.
  const kt::VerifiedUpdate& newest = history.updates.front();
  const identity::Fingerprint current = MARVEK_TRY(kt::values::value_fingerprint(newest.value));
  trust::FoundIdentity found;
  found.fingerprint.bytes = current;
  found.version = newest.version;
  for (const auto& update : history.updates) {
    // Looks only at versions strictly between the last seen and the newest. With seen = 2 and
    // versions 5(A), 4(B), 3(A), 2(B), version 4 sets the flag although 5 and 3 agree, while
    // version 2 was judged earlier and is skipped.
    if (update.version <= seen || update.version >= newest.version) continue;
    // A value whose fingerprint cannot be read fails the whole check instead of being passed over,
    // since it might be the one that differs.
    if (MARVEK_TRY(kt::values::value_fingerprint(update.value)) != current) {
      found.others_between = true;
    }
  }
  return found;
}

constexpr std::size_t kKeyBytes = 1986;
constexpr std::size_t kRosterBytes = 32;
constexpr std::uint16_t kAccountFormat = 2;

// One alias label of the contact: proved under the lookup's own head and mapping to its account.
Result<void, kt::KtError> check_alias(const trust::KtCalls& kt, const trust::LogView& view,
                                      const kt::SignedHead& head,
                                      const identity::AccountId& account,
                                      const kt::DirectoryLabel& label, ByteView proof,
                                      const std::string& shown) {
  // A missing proof is a mismatch, not a skipped check; otherwise a server could hide a wrong
  // mapping by leaving the proof out.
  if (proof.empty())
    return fail(kt::KtError::account_mismatch(shown + " (the server sent no proof)"));
  auto alias = MARVEK_TRY(kt.verify_lookup(view, label, proof));
  // Both proofs must speak of the same state of the log. An alias proved under an older head could
  // show a mapping that has since changed.
  if (alias.head != head) {
    return fail(kt::KtError::account_mismatch(shown + " (a proof at another epoch)"));
  }
  // The format is checked as well as the bytes, and the four-iterator std::equal also compares
  // lengths, so data that merely begins with the account id does not match.
  if (alias.value.format != kAccountFormat ||
      !std::equal(alias.value.data.begin(), alias.value.data.end(), account.begin(),
                  account.end())) {
    return fail(kt::KtError::account_mismatch(shown));
  }
  return {};
}

// Checks the labels the request names, the registration number before the name, and stops at the
// first failure. A request with neither passes.
Result<void, kt::KtError> check_aliases(const trust::KtCalls& kt, const trust::LogView& view,
                                        const kt::SignedHead& head,
                                        const identity::AccountId& account,
                                        const c::request::LookUpContact& request) {
  if (request.registration_number) {
    const std::uint32_t number = *request.registration_number;
    MARVEK_TRY_VOID(check_alias(kt, view, head, account, kt::RegistrationLabel{number},
                                request.registration_lookup,
                                "registration #" + std::to_string(number)));
  }
  if (request.name) {
    // Labels hold the lower-case name, so \"ALice\" is checked as \"alice\". The length limit
    // applies to the lowered text, whose byte count can differ from the original's.
    std::string lower = unicode::to_lower_text(*request.name);
    // A name that is empty or too long for a label has nothing to be proved against, so it is
    // skipped without failing the lookup.
    if (!lower.empty() && lower.size() <= trust::kMaxLabelNameBytes) {
      const std::string shown = "the name " + lower;
      MARVEK_TRY_VOID(check_alias(kt, view, head, account, kt::NameLabel{std::move(lower)},
                                  request.name_lookup, shown));
    }
  }
  return {};
}

// Decodes the delivered records in their order; the first that does not decode names the check's
// failure.
Result<kt::values::CommittedRecord, kt::KtError> decode_records(
    const std::optional<c::CertificateRecord>& delivered) {
  namespace codec = identity::codec;
  auto malformed = [](std::string_view what) {
    return kt::KtError::record_invalid("malformed " + std::string(what));
  };
  // A record with an empty signing certificate is treated like no record at all, which gives a
  // clearer reason than a decoding error.
  if (!delivered || delivered->device_signing_certificate.empty()) {
    return fail(kt::KtError::record_invalid("no record"));
  }
  kt::values::CommittedRecord record;
  auto signing = codec::decode_device_signing_certificate(delivered->device_signing_certificate);
  if (!signing) return fail(malformed("device-signing certificate"));
  record.signing_certificate = std::move(*signing);
  for (const auto& bytes : delivered->device_certificates) {
    auto device = codec::decode_device_certificate(bytes);
    if (!device) return fail(malformed("device certificate"));
    record.devices.push_back(std::move(*device));
  }
  for (const auto& bytes : delivered->revocations) {
    auto revocation = codec::decode_device_revocation(bytes);
    if (!revocation) return fail(malformed("revocation"));
    record.revocations.push_back(std::move(*revocation));
  }
  auto statement = codec::decode_account_statement(delivered->account_statement);
  if (!statement) return fail(malformed("account statement"));
  record.statement = std::move(*statement);
  return record;
}

// Keeps the bytes as they were delivered instead of encoding the decoded records again, so what is
// stored is exactly what was checked.
state::KtRecordBytes record_bytes(const c::CertificateRecord& delivered) {
  state::KtRecordBytes bytes;
  bytes.device_signing_certificate = {delivered.device_signing_certificate};
  for (const auto& device : delivered.device_certificates) bytes.devices.push_back({device});
  for (const auto& revocation : delivered.revocations) bytes.revocations.push_back({revocation});
  bytes.statement = {delivered.account_statement};
  return bytes;
}

// The aliases, then the records the looked-up value commits to; the identity found.
Result<trust::FoundIdentity, kt::KtError> found_by_lookup(
    const trust::KtCalls& kt, const trust::LogView& view, const kt::VerifiedLookup& lookup,
    const identity::AccountId& account, const c::request::LookUpContact& request) {
  // The aliases come first: if the name or number leads to another account, the records of this
  // one need not be decoded.
  MARVEK_TRY_VOID(check_aliases(kt, view, lookup.head, account, request));
  // The identity key and the roster commitment are read from the value's data.
  if (lookup.value.data.size() < kKeyBytes + kRosterBytes) return fail(kt::KtError::bad_value());
  const auto record = MARVEK_TRY(decode_records(request.record));
  // Ties the delivered records to the value proved by the log and to this account; the fingerprint
  // used below comes from this result and not from the unverified record.
  const auto verified = MARVEK_TRY(kt.verify_committed_record(view, lookup.value, record, account));
  trust::FoundIdentity found;
  found.fingerprint.bytes = verified.fingerprint;
  found.version = lookup.version;
  const Bytes& data = lookup.value.data;
  Bytes root(data.begin() + kKeyBytes, data.begin() + kKeyBytes + kRosterBytes);
  // request.record holds a value here, because decode_records has already refused a missing one.
  found.roster = trust::FoundIdentity::Roster{{std::move(root)}, record_bytes(*request.record)};
  return found;
}

// The lookup found this device's own identity under this server's own account: the records it
// delivered are this account's own.
bool is_own_identity(const state::CryptoWorker& worker, const state::ServerState& server,
                     ByteView id, const trust::FoundIdentity& found) {
  // Without a key store there is no own identity to compare. The length test excludes sessions
  // without an account, and both the account and the fingerprint must match.
  return worker.keystore && server.account.bytes.size() == kAccountIdBytes &&
         std::equal(server.account.bytes.begin(), server.account.bytes.end(), id.begin(),
                    id.end()) &&
         found.fingerprint.bytes == worker.keystore->fingerprint();
}

}  // namespace

c::ContactView contact_view(const state::CryptoWorker& worker, std::string_view server_key,
                            ByteView account_id) {
  // Stands in for an account the worker does not know, so viewing a stranger gives a default view
  // without adding a contact.
  static const state::Contact kNewContact;
  const state::ServerState* server = nullptr;
  const state::Contact* contact = &kNewContact;
  if (auto it = worker.identity.servers.find(std::string(server_key));
      it != worker.identity.servers.end()) {
    server = &it->second;
    if (auto found = server->contacts.find(account_key(account_id));
        found != server->contacts.end()) {
      contact = &found->second;
    }
  }

  // This is a copy for display. The overlay below changes only what is shown, and the stored state
  // comes back once the witness notice is gone.
  Schema shown = trust::reported_state(worker.identity.verified, server_key, *contact);
  const bool verified = shown.is<Schema::Verified>();
  // Only these two states vouch for a current identity, so only they are hidden by a witness
  // notice. More serious states such as a changed key stay visible.
  if (verified || shown.is<Schema::Unverified>()) {
    const auto witness = trust::check_witness_freshness(worker, server_key);
    if (const auto* notice = std::get_if<c::witness_status::WitnessNotice>(&witness)) {
      // `verified` keeps the fact that the contact had been verified, which the Unavailable state
      // would otherwise lose.
      shown.value = Schema::Unavailable{notice->text, verified};
    }
  }

  c::ContactView view;
  view.identifier = std::string(server_key);
  view.account_id = Bytes(account_id.begin(), account_id.end());
  view.trust = trust_of(shown);
  view.first_note = contact->pinned;
  view.third_note = contact->pending_change;
  view.flag = contact->direct;

  // A session without a 16-byte account id is never taken for the contact itself.
  const bool itself = server != nullptr && server->account.bytes.size() == kAccountIdBytes &&
                      std::equal(server->account.bytes.begin(), server->account.bytes.end(),
                                 account_id.begin(), account_id.end());
  const auto pinned = trust::fingerprint_text(contact->pinned);
  // A safety number needs two different parties, so it is left out for the own account, without a
  // key store and when no valid fingerprint is pinned.
  if (pinned && !itself && worker.keystore) {
    const identity::Fingerprint own = worker.keystore->fingerprint();
    const identity::Fingerprint other = fingerprint_of(*pinned);
    view.second_note = std::string(identity::safety::safety_number_for(own, other).digits());
    // Sorting the two fingerprints makes the key the same on both sides, whichever one is `own`.
    // std::minmax returns references, so it must be given named variables and not temporaries. The
    // key is 4 + 32 + 32 = 68 bytes.
    const auto& [low, high] = std::minmax(own, other);
    view.key.assign(kComparisonTag.begin(), kComparisonTag.end());
    view.key.insert(view.key.end(), low.begin(), low.end());
    view.key.insert(view.key.end(), high.begin(), high.end());
  }
  return view;
}

DispatchResult look_up_contact(state::CryptoWorker& worker, const trust::KtCalls& kt,
                               const c::request::LookUpContact& request) {
  const std::string& key = request.server_key;
  const Bytes& id = request.account_id;
  MARVEK_TRY_VOID(check_account(id));
  // Loaded before the contact is fetched or created, so a request for a server without a usable
  // log leaves no new contact behind.
  auto view = MARVEK_TRY(trust::load_log_view(kt, worker.identity, key));
  const auto entry = MARVEK_TRY(contact_of(worker, key, id));
  state::ServerState* server = entry.first;
  state::Contact* contact = entry.second;
  // Set before the proof is checked, so it is also saved when the lookup fails or has to wait for
  // an audit.
  if (request.flag) contact->direct = true;  // never back to false
  identity::AccountId account{};
  std::copy(id.begin(), id.end(), account.begin());
  // Shared by success and failed checks: both save first, so the view in the reply describes a
  // state already on disk.
  auto finish = [&]() -> DispatchResult {
    MARVEK_TRY_VOID(trust::save_state(worker));
    return view_reply(worker, key, id);
  };
  auto failed = [&](const kt::KtError& error) {
    apply_failure(worker, key, *contact, error);
    return finish();
  };

  kt::AccountLabel label;
  label.id = account;
  auto lookup = kt.verify_lookup(view, label, request.lookup);
  if (!lookup) return failed(lookup.error());
  // Must come before anything is taken from the lookup: the proof is sound under its own head, but
  // that head still has to be connected to the log this device follows.
  auto applied = trust::apply_witnessed_checkpoint(worker, kt, key, view, lookup->head,
                                                   request.witnessed_checkpoint);
  if (!applied) return failed(applied.error());
  if (const auto* held = std::get_if<trust::TargetStored>(&*applied)) {
    MARVEK_TRY_VOID(trust::save_state(worker));
    // Nothing has been applied to the contact's trust; the lookup has to be repeated once the
    // audit has covered this range.
    return c::CryptoReply(c::reply::AuditRange{held->from_epoch, held->to_epoch});
  }
  // The heads are stored before the records are judged, so the progress of the log is kept even if
  // the aliases or records then fail.
  MARVEK_TRY_VOID(trust::store_heads(kt, worker.identity, key, view));
  auto found = found_by_lookup(kt, view, *lookup, account, request);
  if (!found) return failed(found.error());
  trust::apply_found(worker.identity.verified, *server, *contact, *found, worker.now_ms());
  // When the user looks up their own account, the delivered records may include ones this device
  // lacks, so they are adopted along with the encoded value that commits to them.
  if (found->roster && is_own_identity(worker, *server, id, *found)) {
    auto adopted = trust::adopt_own_records(worker, key, found->roster->records,
                                            kt::values::encode_directory_value(lookup->value));
    if (!adopted) return fail(adopted.error().message());
  }
  // Only a verified lookup may tie the registration number to this account.
  if (request.registration_number) {
    trust::record_alias(*server, *request.registration_number, account_key(id));
  }
  return finish();
}

DispatchResult check_contact_history(state::CryptoWorker& worker, const trust::KtCalls& kt,
                                     const c::request::CheckContactHistory& request) {
  const std::string& key = request.server_key;
  const Bytes& id = request.account_id;
  MARVEK_TRY_VOID(check_account(id));
  auto view = MARVEK_TRY(trust::load_log_view(kt, worker.identity, key));
  const auto entry = MARVEK_TRY(contact_of(worker, key, id));
  state::ServerState* server = entry.first;
  state::Contact* contact = entry.second;
  // The version up to which earlier checks have looked; found_in_history examines only what came
  // after it.
  const std::uint64_t seen = contact->checked_version;
  auto finish = [&]() -> DispatchResult {
    // Runs for failed checks too, so a failure also counts as a completed check. Only the audit
    // path below skips it.
    trust::complete_history_check(*contact, worker.now_ms());
    MARVEK_TRY_VOID(trust::save_state(worker));
    return view_reply(worker, key, id);
  };
  auto failed = [&](const kt::KtError& error) {
    apply_failure(worker, key, *contact, error);
    return finish();
  };

  kt::AccountLabel label;
  std::copy(id.begin(), id.end(), label.id.begin());
  auto history = kt.verify_history(view, label, request.history);
  if (!history) return failed(history.error());
  auto applied = trust::apply_witnessed_checkpoint(worker, kt, key, view, history->head,
                                                   request.witnessed_checkpoint);
  if (!applied) return failed(applied.error());
  if (const auto* held = std::get_if<trust::TargetStored>(&*applied)) {
    // The contact waits for the audit that reaches the announced head.
    MARVEK_TRY_VOID(trust::save_state(worker));
    return c::CryptoReply(c::reply::AuditRange{held->from_epoch, held->to_epoch});
  }
  MARVEK_TRY_VOID(trust::store_heads(kt, worker.identity, key, view));
  // Unlike a lookup, a history brings no records, so the identity found here has no roster and no
  // own records can be adopted from it.
  auto found = found_in_history(*history, seen);
  if (!found) return failed(found.error());
  trust::apply_found(worker.identity.verified, *server, *contact, *found, worker.now_ms());
  return finish();
}

DispatchResult record_absent_contact(state::CryptoWorker& worker,
                                     const c::request::RecordAbsentContact& request) {
  const auto& id = request.account_id;
  state::Contact* contact = MARVEK_TRY(contact_of(worker, request.server_key, id)).second;
  // Without the flag the contact is only tracked, and kept in memory until the next save.
  if (!request.flag) return view_reply(worker, request.server_key, id);
  // Reached only when the request sets the flag; the state is then changed and saved, where the
  // unflagged path does neither.
  trust::apply_no_entry(worker.identity.verified, *contact, worker.now_ms());
  MARVEK_TRY_VOID(trust::save_state(worker));
  return view_reply(worker, request.server_key, id);
}

DispatchResult show_contact(state::CryptoWorker& worker, const c::request::ShowContact& request) {
  // The only check needed: an unknown server or account is answered with the default view, and
  // nothing is created or saved.
  MARVEK_TRY_VOID(check_account(request.account_id));
  return view_reply(worker, request.server_key, request.account_id);
}

DispatchResult verify_contact(state::CryptoWorker& worker,
                              const c::request::VerifyContact& request) {
  return change_contact(
      worker, request.server_key, request.account_id,
      [&](state::ServerState& server, state::Contact& contact) -> Result<void, std::string> {
        // The verification is entered in the worker's `verified` store as well as in the contact,
        // so it gets the server key and may refuse; a refusal leaves the state unsaved.
        auto verified = trust::verify_contact(worker.identity.verified, request.server_key, server,
                                              contact, worker.now_ms());
        if (!verified) return fail(verified.error().message());
        return {};
      });
}

DispatchResult remove_verification(state::CryptoWorker& worker,
                                   const c::request::RemoveVerification& request) {
  return change_contact(worker, request.server_key, request.account_id,
                        [&](state::ServerState&, state::Contact& contact) {
                          // Gets the `verified` store too, because a verification is held there
                          // and not in the contact alone.
                          trust::unverify_contact(worker.identity.verified, contact);
                          return Result<void, std::string>{};
                        });
}

DispatchResult accept_contact_identity(state::CryptoWorker& worker,
                                       const c::request::AcceptContactIdentity& request) {
  return change_contact(worker, request.server_key, request.account_id,
                        [](state::ServerState&, state::Contact& contact) {
                          // Gets only the contact, so accepting a changed identity adds nothing to
                          // the `verified` store; verifying the new identity remains a separate
                          // request.
                          trust::accept_change(contact);
                          return Result<void, std::string>{};
                        });
}

}  // namespace marvek::crypto_worker::worker
