/*
 * Checks the contact rules on records built in memory, without a store or a log. Identities are
 * single bytes repeated over a whole fingerprint, so found(2) against pinned(1, ...) reads as a
 * changed identity. The transition table runs one event per row and compares the whole contact,
 * and the later tests cover sequences, where one call's result is the next call's input.
 */
#include "crypto-worker/trust/contacts.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "crypto-worker/trust/servers.hpp"
#include "identity/codec/wire.hpp"

namespace marvek::crypto_worker::trust {
namespace {

using state::Contact;
using state::Schema;

// Different bytes give different fingerprints, and hex() gives the same one in the lowercase text
// that contacts and the verified map hold.
state::Bytes32 fp(std::uint8_t b) {
  state::Bytes32 out;
  out.bytes.fill(b);
  return out;
}
std::string hex(std::uint8_t b) { return identity::codec::to_hex(fp(b).bytes); }

// The version defaults to 1, which is why most rows expect checked_version to become 1.
FoundIdentity found(std::uint8_t b, std::uint64_t version = 1) {
  FoundIdentity f;
  f.fingerprint = fp(b);
  f.version = version;
  return f;
}

// What the rules change or read besides the contact itself.
struct World {
  VerifiedMap verified;
  state::ServerState server;
};

// Sets only the pin and the state; the other fields keep their defaults, so a row has to spell out
// each further difference.
Contact pinned(std::uint8_t b, Schema::Value s) {
  Contact c;
  c.pinned = hex(b);
  c.state.value = std::move(s);
  return c;
}

TEST(ContactRules, TransitionTable) {
  const std::string kChanged = "This contact's identity changed.";
  const std::string kChangedVerified =
      "This contact's identity changed. They were verified; compare safety numbers again before "
      "you trust the new identity.";
  // One transition: the contact before, whether its pin is in the verified map, the event, and the
  // whole contact expected after it.
  struct Row {
    std::string name;
    Contact before;
    bool pinned_verified = false;
    std::function<void(World&, Contact&)> event;
    Contact after;
  };
  // Takes the contact by value and returns it changed, so that a row can be written as one
  // expression.
  const auto with = [](Contact c, const std::function<void(Contact&)>& change) {
    change(c);
    return c;
  };
  const std::vector<Row> rows = {
      {"found, nothing pinned", with({}, [](Contact& c) { c.state.value = Schema::NoIdentity{}; }),
       false, [](World& w, Contact& c) { apply_found(w.verified, w.server, c, found(1, 4), 0); },
       with(pinned(1, Schema::Unverified{}), [](Contact& c) { c.checked_version = 4; })},
      {"found the pinned one, not key-changed", pinned(1, Schema::Unavailable{"r", false}), false,
       [](World& w, Contact& c) { apply_found(w.verified, w.server, c, found(1), 0); },
       with(pinned(1, Schema::Unverified{}), [](Contact& c) { c.checked_version = 1; })},
      {"found the pinned one while key-changed", pinned(1, Schema::KeyChanged{false}), false,
       [](World& w, Contact& c) { apply_found(w.verified, w.server, c, found(1), 0); },
       with(pinned(1, Schema::KeyChanged{false}), [](Contact& c) { c.checked_version = 1; })},
      {"found another, pinned verified", pinned(1, Schema::Verified{}), true,
       [](World& w, Contact& c) { apply_found(w.verified, w.server, c, found(2), 0); },
       with(pinned(1, Schema::KeyChanged{true}),
            [&](Contact& c) {
              c.checked_version = 1;
              // The pin stays at 1 and the new identity 2 waits, because the old one was verified.
              c.pending_change = hex(2);
              c.notice = kChangedVerified;
            })},
      {"found another, pinned not verified", pinned(1, Schema::Unverified{}), false,
       [](World& w, Contact& c) { apply_found(w.verified, w.server, c, found(2), 0); },
       with(pinned(2, Schema::KeyChanged{false}),
            [&](Contact& c) {
              // Here the pin itself moves to 2 and nothing is left pending.
              c.checked_version = 1;
              c.notice = kChanged;
            })},
      {"passing failure, none before", pinned(1, Schema::Unverified{}), false,
       [](World& w, Contact& c) { apply_passing_failure(w.verified, c, "too old", 50); },
       with(pinned(1, Schema::Unverified{}),
            [](Contact& c) {
              // A first failure is only counted: the state stays Unverified and the reason "too
              // old" is not stored.
              c.failures = 1;
              c.first_failure_ms = 50;
            })},
      {"passing failure after another",
       with(pinned(1, Schema::Unverified{}),
            [](Contact& c) {
              c.failures = 1;
              c.first_failure_ms = 50;
            }),
       true, [](World& w, Contact& c) { apply_passing_failure(w.verified, c, "too old", 60); },
       with(pinned(1, Schema::Unavailable{"too old", true}),
            [](Contact& c) {
              // The second failure, at 60, raises the count but keeps 50 as the start of the run.
              // The true in Unavailable comes from the pin's entry in the verified map.
              c.failures = 2;
              c.first_failure_ms = 50;
            })},
      {"contradiction",
       with(pinned(1, Schema::KeyChanged{true}),
            [](Contact& c) {
              c.pending_change = hex(2);
              c.failures = 3;
              c.first_failure_ms = 5;
              c.checked_version = 9;
            }),
       false, [](World& w, Contact& c) { apply_contradiction(w.server, c, "two roots"); },
       with(pinned(1, Schema::Misbehaviour{"two roots"}),
            [](Contact& c) {
              // Everything but the state is the same as before, including the failure run and the
              // change still pending.
              c.pending_change = hex(2);
              c.failures = 3;
              c.first_failure_ms = 5;
              c.checked_version = 9;
            })},
      {"no entry, nothing pinned", Contact{}, false,
       [](World& w, Contact& c) { apply_no_entry(w.verified, c, 0); },
       with({}, [](Contact& c) { c.state.value = Schema::NoIdentity{}; })},
      {"user verifies a non-blocking change",
       with(pinned(2, Schema::KeyChanged{false}), [&](Contact& c) { c.notice = kChanged; }), false,
       [](World& w, Contact& c) { ASSERT_TRUE(verify_contact(w.verified, "k", w.server, c, 7)); },
       pinned(2, Schema::Unverified{})},
      {"user accepts a change",
       with(pinned(1, Schema::KeyChanged{true}),
            [&](Contact& c) {
              // Accepting moves 2 into the pin and clears both the pending change and the notice,
              // so the expected contact is a plain pinned one.
              c.pending_change = hex(2);
              c.notice = kChangedVerified;
            }),
       true, [](World&, Contact& c) { accept_change(c); }, pinned(2, Schema::Unverified{})},
  };
  for (const auto& row : rows) {
    World w;
    // A row that sets pinned_verified must have a pin, since it is read here without a test.
    if (row.pinned_verified) w.verified[*row.before.pinned] = state::Verified{"k", "L", 1};
    Contact c = row.before;
    row.event(w, c);
    // Comparing the whole record also catches a rule that touches a field it should leave alone.
    EXPECT_EQ(c, row.after) << row.name;
    // Only a contradiction may leave a finding on the server, so each other row also proves that
    // it left none.
    EXPECT_EQ(w.server.misbehaviour.has_value(), row.after.state.is<Schema::Misbehaviour>())
        << row.name;
  }
}

TEST(ContactRules, CheckOutcomes) {
  World w;
  // A version below the checked one is the log contradicting itself.
  Contact c = pinned(1, Schema::Unverified{});
  // 4 was found after 5 had been checked, so the check stops before it stores anything:
  // checked_version is still 5 at the end.
  c.checked_version = 5;
  apply_found(w.verified, w.server, c, found(1, 4), 0);
  ASSERT_TRUE(c.state.is<Schema::Misbehaviour>());
  EXPECT_EQ(std::get<Schema::Misbehaviour>(c.state.value).reason, went_back_text(5, 4));
  EXPECT_EQ(went_back_text(5, 4), "the label went back from version 5 to 4");
  EXPECT_EQ(changed_version_text(3), "version 3 changed between two verified histories");
  // The same text reaches both the contact and the server.
  EXPECT_EQ(w.server.misbehaviour, went_back_text(5, 4));
  EXPECT_EQ(c.checked_version, 5u);

  // The failure count stops at its maximum; a found identity ends the run.
  c = pinned(1, Schema::Unverified{});
  // At the maximum the count is not zero, so this is no first failure and the start time 3 must
  // survive.
  c.failures = std::numeric_limits<std::uint32_t>::max();
  c.first_failure_ms = 3;
  apply_passing_failure(w.verified, c, "x", 9);
  EXPECT_EQ(c.failures, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(c.first_failure_ms, 3u);
  apply_found(w.verified, w.server, c, found(1), 0);
  EXPECT_EQ(c.failures, 0u);
  EXPECT_FALSE(c.first_failure_ms);

  // No entry with an identity pinned is a passing failure.
  c.failures = 1;
  apply_no_entry(w.verified, c, 0);
  EXPECT_EQ(c.state, (Schema{Schema::Unavailable{std::string(kNoEntryFailure), false}}));

  // A history check that saw other identities in between leaves a notice.
  c = pinned(1, Schema::Unverified{});
  FoundIdentity f = found(1);
  f.others_between = true;
  apply_found(w.verified, w.server, c, f, 0);
  // Finding an identity does not set the time of the history check; this separate call does.
  complete_history_check(c, 77);
  EXPECT_EQ(c.notice, "Another identity was bound to this account for a while and removed again.");
  EXPECT_EQ(c.last_history_ms, 77u);

  // Stored fingerprints are written back in their canonical form.
  c = Contact{};
  c.pinned = std::string(64, 'A');
  c.pending_change = "not a fingerprint";
  // Even a first failure, which leaves the state alone, rewrites the stored texts: the uppercase
  // pin becomes lowercase and the unreadable pending change is dropped.
  apply_passing_failure(w.verified, c, "x", 1);
  EXPECT_EQ(c.pinned, std::string(64, 'a'));
  EXPECT_FALSE(c.pending_change);
  // A pin of the wrong length counts as none, so identity 3 is pinned as if it were the first,
  // without a key change.
  c.pinned = "short";
  apply_found(w.verified, w.server, c, found(3), 0);
  EXPECT_EQ(c.pinned, hex(3));
  EXPECT_TRUE(c.state.is<Schema::Unverified>());
}

TEST(ContactRules, TheRosterFollowsLookupsOfThePinnedIdentity) {
  World w;
  FoundIdentity lookup = found(1);
  lookup.roster = FoundIdentity::Roster{state::ByteString{{1, 2}},
                                        state::KtRecordBytes{state::ByteString{{3}}, {}, {}, {}}};
  Contact c;
  // The empty contact is pinned to identity 1 by this very call, and the roster is compared with
  // the pin only after that, so it is kept.
  apply_found(w.verified, w.server, c, lookup, 100);
  EXPECT_EQ(c.roster_root.bytes, (Bytes{1, 2}));
  EXPECT_EQ(c.roster, lookup.roster->records);
  EXPECT_EQ(c.roster_ms, 100u);

  // A changed identity held back for a verified contact leaves the roster as it was.
  w.verified[hex(1)] = state::Verified{"k", "L", 1};
  FoundIdentity other = found(2);
  other.roster = FoundIdentity::Roster{state::ByteString{{9}}, {}};
  apply_found(w.verified, w.server, c, other, 200);
  EXPECT_EQ(c.roster_ms, 100u);
  EXPECT_EQ(c.roster_root.bytes, (Bytes{1, 2}));
}

TEST(ContactRules, VerifyUnverifyAndAccept) {
  World w;
  w.server.label = "Home";
  Contact c;
  // Without a pin there is nothing to enter in the map.
  EXPECT_EQ(verify_contact(w.verified, "k", w.server, c, 5).error().message(),
            "this contact has no identity to verify yet");
  c = pinned(1, Schema::KeyChanged{true});
  // A pending change has to be settled first, and the refusal must leave the map empty.
  c.pending_change = hex(2);
  EXPECT_EQ(verify_contact(w.verified, "k", w.server, c, 5).error().message(),
            "accept or reject the contact's new identity first");
  EXPECT_TRUE(w.verified.empty());

  // The same blocking state but with nothing pending: verification succeeds and clears the notice.
  c = pinned(1, Schema::KeyChanged{true});
  c.notice = "n";
  ASSERT_TRUE(verify_contact(w.verified, "k", w.server, c, 5));
  EXPECT_EQ(w.verified.at(hex(1)), (state::Verified{"k", "Home", 5}));
  EXPECT_TRUE(c.state.is<Schema::KeyChanged>());  // a blocking change stays
  EXPECT_FALSE(c.notice);

  // Withdrawing a verification erases the map entry only. The contact stays equal to its copy, and
  // its reported state follows from the map.
  const Contact before = c;
  unverify_contact(w.verified, c);
  EXPECT_TRUE(w.verified.empty());
  EXPECT_EQ(c, before);

  c = Contact{};
  // With no change pending, accepting only rewrites the pin in its lowercase form, and a pin that
  // is no fingerprint is removed.
  c.pinned = std::string(64, 'B');
  accept_change(c);
  EXPECT_EQ(c.pinned, std::string(64, 'b'));
  c.pinned = "junk";
  accept_change(c);
  EXPECT_FALSE(c.pinned);
}

TEST(ContactRules, TheTrustViewAndDirectConversations) {
  VerifiedMap verified;
  // Identity 1 was verified on the server asked about below, identity 2 on another one, and
  // identity 3 has no entry.
  verified[hex(1)] = state::Verified{"k", "Home", 1};
  verified[hex(2)] = state::Verified{"other", "Work", 1};
  struct Case {
    Contact contact;
    Schema reported;
  };
  // The stored Unverified and Verified give way to the map in both directions: identity 1 is
  // reported as verified, 2 as verified with the label "Work", and 3 loses its stored Verified.
  // Other states come back unchanged, even for identity 1, which is in the map.
  const std::vector<Case> cases = {
      {pinned(1, Schema::Unverified{}), {Schema::Verified{}}},
      {pinned(2, Schema::Unverified{}), {Schema::Verified{"Work"}}},
      {pinned(3, Schema::Verified{}), {Schema::Unverified{}}},
      {pinned(1, Schema::KeyChanged{false}), {Schema::KeyChanged{false}}},
      {pinned(1, Schema::Misbehaviour{"m"}), {Schema::Misbehaviour{"m"}}},
      {Contact{}, {Schema::Unknown{}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reported_state(verified, "k", c.contact), c.reported) << c.contact.state.index();
  }

  EXPECT_FALSE(allows_direct_conversation(nullptr));
  // A record without a pin is refused just like a missing record.
  Contact none;
  EXPECT_FALSE(allows_direct_conversation(&none));
  Contact blocked = pinned(1, Schema::KeyChanged{true});
  EXPECT_FALSE(allows_direct_conversation(&blocked));
  // The same key change without the blocking flag lets the conversation start.
  Contact open = pinned(1, Schema::KeyChanged{false});
  EXPECT_TRUE(allows_direct_conversation(&open));
}

}  // namespace
}  // namespace marvek::crypto_worker::trust
