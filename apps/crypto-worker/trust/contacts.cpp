/*
 * Moves a contact between its trust states as checks, verifications and acceptances come in.
 * Stored fingerprints pass through fingerprint_text before they are compared or looked up, so
 * damaged text counts as no identity. The verified map, keyed by fingerprint, is what decides
 * whether an identity is verified: the rules here never store Verified in a contact, and
 * reported_state derives it from the map when asked. Contradictions are also recorded on the
 * server.
 */
#include "crypto-worker/trust/contacts.hpp"

#include <algorithm>
#include <limits>

#include "crypto-worker/trust/servers.hpp"
#include "identity/codec/wire.hpp"

namespace marvek::crypto_worker::trust {
namespace {

using state::Contact;
using state::Schema;

constexpr std::size_t kFingerprintDigits = 64;

// Rules that apply a check's outcome write both fingerprints back in their canonical form.
void normalise(Contact& contact) {
  // Text that is no fingerprint becomes empty here, so the callers' plain tests for a pinned
  // identity cover damaged records too.
  contact.pinned = fingerprint_text(contact.pinned);
  contact.pending_change = fingerprint_text(contact.pending_change);
}

}  // namespace

std::optional<std::string> fingerprint_text(const std::optional<std::string>& text) {
  if (!text || text->size() != kFingerprintDigits) return std::nullopt;
  std::string out = *text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return std::nullopt;
    }
  }
  return out;
}

bool pinned_is_verified(const VerifiedMap& verified, const Contact& contact) {
  const auto pinned = fingerprint_text(contact.pinned);
  // The map's keys are lowercase, so an uppercase pin would be missed without the conversion.
  return pinned && verified.contains(*pinned);
}

void apply_found(const VerifiedMap& verified, state::ServerState& server, Contact& contact,
                 const FoundIdentity& found, std::uint64_t now_ms) {
  // This comes before any other change, so a contradiction leaves the pin and the checked version
  // alone. The same version again is fine: with 5 checked, 5 passes and 4 is a contradiction.
  if (found.version < contact.checked_version) {
    apply_contradiction(server, contact, went_back_text(contact.checked_version, found.version));
    return;
  }
  normalise(contact);
  const std::string fingerprint = identity::codec::to_hex(found.fingerprint.bytes);
  contact.checked_version = found.version;
  contact.failures = 0;
  contact.first_failure_ms.reset();
  if (!contact.pinned) {
    contact.pinned = fingerprint;
    contact.state.value = Schema::Unverified{};
  } else if (*contact.pinned == fingerprint) {
    contact.pending_change.reset();
    // Seeing the new pin again on the next check must not wipe out a key change that the user has
    // yet to act on.
    if (!contact.state.is<Schema::KeyChanged>()) contact.state.value = Schema::Unverified{};
    if (found.others_between) {
      contact.notice = "Another identity was bound to this account for a while and removed again.";
    }
  } else if (verified.contains(*contact.pinned)) {
    // The verified pin stays in place and the new identity only waits beside it, until
    // accept_change moves it over.
    contact.pending_change = fingerprint;
    contact.state.value = Schema::KeyChanged{true};
    contact.notice =
        "This contact's identity changed. They were verified; compare safety numbers again before "
        "you trust the new identity.";
  } else {
    // Nobody verified the old identity, so the pin moves at once and the change does not block.
    contact.pinned = fingerprint;
    contact.state.value = Schema::KeyChanged{false};
    contact.notice = "This contact's identity changed.";
  }
  // Tested after the branches above, when the pin may have moved to the found identity. A change
  // held back in pending_change fails the comparison, so its roster is not stored.
  if (found.roster && contact.pinned == fingerprint) {
    contact.roster_root = found.roster->root;
    contact.roster = found.roster->records;
    contact.roster_ms = now_ms;
  }
}

void apply_passing_failure(const VerifiedMap& verified, Contact& contact, std::string reason,
                           std::uint64_t now_ms) {
  normalise(contact);
  const bool first = contact.failures == 0;
  // Stops at the maximum, because wrapping round to 0 would make the next failure look like the
  // first of a run.
  if (contact.failures < std::numeric_limits<std::uint32_t>::max()) ++contact.failures;
  if (first) {
    // The first failure leaves the state as it was. With failures at 50 and 60, the one at 60 sets
    // Unavailable and first_failure_ms stays 50.
    contact.first_failure_ms = now_ms;
    return;
  }
  contact.state.value =
      Schema::Unavailable{std::move(reason), pinned_is_verified(verified, contact)};
}

void apply_contradiction(state::ServerState& server, Contact& contact, std::string finding,
                         std::optional<state::ByteString> evidence) {
  // The finding is copied here because the next line moves it away.
  contact.state.value = Schema::Misbehaviour{finding};
  record_contradiction(server, std::move(finding), std::move(evidence));
}

void apply_no_entry(const VerifiedMap& verified, Contact& contact, std::uint64_t now_ms) {
  normalise(contact);
  if (!contact.pinned) {
    contact.state.value = Schema::NoIdentity{};
    return;
  }
  // An unauthenticated claim does not remove a pinned identity; it counts like any other passing
  // failure.
  apply_passing_failure(verified, contact, std::string(kNoEntryFailure), now_ms);
}

void complete_history_check(Contact& contact, std::uint64_t now_ms) {
  contact.last_history_ms = now_ms;
}

Result<void, TrustError> verify_contact(VerifiedMap& verified, std::string_view server_key,
                                        const state::ServerState& server, Contact& contact,
                                        std::uint64_t now_ms) {
  const auto pinned = fingerprint_text(contact.pinned);
  if (!pinned) return fail(TrustError::of(TrustError::Kind::NothingToVerify));
  // Both refusals come before the first write, so a failed call changes nothing.
  if (fingerprint_text(contact.pending_change)) {
    return fail(TrustError::of(TrustError::Kind::ChangePending));
  }
  // There is one entry per fingerprint, so verifying again replaces the server, label and time of
  // an earlier verification.
  verified.insert_or_assign(*pinned,
                            state::Verified{std::string(server_key), server.label, now_ms});
  if (const auto* changed = std::get_if<Schema::KeyChanged>(&contact.state.value);
      changed != nullptr && !changed->blocking) {
    contact.state.value = Schema::Unverified{};
  }
  contact.notice.reset();
  return {};
}

void unverify_contact(VerifiedMap& verified, const Contact& contact) {
  if (const auto pinned = fingerprint_text(contact.pinned)) verified.erase(*pinned);
}

void accept_change(Contact& contact) {
  // The verified map is not touched, so the accepted identity is reported as verified only if it
  // already has an entry of its own.
  if (auto change = fingerprint_text(contact.pending_change)) {
    contact.pinned = std::move(change);
  } else {
    contact.pinned = fingerprint_text(contact.pinned);
  }
  contact.pending_change.reset();
  contact.notice.reset();
  // Other states, such as Unavailable or Misbehaviour, are not settled by accepting a change and
  // stay.
  if (contact.state.is<Schema::KeyChanged>()) contact.state.value = Schema::Unverified{};
}

Schema reported_state(const VerifiedMap& verified, std::string_view server_key,
                      const Contact& contact) {
  if (!contact.state.is<Schema::Unverified>() && !contact.state.is<Schema::Verified>()) {
    return contact.state;
  }
  const auto pinned = fingerprint_text(contact.pinned);
  const auto entry = pinned ? verified.find(*pinned) : verified.end();
  if (entry == verified.end()) return Schema{Schema::Unverified{}};
  // The label is given only when the verification was made on another server, as it was stored at
  // that time.
  if (entry->second.server == server_key) return Schema{Schema::Verified{}};
  return Schema{Schema::Verified{entry->second.label}};
}

bool allows_direct_conversation(const Contact* contact) {
  if (contact == nullptr || !fingerprint_text(contact->pinned)) return false;
  const auto* changed = std::get_if<Schema::KeyChanged>(&contact->state.value);
  // Of the states, only a blocking key change refuses; a contact with a pin and an Unavailable
  // state is still allowed.
  return changed == nullptr || !changed->blocking;
}

}  // namespace marvek::crypto_worker::trust
