/*
 * Decides whether a server's signed head may join the stored log, either when the server is opened
 * or when an audit is supplied. Both paths load a LogView, check the head against the view's
 * descriptor, work on the view, copy it back with store_heads and save the worker state. A head
 * that cannot be verified becomes a recorded ServerCheck outcome, whereas an error result means
 * that the request could not be carried out. A head that still needs an audit waits as the
 * server's target, which audit_server settles once the log has caught up.
 */
#include "crypto-worker/worker/servers.hpp"

#include <utility>

#include "crypto-worker/trust/servers.hpp"

namespace marvek::crypto_worker::worker {
namespace {

namespace c = ipc::records::crypto;
using trust::HeadPlace;
using trust::LogView;

// Copies field by field into the stored type so that the result can be compared with
// identity.witnessing. A setting missed here would fall back to its default at the next open.
state::KeyTransparencySettings settings_of(const c::KeyTransparencySettings& sent) {
  state::KeyTransparencySettings settings;
  settings.default_witnesses = sent.default_witnesses;
  settings.witnesses.reserve(sent.witnesses.size());
  for (const auto& witness : sent.witnesses) {
    settings.witnesses.push_back({witness.key, witness.enabled});
  }
  settings.required = sent.required;
  settings.max_age_hours = sent.max_age_hours;
  settings.block_new_devices = sent.block_new_devices;
  return settings;
}

DispatchResult server_check(c::ServerCheck outcome) {
  return c::CryptoReply(c::reply::ServerCheckReply{std::move(outcome)});
}

// The pointer leads to the entry inside worker.identity, not to a copy; audit_server clears the
// target through it.
Result<state::ServerState*, std::string> server_of(state::CryptoWorker& worker,
                                                   std::string_view key) {
  auto found = trust::find_server(worker.identity, key);
  if (!found) return fail(found.error().message());
  return *found;
}

std::uint64_t newest_epoch(const LogView& view) {
  return view.heads.empty() ? 0 : view.heads.rbegin()->first;
}

// The freshness check is given the worker and not the LogView, so callers run store_heads before
// they ask for this outcome.
c::ServerCheck verified(const state::CryptoWorker& worker, std::string_view key,
                        std::uint64_t epoch) {
  return c::server_check::HeadVerified{epoch, trust::check_witness_freshness(worker, key)};
}

// The head check and the witnessed-checkpoint step; a failure is the recorder's outcome.
Result<c::ServerCheck, std::string> check_open_head(state::CryptoWorker& worker,
                                                    const trust::KtCalls& kt,
                                                    const c::request::OpenServer& request,
                                                    LogView& view) {
  const std::string& key = request.server_key;
  auto head = kt.decode_signed_head(request.head);
  if (head) head = kt.verify_signed_head(view.descriptor, *head);
  if (!head) return trust::record_verification_failure(worker, key, head.error());

  auto applied =
      trust::apply_witnessed_checkpoint(worker, kt, key, view, *head, request.witnessed_checkpoint);
  if (!applied) return trust::record_verification_failure(worker, key, applied.error());
  // With head 3 stored and head 4 sent, the new head is held as the target and the reply asks for
  // an audit from 3 to 4. The caller's save_state then writes the target out.
  if (const auto* held = std::get_if<trust::TargetStored>(&*applied)) {
    return c::ServerCheck(c::server_check::AuditNeeded{held->from_epoch, held->to_epoch});
  }
  const std::uint64_t epoch = head->epoch;
  MARVEK_TRY_VOID(trust::store_heads(kt, worker.identity, key, view));
  return verified(worker, key, epoch);
}

}  // namespace

DispatchResult open_server(state::CryptoWorker& worker, const trust::KtCalls& kt,
                           c::request::OpenServer request) {
  // The identity holds one set of witness settings for all servers, so opening any server can
  // change it.
  if (auto settings = settings_of(request.settings); settings != worker.identity.witnessing) {
    worker.identity.witnessing = std::move(settings);
  }
  // Decoded only to see that it can be read; trust::open_server below is given the raw bytes.
  if (auto descriptor = kt.decode_log_descriptor(request.descriptor); !descriptor) {
    // The codec's own text: the prefix already says what could not be read.
    const auto& error = descriptor.error();
    const std::string cause = error.codec() ? error.codec()->message() : error.message();
    return server_check(
        c::server_check::VerificationFailed{std::string(trust::kDescriptorPrefix) + cause});
  }

  trust::OpenServer open{request.server_label, request.descriptor, request.account_id,
                         std::nullopt};
  if (request.registration) {
    open.registration =
        state::Registration{request.registration->number, request.registration->name};
  }
  auto opened = trust::open_server(worker.identity, request.server_key, open);
  if (!opened) {
    // A changed descriptor is a finding about the server, so it is answered as an outcome, and
    // only after the state is saved. Other kinds are plain request errors.
    if (opened.error().kind() != trust::TrustError::Kind::DescriptorChanged) {
      return fail(opened.error().message());
    }
    MARVEK_TRY_VOID(trust::save_state(worker));
    return server_check(c::server_check::MisbehaviourFound{std::string(trust::kDescriptorChanged)});
  }

  // Must come after trust::open_server: a server opened for the first time has no entry before
  // that, and loading the view of an unknown server fails.
  auto view = MARVEK_TRY(trust::load_log_view(kt, worker.identity, request.server_key));
  auto outcome = MARVEK_TRY(check_open_head(worker, kt, request, view));
  // Also reached when the outcome is a recorded failure, so that record is saved too.
  MARVEK_TRY_VOID(trust::save_state(worker));
  return server_check(std::move(outcome));
}

DispatchResult audit_server(state::CryptoWorker& worker, const trust::KtCalls& kt,
                            c::request::Audit request) {
  const std::string& key = request.server_key;
  auto view = MARVEK_TRY(trust::load_log_view(kt, worker.identity, key));
  // Records the failure and makes it the reply. If the recording itself fails, MARVEK_TRY returns
  // that error from the lambda instead.
  auto failed = [&](const kt::KtError& error) -> DispatchResult {
    return server_check(MARVEK_TRY(trust::record_verification_failure(worker, key, error)));
  };

  // The length is tested before decoding, and a head that is too long is reported like any other
  // malformed one.
  if (request.head.size() > state::kMaxSignedHeadBytes) {
    return failed(kt::KtError::malformed(kt::KtCodecError::too_long(state::kMaxSignedHeadBytes)));
  }
  auto head = kt.decode_signed_head(request.head);
  if (head) head = kt.verify_signed_head(view.descriptor, *head);
  if (!head) return failed(head.error());

  auto place = kt.classify_head(view, *head);
  if (!place) return failed(place.error());
  const std::uint64_t newest = newest_epoch(view);
  // Only the newest head may be shown again, and only a proven extension moves the log on.
  if (!view.heads.empty() &&
      (*place == HeadPlace::ToAdd || (*place == HeadPlace::Known && head->epoch < newest))) {
    // With 5 as the newest epoch, showing the known head 3 again ends here, while showing 5 again
    // goes on.
    return failed(kt::KtError::epoch_rollback(newest, head->epoch));
  }
  if (*place == HeadPlace::Newer && !view.heads.empty()) {
    // The proof must lead from the newest stored head to the one sent. When no head is stored
    // there is nothing to extend, so the first head needs no audit.
    const kt::SignedHead stored = view.heads.rbegin()->second;
    if (auto proven = kt.verify_audit(view, stored, *head, request.audit); !proven) {
      return failed(proven.error());
    }
  }
  if (*place != HeadPlace::Known) {
    if (auto inserted = kt.insert_head(view, std::move(*head)); !inserted) {
      return failed(inserted.error());
    }
  }
  MARVEK_TRY_VOID(trust::store_heads(kt, worker.identity, key, view));

  // The head may have been moved into the view above, so the epoch is read back from there.
  const std::uint64_t epoch = newest_epoch(view);
  state::ServerState* server = MARVEK_TRY(server_of(worker, key));
  c::ServerCheck outcome = verified(worker, key, epoch);
  std::optional<kt::SignedHead> target;
  // A target that is empty, too long or undecodable counts as no target, and the outcome stays as
  // it is.
  if (!server->target.bytes.empty() && server->target.bytes.size() <= state::kMaxSignedHeadBytes) {
    if (auto decoded = kt.decode_signed_head(server->target.bytes)) target = std::move(*decoded);
  }
  // If the log now ends at 5 and the target is 8, the target stays and the reply asks for a
  // further audit from 5 to 8.
  if (target && target->epoch > epoch) {
    outcome = c::server_check::AuditNeeded{epoch, target->epoch};
  } else if (target) {
    bool conflict = false;
    // The log has reached the target's epoch, so the target is checked against it. One whose
    // signature does not verify is dropped without a recorded failure; one that verifies but
    // cannot be inserted is a conflict.
    if (auto checked = kt.verify_signed_head(view.descriptor, *target); checked) {
      if (auto inserted = kt.insert_head(view, std::move(*checked)); !inserted) {
        outcome = MARVEK_TRY(trust::record_verification_failure(worker, key, inserted.error()));
        conflict = true;
      }
    }
    MARVEK_TRY_VOID(trust::store_heads(kt, worker.identity, key, view));
    if (!conflict) {
      // Only a target without a conflict is cleared; after a conflict it stays, next to the
      // recorded failure that is returned.
      server->target.bytes.clear();
      outcome = verified(worker, key, newest_epoch(view));
    }
  }
  // This one save covers the new heads, the target and any failure recorded while settling it.
  MARVEK_TRY_VOID(trust::save_state(worker));
  return server_check(std::move(outcome));
}

}  // namespace marvek::crypto_worker::worker
