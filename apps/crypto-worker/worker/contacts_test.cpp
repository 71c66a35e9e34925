/*
 * Tests the contact requests by calling the handlers directly on a worker that has one open
 * server, then reading the returned view and the worker's state. ContactRequests writes contacts
 * straight into that state. ContactHistory and ContactLookup build on it and go through the log:
 * they register an already decoded result in a table of kt_ under made-up proof bytes, then send
 * those bytes as the proof, so no real proof is built. A restart before an expectation shows that
 * a change was saved and not merely held in memory.
 */
#include "crypto-worker/worker/contacts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "crypto-worker/link/records.hpp"
#include "crypto-worker/testing/server_fixture.hpp"
#include "crypto-worker/trust/contacts.hpp"
#include "crypto-worker/trust/identity.hpp"
#include "crypto-worker/worker/binding.hpp"
#include "identity/codec/records.hpp"
#include "identity/codec/wire.hpp"
#include "identity/keystore/device_keys.hpp"
#include "identity/keystore/key_store.hpp"
#include "kt/values/directory_value.hpp"

namespace marvek::crypto_worker::worker {
namespace {

namespace c = marvek::ipc::records::crypto;
namespace ct = c::contact_trust;

constexpr std::uint64_t kNow = 7'000'000;
// Contacts are stored under the lowercase hex of their 16-byte account id, so 16 bytes of 0xc3
// become the 32 characters of kContactKey. The two constants must change together.
const Bytes kContact(16, 0xc3);
const std::string kContactKey = "c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3";
// Fingerprints are stored as 64 hex digits for 32 bytes. This one reads as 32 bytes of 0xaa, which
// the comparison code test relies on when it builds the raw form.
const std::string kPinned(64, 'a');
const std::string kChanged(64, 'b');

// Holds the server "s", open at epoch 9, for the derived fixtures too. Their proofs carry heads of
// epoch 9 by default, so they are answered at once instead of asking for an audit.
class ContactRequests : public testing::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    worker_->now_ms = [] { return kNow; };
    // The log stands at epoch 9, the epoch of the proofs' heads.
    ASSERT_TRUE(open_server(*worker_, kt_, open_request(9)));
    ASSERT_EQ(server().heads, heads_of({9}));
  }
  // A reloaded worker keeps the test's clock, under which the heads are fresh.
  void restart() {
    // Drops whatever lives only in memory, so an expectation after this call sees just what a
    // request saved. Contacts written by pin() are not saved by pin() itself; they survive only if
    // a later request saves the state.
    ServerFixture::restart();
    worker_->now_ms = [] { return kNow; };
  }
  // Fits only requests that answer with a contact. For another reply, such as an audit range,
  // std::get throws, so the audit tests inspect the raw reply instead.
  c::ContactView view_of(const Result<c::CryptoReply, std::string>& reply) {
    EXPECT_TRUE(reply) << reply.error();
    return std::get<c::reply::Contact>(*reply).view;
  }
  // Puts the contact into the unverified state with kPinned, in memory only, and returns it for
  // further changes. Other fields, such as the failure count, keep their values if the contact
  // already exists.
  state::Contact& pin(std::optional<std::string> pending = {}) {
    state::Contact& contact = server().contacts[kContactKey];
    contact.pinned = kPinned;
    contact.pending_change = std::move(pending);
    contact.state.value = state::Schema::Unverified{};
    return contact;
  }
};

// The view's trust alternatives follow the stored states by position: First is a new contact,
// Second has no identity, Third is unverified, Fourth verified, Fifth has a changed key, Sixth is
// unavailable with a reason and Seventh reports a misbehaving server. The expectations below use
// these positions throughout.
TEST_F(ContactRequests, ShowingANeverSeenContactChangesNothing) {
  for (const std::string key : {"s", "unknown"}) {
    const auto view = view_of(show_contact(*worker_, {key, kContact}));
    EXPECT_EQ(view, (c::ContactView{key, kContact, ct::First{}, {}, {}, {}, {}, false}));
  }
  // Reading must not insert: neither a contact under "s" nor a server entry for "unknown" may
  // appear as a side effect of showing.
  EXPECT_TRUE(server().contacts.empty());
  EXPECT_EQ(worker_->identity.servers.size(), 1u);
  EXPECT_EQ(show_contact(*worker_, {"s", Bytes(15, 1)}).error(), "an account id is 16 bytes");
}

TEST_F(ContactRequests, AnAbsentContactIsSavedOnlyWithTheFlag) {
  EXPECT_EQ(view_of(record_absent_contact(*worker_, {"s", kContact, false, "gone"})).trust,
            c::ContactTrust(ct::First{}));
  // The entry already exists in memory although the flag is false, which is why only the restart
  // below can tell whether it was saved.
  EXPECT_TRUE(server().contacts.contains(kContactKey));
  restart();  // nothing was saved
  EXPECT_FALSE(server().contacts.contains(kContactKey));

  EXPECT_EQ(view_of(record_absent_contact(*worker_, {"s", kContact, true, ""})).trust,
            c::ContactTrust(ct::Second{}));
  restart();
  EXPECT_TRUE(server().contacts.at(kContactKey).state.is<state::Schema::NoIdentity>());

  // A pinned contact counts it as a passing failure: the second one makes it unavailable.
  pin();
  EXPECT_EQ(view_of(record_absent_contact(*worker_, {"s", kContact, true, ""})).trust,
            c::ContactTrust(ct::Third{}));
  // The failure count goes from 0 to 1 with the state still unverified, then to 2, where the view
  // turns unavailable. The pin is not replaced by the no-identity state that an unpinned contact
  // gets.
  EXPECT_EQ(view_of(record_absent_contact(*worker_, {"s", kContact, true, ""})).trust,
            c::ContactTrust(ct::Sixth{std::string(trust::kNoEntryFailure), false}));
  restart();
  EXPECT_EQ(server().contacts.at(kContactKey).failures, 2u);
  EXPECT_EQ(record_absent_contact(*worker_, {"t", kContact, true, ""}).error(),
            "not connected to this server's key-transparency log");
}

TEST_F(ContactRequests, VerifyUnverifyAndAcceptFollowThePinnedIdentity) {
  EXPECT_EQ(verify_contact(*worker_, {"s", kContact}).error(),
            "this contact has no identity to verify yet");
  // Starts from a pinned identity with a different one pending. Verifying is refused here, since
  // it would leave open which of the two the user compared.
  pin(kChanged).state.value = state::Schema::KeyChanged{true};
  EXPECT_EQ(verify_contact(*worker_, {"s", kContact}).error(),
            "accept or reject the contact's new identity first");

  // Accepting moves the pending fingerprint into the pin and clears the pending change. The result
  // is unverified, so the new identity still needs its own verification.
  const auto accepted = view_of(accept_contact_identity(*worker_, {"s", kContact}));
  EXPECT_EQ(accepted.trust, c::ContactTrust(ct::Third{}));
  EXPECT_EQ(accepted.first_note, kChanged);
  EXPECT_EQ(accepted.third_note, std::nullopt);

  EXPECT_EQ(view_of(verify_contact(*worker_, {"s", kContact})).trust,
            c::ContactTrust(ct::Fourth{}));
  restart();
  // Verifications are kept for the whole worker, keyed by fingerprint and not by contact, with the
  // server's key, its name and the time of verifying.
  EXPECT_EQ(worker_->identity.verified.at(kChanged), (state::Verified{"s", "Server", kNow}));

  // The same identity pinned on another server shows where it was verified.
  ASSERT_TRUE(open_server(*worker_, kt_, open_request(3, "t")));
  server("t").contacts[kContactKey] = server().contacts.at(kContactKey);
  // The server's name is filled in only when the verification was made on another server; the same
  // contact shown on "s" above had an empty name.
  EXPECT_EQ(view_of(show_contact(*worker_, {"t", kContact})).trust,
            c::ContactTrust(ct::Fourth{"Server"}));

  // Removing works on the pinned fingerprint, so the single worker-wide entry disappears and with
  // it the verification that "t" was showing.
  EXPECT_EQ(view_of(remove_verification(*worker_, {"s", kContact})).trust,
            c::ContactTrust(ct::Third{}));
  restart();
  EXPECT_TRUE(worker_->identity.verified.empty());
}

TEST_F(ContactRequests, TheViewCarriesTheSafetyNumberAndTheWitnessProblem) {
  pin().direct = true;
  // Without an own identity there is nothing to compare.
  EXPECT_FALSE(view_of(show_contact(*worker_, {"s", kContact})).second_note);

  ASSERT_TRUE(trust::create_identity(*worker_, "Desk"));
  const auto view = view_of(show_contact(*worker_, {"s", kContact}));
  ASSERT_TRUE(view.second_note);
  EXPECT_EQ(view.second_note->size(), 60u);
  // Four bytes of prefix and two fingerprints of 32 bytes each: 4 + 32 + 32 = 68.
  ASSERT_EQ(view.key.size(), 68u);
  EXPECT_EQ(std::string(view.key.begin(), view.key.begin() + 4), "MSQ1");
  EXPECT_TRUE(view.flag);
  const identity::Fingerprint& own = worker_->keystore->fingerprint();
  identity::Fingerprint other{};
  other.fill(0xaa);
  Bytes code{'M', 'S', 'Q', '1'};
  // std::minmax returns references to its arguments. Both are named objects that outlive the use,
  // so the bindings stay valid; passing temporaries here would leave them dangling. Sorting makes
  // the code the same on both people's devices.
  const auto& [low, high] = std::minmax(own, other);
  code.insert(code.end(), low.begin(), low.end());
  code.insert(code.end(), high.begin(), high.end());
  EXPECT_EQ(view.key, code);

  // This account itself has no safety number with itself.
  server().contacts[std::string(32, 'a')] = server().contacts.at(kContactKey);
  EXPECT_FALSE(view_of(show_contact(*worker_, {"s", Bytes(16, 0xa1)})).second_note);

  worker_->identity.witnessing.required = 1;  // the default witnesses alone ask for nobody
  // The stored contact stays unverified. The view puts the server's witness failure in front of
  // the contact's own state, so the displayed trust can change without any change to the contact.
  server().witness.failure = "no cosignatures";
  EXPECT_EQ(view_of(show_contact(*worker_, {"s", kContact})).trust,
            c::ContactTrust(ct::Sixth{"no cosignatures", false}));
}

// An identity key made from fixed seeds, and its value on the log.
identity::IdentityKey identity_key(std::uint8_t n) {
  // The seeds are n and n + 1 repeated, so equal arguments give the same key and fingerprint in
  // each run, and different arguments give different seeds.
  std::array<std::uint8_t, 32> a{}, b{};
  a.fill(n);
  b.fill(static_cast<std::uint8_t>(n + 1));
  return identity::IdentityKey::from_seeds(SecretArray<32>(std::span<const std::uint8_t, 32>(a)),
                                           SecretArray<32>(std::span<const std::uint8_t, 32>(b)));
}

// Prepares two identities and builds label histories out of them. Tests name an identity by its
// index, 0 or 1, in both values_ and fingerprints_.
class ContactHistory : public ContactRequests {
 protected:
  void SetUp() override {
    ContactRequests::SetUp();
    for (std::uint8_t n = 0; n < 2; ++n) {
      // Gives identity_key the arguments 1 and 11. Both values carry the same two hashes, so they
      // differ by identity alone.
      auto key = identity_key(static_cast<std::uint8_t>(10 * n + 1));
      values_.push_back(kt::values::build_identity_value(key.public_key(), kt::Hash{}, kt::Hash{}));
      fingerprints_.push_back(identity::codec::to_hex(key.fingerprint()));
    }
  }
  // A history of the contact's label under a head of epoch 9: the value index per version,
  // newest first.
  Bytes history(std::vector<std::size_t> versions) {
    kt::AccountLabel label;
    label.id.fill(0xc3);
    kt::VerifiedHistory verified{*kt::codec::decode_signed_head(head(9)), label, {}};
    // Versions count down from the length to 1. For {0, 1, 0} the updates are version 3 with
    // identity 0, version 2 with identity 1 and version 1 with identity 0.
    std::uint64_t version = versions.size();
    for (std::size_t index : versions) {
      verified.updates.push_back({values_[index], label, version, version});
      --version;
    }
    // The proof bytes are the table key, and emplace keeps an existing entry. Deriving them from
    // the table size gives each history in a test its own key; the length of 8 keeps them apart
    // from the proofs of 3 and 5 bytes written by hand.
    Bytes proof(8, static_cast<std::uint8_t>(kt_.histories.size() + 1));
    kt_.histories.emplace(proof, std::move(verified));
    return proof;
  }
  c::ContactView check(Bytes proof) {
    return view_of(check_contact_history(*worker_, kt_, {"s", kContact, std::move(proof), {}}));
  }
  std::vector<kt::values::DirectoryValue> values_;
  std::vector<std::string> fingerprints_;
};

TEST_F(ContactHistory, AHistoryPinsTheContactAndNoticesAnIdentityBoundInBetween) {
  const auto first = check(history({0}));
  EXPECT_EQ(first.trust, c::ContactTrust(ct::Third{}));
  EXPECT_EQ(first.first_note, fingerprints_[0]);
  restart();
  EXPECT_EQ(server().contacts.at(kContactKey).last_history_ms, kNow);
  EXPECT_EQ(server().contacts.at(kContactKey).checked_version, 1u);
  EXPECT_EQ(server().heads, heads_of({9}));

  // Version 2 bound another identity, version 3 the pinned one again.
  check(history({0, 1, 0}));
  EXPECT_EQ(server().contacts.at(kContactKey).notice,
            "Another identity was bound to this account for a while and removed again.");
  EXPECT_EQ(server().contacts.at(kContactKey).pinned, fingerprints_[0]);

  // A newer identity on a contact not verified replaces the pin at once.
  const auto changed = check(history({1, 0, 1, 0}));
  EXPECT_EQ(changed.trust, c::ContactTrust(ct::Fifth{false}));
  EXPECT_EQ(changed.first_note, fingerprints_[1]);
}

TEST_F(ContactHistory, FailuresPassUntilTheyRepeatAndContradictionsAreTheServers) {
  // Leaves version 2 as the checked version, which the step back to version 1 below depends on.
  check(history({0, 0}));
  // Not in the table: a malformed proof, which proves nothing against the server.
  EXPECT_EQ(check(Bytes(3, 0x77)).trust, c::ContactTrust(ct::Third{}));
  // The second failure in a row makes the contact unavailable, but the server is not accused:
  // misbehaviour stays empty because bytes that do not verify could come from elsewhere.
  const auto unavailable = check(Bytes(3, 0x77));
  ASSERT_TRUE(std::holds_alternative<ct::Sixth>(unavailable.trust));
  EXPECT_FALSE(server().misbehaviour);

  // The label went back from version 2 to 1.
  const auto back = check(history({0}));
  ASSERT_TRUE(std::holds_alternative<ct::Seventh>(back.trust));
  restart();
  // The contradiction is recorded on the server, not on the contact, and survives a restart. The
  // contact's view takes its text from there.
  EXPECT_EQ(server().misbehaviour, std::get<ct::Seventh>(back.trust).text);

  // A head of another root at a known epoch: the server signed two roots.
  kt::AccountLabel label;
  label.id.fill(0xc3);
  Bytes proof(5, 0x42);
  // The version is 2, the one already checked, so the label itself has not gone back. Only the
  // root of the epoch 9 head, made with 7, contradicts the head on record.
  kt_.histories.emplace(
      proof, kt::VerifiedHistory{
                 *kt::codec::decode_signed_head(head(9, 7)), label, {{values_[0], label, 2, 2}}});
  const auto equivocated = check(proof);
  ASSERT_TRUE(std::holds_alternative<ct::Seventh>(equivocated.trust));
  // Conflicting heads are kept as evidence. The count of one covers both contradictions in this
  // test, so the step back in versions left none.
  EXPECT_EQ(server().evidence.size(), 1u);
}

TEST_F(ContactHistory, AHeadBeyondTheLogAsksForAnAuditAndLeavesTheContact) {
  server().heads = heads_of({3});
  const auto reply = check_contact_history(*worker_, kt_, {"s", kContact, history({0}), {}});
  ASSERT_TRUE(reply) << reply.error();
  // The log is known up to epoch 3 and the proof's head is at 9, so the reply names the range to
  // audit first. The proof's content is not applied to the contact until then.
  EXPECT_EQ(*reply, c::CryptoReply(c::reply::AuditRange{3, 9}));
  EXPECT_FALSE(server().contacts.at(kContactKey).pinned);
  // The head to reach is remembered as the target, while the contact entry exists but has no pin.
  EXPECT_EQ(server().target.bytes, head(9));
  EXPECT_EQ(check_contact_history(*worker_, kt_, {"t", kContact, history({0}), {}}).error(),
            "not connected to this server's key-transparency log");
}

// Lookups of a contact whose records are this device's own, bound on the server first: real
// records that decode, under a value whose identity the lookup pins.
class ContactLookup : public ContactRequests {
 protected:
  void SetUp() override {
    ContactRequests::SetUp();
    // Must run before any request is built: it supplies the keystore, the records and the
    // published value that the lines below copy. The value and the records come from the same
    // binding and so belong together.
    auto bound = bind_account(*worker_, kt_, {"s", "Desk"});
    ASSERT_TRUE(bound) << bound.error();
    const auto& records = std::get<c::reply::Binding>(*bound).records;
    record_ = c::CertificateRecord{records.device_signing_certificate, records.device_certificates,
                                   records.revocations, records.account_statement};
    value_ = *kt::values::decode_directory_value(server().published.back().bytes);
    fingerprint_ = identity::codec::to_hex(worker_->keystore->fingerprint());
  }
  Bytes lookup(kt::values::DirectoryValue value, std::uint64_t version = 1, std::uint8_t root = 1) {
    // Each call registers a new entry under its own 6-byte proof, numbered by the table size, for
    // the same reason as in the histories. A root other than 1 gives a different head for the same
    // epoch 9.
    Bytes proof(6, static_cast<std::uint8_t>(kt_.lookups.size() + 1));
    kt_.lookups.emplace(proof, kt::VerifiedLookup{*kt::codec::decode_signed_head(head(9, root)),
                                                  std::move(value), version, 9});
    return proof;
  }
  c::request::LookUpContact request(Bytes account = kContact) {
    c::request::LookUpContact r;
    r.server_key = "s";
    r.account_id = std::move(account);
    r.lookup = lookup(value_);
    r.record = record_;
    return r;
  }
  c::ContactView look_up(const c::request::LookUpContact& r) {
    return view_of(look_up_contact(*worker_, kt_, r));
  }
  // What a registration number or a name resolves to on the log: the 16-byte id of the account
  // behind it.
  static kt::values::DirectoryValue account_value(const Bytes& account) { return {2, account}; }

  c::CertificateRecord record_;
  kt::values::DirectoryValue value_;
  std::string fingerprint_;
};

TEST_F(ContactLookup, AFirstLookupPinsTheIdentityAndKeepsItsRecords) {
  auto r = request();
  r.flag = true;
  const auto view = look_up(r);
  EXPECT_EQ(view.trust, c::ContactTrust(ct::Third{}));
  EXPECT_EQ(view.first_note, fingerprint_);
  EXPECT_TRUE(view.flag);
  restart();
  const state::Contact& contact = server().contacts.at(kContactKey);
  ASSERT_TRUE(contact.roster);
  EXPECT_EQ(contact.roster->statement.bytes, record_.account_statement);
  // The root kept with the roster is cut from the looked-up value: 2018 - 1986 = 32 bytes. It lets
  // the stored records be tied to the value they were delivered under.
  EXPECT_EQ(contact.roster_root.bytes,
            Bytes(value_.data.begin() + 1986, value_.data.begin() + 2018));
  EXPECT_EQ(contact.roster_ms, kNow);
  EXPECT_EQ(server().heads, heads_of({9}));

  // A later lookup without the flag leaves the contact direct.
  EXPECT_TRUE(look_up(request()).flag);
}

TEST_F(ContactLookup, FailedChecksOfTheRecordsAndAliasesPassUntilTheyRepeat) {
  const Bytes other(16, 0xd4);
  auto no_record = request();
  no_record.record.reset();
  auto no_alias_proof = request();
  // A number is claimed without a proof for it, which fails the lookup even though the identity
  // value and records are in order.
  no_alias_proof.registration_number = 42;
  auto other_name = request();
  // The proof resolves the name to account 0xd4 and not to the contact. The expected text has
  // "bob", so the name is lowercased before it is checked.
  other_name.name = "Bob";
  other_name.name_lookup = lookup(account_value(other));
  auto other_epoch = request();
  other_epoch.registration_number = 42;
  // The alias points to the right account, but its head has root 2 where the identity lookup has
  // root 1. Both proofs must come from the same head.
  other_epoch.registration_lookup = lookup(account_value(kContact), 1, 2);
  auto short_value = request();
  // Ten bytes cannot hold an identity value, whose roster commitment alone ends at byte 2018.
  short_value.lookup = lookup({3, Bytes(10, 1)});
  // The aliases are checked before the value itself.
  auto short_value_alias = short_value;
  short_value_alias.registration_number = 42;
  auto refused = request();
  struct Case {
    c::request::LookUpContact request;
    std::string text;
    bool refuse_records = false;
  };
  const std::vector<Case> cases = {
      {no_record, "the committed identity record does not verify: no record"},
      {no_alias_proof,
       kt::KtError::account_mismatch("registration #42 (the server sent no proof)").message()},
      {other_name, kt::KtError::account_mismatch("the name bob").message()},
      {other_epoch,
       kt::KtError::account_mismatch("registration #42 (a proof at another epoch)").message()},
      {short_value, kt::KtError::bad_value().message()},
      {short_value_alias,
       kt::KtError::account_mismatch("registration #42 (the server sent no proof)").message()},
      {refused, kt::KtError::roster_mismatch().message(), true},
  };
  for (const auto& test : cases) {
    // Starts each case with a failure count of zero. Without it the count of the case before would
    // make the first lookup show as unavailable already.
    server().contacts.erase(kContactKey);
    // The refusal stays set for the rest of the test, so the case that uses it has to be the last
    // in the table.
    if (test.refuse_records) kt_.refused_records = kt::KtError::roster_mismatch();
    EXPECT_EQ(look_up(test.request).trust, c::ContactTrust(ct::First{})) << test.text;
    EXPECT_EQ(look_up(test.request).trust, c::ContactTrust(ct::Sixth{test.text, false}));
    EXPECT_FALSE(server().contacts.at(kContactKey).pinned);
    EXPECT_TRUE(server().aliases.empty());
  }
}

TEST_F(ContactLookup, ARegistrationNumberThatMovesToAnotherAccountWarnsOnTheNewOne) {
  const Bytes other(16, 0xd4);
  auto first = request();
  first.registration_number = 42;
  first.registration_lookup = lookup(account_value(kContact));
  look_up(first);
  // Aliases map a registration number to the contact key it last resolved to. This entry is what
  // the second lookup is compared with.
  EXPECT_EQ(server().aliases.at(42), kContactKey);

  auto moved = request(other);
  moved.registration_number = 42;
  moved.registration_lookup = lookup(account_value(other));
  look_up(moved);
  restart();
  EXPECT_EQ(server().aliases.at(42), identity::codec::to_hex(other));
  EXPECT_EQ(server().contacts.at(identity::codec::to_hex(other)).notice,
            "The server now shows another account for this person (registration #42). Treat them "
            "as someone new until you compare safety numbers.");
  // The warning belongs to the account that took over the number. The earlier contact keeps its
  // identity and gets no notice.
  EXPECT_FALSE(server().contacts.at(kContactKey).notice);
}

TEST_F(ContactLookup, AnOwnLookupAdoptsTheDeliveredRecordsAsThisAccountsOwn) {
  const Bytes own_account(16, 0xa1);
  const std::uint64_t now_s = kNow / 1000;
  auto device = identity::keystore::generate_device_keys();
  ASSERT_TRUE(device);
  // Signed with this identity's own key, so it is a second device of the same person. With now_s =
  // 7000 it is valid from 6940 to 93400, which covers the test's clock.
  auto issued = identity::keystore::issue_device_certificate(*worker_->keystore->signing_key(),
                                                             device->public_keys(), "Other",
                                                             now_s - 60, now_s + 86'400);
  ASSERT_TRUE(issued);
  const identity::DeviceId other_id = issued->certificate.device_id;
  const identity::DeviceId own_id = worker_->keystore->device_certificate().device_id;
  record_.device_certificates.push_back(
      identity::codec::encode_device_certificate(issued->certificate));
  // Another value of this identity than the one bound: another roster commitment.
  kt::values::DirectoryValue shown = value_;
  // Byte 1986 is the first of the roster commitment. Flipping one bit there leaves the identity
  // key untouched, so the value still counts as this identity but is not equal to the published
  // one.
  shown.data[1986] ^= 1;
  const state::ByteString shown_bytes{kt::values::encode_directory_value(shown)};
  const std::vector<state::ByteString> bound = server().published;
  ASSERT_EQ(bound.size(), 1u);
  // Emptied so that adopting has a statement to fill in; a stored one would be left alone.
  server().statement = {};

  // These records under another account, or this account showing another identity, are not
  // this account's own.
  auto other_account = request();
  other_account.lookup = lookup(shown);
  auto other_identity = request(own_account);
  const identity::IdentityKey someone = identity_key(1);
  other_identity.lookup =
      lookup(kt::values::build_identity_value(someone.public_key(), kt::Hash{}, kt::Hash{}));
  // Each request meets just one of the two conditions, own account or own identity. Neither may
  // touch the published values, the device list or the statement.
  for (const auto& r : {other_account, other_identity}) {
    look_up(r);
    EXPECT_EQ(server().published, bound);
    EXPECT_TRUE(worker_->identity.own_devices.empty());
    EXPECT_TRUE(server().statement.bytes.empty());
  }

  auto own = request(own_account);
  own.lookup = lookup(shown);
  look_up(own);
  restart();
  std::vector<identity::DeviceId> ids;
  for (const auto& certificate : link::decode_device_certificates(worker_->identity.own_devices)) {
    ids.push_back(certificate.device_id);
  }
  std::vector<identity::DeviceId> expected{own_id, other_id};
  // The device list is kept in ascending order of device id, so the expected ids are sorted too;
  // which of the two comes first depends on the generated keys.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
  // The adopted value waits in front of the latest binding.
  EXPECT_EQ(server().published, (std::vector{shown_bytes, bound.back()}));
  EXPECT_EQ(server().statement.bytes, record_.account_statement);

  // Adopted again, nothing changes; a statement already stored stays.
  const state::ByteString kept{Bytes(8, 0x5a)};
  server().statement = kept;
  const auto devices = worker_->identity.own_devices;
  look_up(own);
  EXPECT_EQ(server().published, (std::vector{shown_bytes, bound.back()}));
  EXPECT_EQ(worker_->identity.own_devices, devices);
  EXPECT_EQ(server().statement, kept);
}

TEST_F(ContactLookup, AHeadBeyondTheLogAsksForAnAudit) {
  server().heads = heads_of({3});
  auto r = request();
  const auto reply = look_up_contact(*worker_, kt_, r);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, c::CryptoReply(c::reply::AuditRange{3, 9}));
  EXPECT_FALSE(server().contacts.at(kContactKey).pinned);
  // The same request, proof included, fails for a server that is not open, before any head is
  // compared.
  r.server_key = "t";
  EXPECT_EQ(look_up_contact(*worker_, kt_, r).error(),
            "not connected to this server's key-transparency log");
}

}  // namespace
}  // namespace marvek::crypto_worker::worker
