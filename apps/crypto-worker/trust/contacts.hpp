#pragma once

// How the trust code changes a contact's record after a check, a verification or an acceptance,
// and how it reports the contact's trust state. The caller saves the identity state document
// after every change.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "crypto-worker/state/contact.hpp"
#include "crypto-worker/state/documents.hpp"
#include "crypto-worker/state/server.hpp"
#include "crypto-worker/trust/errors.hpp"

namespace marvek::crypto_worker::trust {

using VerifiedMap = std::map<std::string, state::Verified>;

inline constexpr std::string_view kNoEntryFailure = "the server reports no entry (unauthenticated)";

// A stored fingerprint text as the trust code uses it: 64 hexadecimal digits in either case give
// the lowercase form, anything else is no identity.
std::optional<std::string> fingerprint_text(const std::optional<std::string>& text);

// Whether the contact's pinned identity is one the user verified, anywhere.
bool pinned_is_verified(const VerifiedMap& verified, const state::Contact& contact);

// An identity that a lookup or a history check found for the contact's account.
struct FoundIdentity {
  state::Bytes32 fingerprint;
  std::uint64_t version = 0;
  // A history check also saw other identities bound to the account in between.
  bool others_between = false;
  // Given by a lookup: the found identity key and records, kept when they are the pinned ones.
  struct Roster {
    state::ByteString root;
    state::KtRecordBytes records;
  };
  std::optional<Roster> roster;
};

void apply_found(const VerifiedMap& verified, state::ServerState& server, state::Contact& contact,
                 const FoundIdentity& found, std::uint64_t now_ms);
// A failure that is not a contradiction of the log: the first of a run only counts.
void apply_passing_failure(const VerifiedMap& verified, state::Contact& contact, std::string reason,
                           std::uint64_t now_ms);
// A contradiction of the log (or any other outcome that is neither of the above) is the server's
// misbehaviour; the contact's identity and failure run stay as they were.
void apply_contradiction(state::ServerState& server, state::Contact& contact, std::string finding,
                         std::optional<state::ByteString> evidence = std::nullopt);
// The server reports that the account has no entry in its log.
void apply_no_entry(const VerifiedMap& verified, state::Contact& contact, std::uint64_t now_ms);
void complete_history_check(state::Contact& contact, std::uint64_t now_ms);

// The user verified the pinned identity on this server.
Result<void, TrustError> verify_contact(VerifiedMap& verified, std::string_view server_key,
                                        const state::ServerState& server, state::Contact& contact,
                                        std::uint64_t now_ms);
// Withdraws the verification of the pinned identity, whichever server it names.
void unverify_contact(VerifiedMap& verified, const state::Contact& contact);
// The user accepted the contact's new identity.
void accept_change(state::Contact& contact);

// The state the trust view reports: a stored `Unverified` or `Verified` follows the verified
// map, naming the server of the verification when it is another one.
state::Schema reported_state(const VerifiedMap& verified, std::string_view server_key,
                             const state::Contact& contact);

// Whether a direct end-to-end conversation may start with the contact (none without a record).
bool allows_direct_conversation(const state::Contact* contact);

}  // namespace marvek::crypto_worker::trust
