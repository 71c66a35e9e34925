#pragma once

// The requests that act on one contact, another account on one server: looking it up and
// checking its label history on the server's log, recording that the server knows no identity for
// it, showing it, verifying or unverifying its identity and accepting a changed one. Each answers
// with the contact's trust view. A lookup that finds this device's own identity under the
// server's own account also adopts the records it delivered as this account's own.

#include <string_view>

#include "base/bytes.hpp"
#include "crypto-worker/trust/log.hpp"
#include "crypto-worker/worker/dispatch.hpp"

namespace marvek::crypto_worker::worker {

// What the desktop shows of a contact; a server or contact never seen shows a new contact.
// Never fails and changes nothing. The fields: identifier = the server key, trust = the displayed
// state (the stored state's alternatives in order), first note = the pinned fingerprint, second
// note = the 60-digit safety number, key = the comparison code ("MSQ1" and the two fingerprints,
// the smaller first), third note = the pending change, flag = met in a direct conversation.
ipc::records::crypto::ContactView contact_view(const state::CryptoWorker& worker,
                                               std::string_view server_key, ByteView account_id);

DispatchResult look_up_contact(state::CryptoWorker& worker, const trust::KtCalls& kt,
                               const ipc::records::crypto::request::LookUpContact& request);
DispatchResult check_contact_history(
    state::CryptoWorker& worker, const trust::KtCalls& kt,
    const ipc::records::crypto::request::CheckContactHistory& request);
DispatchResult record_absent_contact(
    state::CryptoWorker& worker, const ipc::records::crypto::request::RecordAbsentContact& request);
DispatchResult show_contact(state::CryptoWorker& worker,
                            const ipc::records::crypto::request::ShowContact& request);
DispatchResult verify_contact(state::CryptoWorker& worker,
                              const ipc::records::crypto::request::VerifyContact& request);
DispatchResult remove_verification(
    state::CryptoWorker& worker, const ipc::records::crypto::request::RemoveVerification& request);
DispatchResult accept_contact_identity(
    state::CryptoWorker& worker,
    const ipc::records::crypto::request::AcceptContactIdentity& request);

}  // namespace marvek::crypto_worker::worker
