/*
 * Tests the directory value codec, identity values, the roster commitment and the check of a
 * committed record. One shared account with real signatures serves as the valid starting point,
 * and the failure cases are altered copies of it or of values built from it. The record cases
 * choose whether the value is rebuilt after the change, which decides whether the roster
 * comparison or a later check refuses them.
 */
#include "kt/values/directory_value.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "crypto/sha2.hpp"
#include "identity/crypto/composite.hpp"
#include "identity/testing/records.hpp"
#include "kt/values/committed_record.hpp"

namespace marvek::kt::values {
namespace {

namespace it = identity::testing;

// The declared length is independent of the real one, so the two can disagree: value_bytes(1, 3,
// 4) gives 00 01 00 04 AB AB AB, one byte short.
Bytes value_bytes(std::uint16_t format, std::size_t data_length, std::size_t declared) {
  Bytes out{static_cast<std::uint8_t>(format >> 8), static_cast<std::uint8_t>(format),
            static_cast<std::uint8_t>(declared >> 8), static_cast<std::uint8_t>(declared)};
  out.resize(4 + data_length, 0xAB);
  return out;
}

TEST(DirectoryValue, DecodeLimits) {
  // Format 7 is not an identity format: at this level any nonzero format decodes.
  const Bytes largest = value_bytes(7, 4096, 4096);
  ASSERT_EQ(largest.size(), 4100u);
  const auto decoded = decode_directory_value(largest);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->format, 7);
  EXPECT_EQ(encode_directory_value(*decoded), largest);

  struct Case {
    Bytes input;
    KtCodecError error;
  };
  Bytes too_long = largest;
  too_long.push_back(0);
  // Each input gets past the checks before the one it names. With 4,096 data bytes but 4,097
  // declared, the whole input is 4,100 bytes and passes the total limit, so the field's own limit
  // answers. The three-byte input has a full format but only half a length, and five data bytes
  // with four declared leave one over.
  const Case cases[] = {
      {too_long, KtCodecError::too_long(4100)},
      {value_bytes(0, 4, 4), KtCodecError::invalid_value("value.format")},
      {value_bytes(1, 4097 - 1, 4097), KtCodecError::field_too_long("value.data", 4097, 4096)},
      {Bytes{0}, KtCodecError::truncated("value.format")},
      {Bytes{0, 1, 0}, KtCodecError::truncated("value.data")},
      {value_bytes(1, 3, 4), KtCodecError::truncated("value.data")},
      {value_bytes(1, 5, 4), KtCodecError::trailing_bytes(1)},
  };
  for (const Case& c : cases) {
    const auto result = decode_directory_value(c.input);
    ASSERT_FALSE(result) << c.error.message();
    EXPECT_EQ(result.error(), c.error) << result.error().message();
  }
}

// An account with two devices, one revocation and a statement for server 0x11.. / account 0x22..
struct Account {
  // The order of these members matters: signing is built from identity, and members are
  // initialised in the order they are declared.
  identity::IdentityKey identity = it::identity_key();
  identity::DeviceSigningKey signing = it::device_signing_key(identity);
  CommittedRecord record;
  identity::ServerId server{};
  identity::AccountId account{};

  // The server and account ids are filled before statement() is called, because it copies them
  // into what it signs.
  Account() {
    server.fill(0x11);
    account.fill(0x22);
    record.signing_certificate = signing.certificate();
    record.devices = {it::device_certificate(signing, 1, 1, 1'700'000'000, 1'900'000'000),
                      it::device_certificate(signing, 2, 1, 1'700'000'000, 1'900'000'000, "Phone")};
    record.revocations = {it::revocation(signing, 3, 1)};
    record.statement = statement(1'700'000'100);
  }

  // Only the signing time varies, so another time gives a second validly signed statement for the
  // same account. The signature is added last, once the other fields are set.
  identity::AccountStatement statement(std::uint64_t signed_at) const {
    identity::AccountStatement s;
    s.identity = signing.certificate().identity;
    s.generation = signing.certificate().generation;
    s.server = server;
    s.account = account;
    s.signed_at = signed_at;
    it::sign(signing, s);
    return s;
  }

  // The format-3 value committing to `r` (the record by default).
  DirectoryValue value_for(const CommittedRecord& r) const {
    // The result is dereferenced unchecked, so the record must have a commitment: no record given
    // twice and no list over the limit.
    const auto roster = roster_commitment(r.statement, r.devices, r.revocations);
    const Bytes encoded = identity::codec::encode_account_statement(r.statement);
    return build_identity_value(identity.public_key(), *roster, crypto::sha256({encoded}));
  }
  DirectoryValue value() const { return value_for(record); }
};

// Built once on first use and shared as const, so tests copy the record or value before changing
// it.
const Account& account() {
  static const Account a;
  return a;
}

TEST(IdentityValue, FormatsAndSizes) {
  const DirectoryValue good = account().value();
  ASSERT_EQ(good.format, 3);
  ASSERT_EQ(good.data.size(), 2050u);
  EXPECT_EQ(value_fingerprint(good),
            identity::crypto::identity_fingerprint(account().identity.public_key()));
  // Without a statement hash the data is 1,986 + 32 = 2,018 bytes. The roster's content plays no
  // part in the fingerprint, so a blank one will do.
  const DirectoryValue format1 =
      build_identity_value(account().identity.public_key(), Hash{}, std::nullopt);
  EXPECT_EQ(format1.data.size(), 2018u);
  EXPECT_TRUE(value_fingerprint(format1));

  DirectoryValue bad_key = good;
  bad_key.data[0] ^= 0xFF;  // the key's tag
  // The first two pair a known format with the other format's length, the next two give both
  // lengths to an unknown format, and the last has the right size but a key that does not decode.
  const DirectoryValue cases[] = {
      {1, good.data}, {3, format1.data}, {2, good.data}, {2, format1.data}, bad_key,
  };
  for (const DirectoryValue& v : cases) {
    const auto result = value_fingerprint(v);
    ASSERT_FALSE(result) << v.format << " " << v.data.size();
    EXPECT_EQ(result.error().kind(), KtError::Kind::BadValue);
  }
}

TEST(RosterCommitment, OrderDuplicatesAndEmpty) {
  const CommittedRecord& r = account().record;
  // The same certificates in the opposite order must give the same commitment.
  std::vector<identity::DeviceCertificate> reversed(r.devices.rbegin(), r.devices.rend());
  EXPECT_EQ(roster_commitment(r.statement, r.devices, r.revocations),
            roster_commitment(r.statement, reversed, r.revocations));

  std::vector<identity::DeviceCertificate> twice = r.devices;
  twice.push_back(r.devices[0]);
  EXPECT_EQ(roster_commitment(r.statement, twice, r.revocations), fail(ValueError::malformed()));
  std::vector<identity::DeviceRevocation> revoked_twice = {r.revocations[0], r.revocations[0]};
  EXPECT_EQ(roster_commitment(r.statement, r.devices, revoked_twice),
            fail(ValueError::malformed()));

  // No devices and no revocations: label, statement hash and two zero counts.
  const Bytes statement = identity::codec::encode_account_statement(r.statement);
  const auto statement_hash = crypto::sha256({statement});
  // The label is spelled out byte by byte, so a change to the constant in the code makes this test
  // fail. The whole input is 20 + 32 + 4 = 56 bytes.
  Bytes input{'m', 'a', 'r', 'v', 'e', 'k', '-', 'k', 't', '/',
              'v', '1', ' ', 'r', 'o', 's', 't', 'e', 'r', 0};
  input.insert(input.end(), statement_hash.begin(), statement_hash.end());
  input.insert(input.end(), {0, 0, 0, 0});
  EXPECT_EQ(roster_commitment(r.statement, {}, {}), crypto::sha256({input}));

  EXPECT_EQ(ValueError::malformed().message(), "malformed value");
  EXPECT_EQ(ValueError::unknown_format(9).message(), "value format 9 is not known to this client");
}

TEST(CommittedRecord, Checks) {
  const Account& a = account();
  const auto verified = verify::verify_committed_record(a.value(), a.record, a.server, a.account);
  ASSERT_TRUE(verified) << verified.error().debug();
  EXPECT_EQ(verified->fingerprint, a.identity.fingerprint());
  EXPECT_EQ(verified->record, a.record);

  struct Case {
    const char* name;
    DirectoryValue value;
    CommittedRecord record;
    identity::ServerId server;
    identity::AccountId account;
    KtError error;
  };
  std::vector<Case> cases;
  // Each case starts from the valid account and applies one change. By default the value is then
  // rebuilt to commit to the changed record, so the roster matches and a later check has to refuse
  // it. Passing false keeps the old value, or the one the change itself has set.
  auto add = [&](const char* name, auto change, KtError error, bool rebuild_value = true) {
    Case c{name, a.value(), a.record, a.server, a.account, std::move(error)};
    change(c);
    if (rebuild_value) c.value = a.value_for(c.record);
    cases.push_back(std::move(c));
  };
  // The second certificate for device 1 differs from the first, so its hash is new and the roster
  // matches; the test for distinct ids has to catch it.
  add(
      "duplicate device id",
      [&](Case& c) {
        c.record.devices.push_back(
            it::device_certificate(a.signing, 1, 2, 1'700'000'000, 1'900'000'000, "Other"));
      },
      KtError::record_invalid("two certificates for the same device"));
  // The new statement is validly signed, but its hash is part of the roster commitment, so the old
  // value no longer fits.
  add(
      "statement swapped", [&](Case& c) { c.record.statement = a.statement(1'700'000'999); },
      KtError::roster_mismatch(), false);
  // The value must not be rebuilt here: a repeated certificate has no commitment, and value_for
  // would dereference an error.
  add(
      "certificate given twice", [&](Case& c) { c.record.devices.push_back(a.record.devices[0]); },
      KtError::roster_mismatch(), false);
  add(
      "certificate left out", [&](Case& c) { c.record.devices.pop_back(); },
      KtError::roster_mismatch(), false);
  add(
      "another server", [&](Case& c) { c.server[0] ^= 1; },
      KtError::record_invalid("the account statement names another server"));
  add(
      "another account", [&](Case& c) { c.account[0] ^= 1; },
      KtError::record_invalid("the account statement names another account"));
  // The change builds a format-1 value with the correct roster, so the missing statement hash is
  // the only thing wrong.
  add(
      "no statement hash",
      [&](Case& c) {
        c.value = build_identity_value(
            a.identity.public_key(),
            *roster_commitment(c.record.statement, c.record.devices, c.record.revocations),
            std::nullopt);
      },
      KtError::record_invalid("the binding carries no account statement"), false);
  // The value is rebuilt around the altered certificate, so the roster matches and signature
  // verification must fail. The empty text means the wording comes from the identity code.
  add(
      "forged device certificate", [&](Case& c) { c.record.devices[1].signature.bytes[5] ^= 1; },
      KtError::record_invalid(""));
  add(
      "forged statement", [&](Case& c) { c.record.statement.signature.bytes[5] ^= 1; },
      KtError::record_invalid("account statement: "));
  // Roster and statement hash are both right, but the value holds a different key, so the signing
  // certificate does not verify under it.
  add(
      "another identity's key",
      [&](Case& c) {
        const auto roster =
            roster_commitment(c.record.statement, c.record.devices, c.record.revocations);
        const Bytes s = identity::codec::encode_account_statement(c.record.statement);
        c.value =
            build_identity_value(it::identity_key(5, 6).public_key(), *roster, crypto::sha256({s}));
      },
      KtError::record_invalid(""), false);

  for (const Case& c : cases) {
    const auto result = verify::verify_committed_record(c.value, c.record, c.server, c.account);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), c.error.kind()) << c.name << ": " << result.error().debug();
    // An empty or prefix text stands for the identity error's own text after it.
    EXPECT_TRUE(result.error().text().starts_with(c.error.text()))
        << c.name << ": " << display_error(result.error());
    // Every text starts with the empty string, so the prefix test proves nothing for these cases;
    // this one at least demands that some reason is given.
    if (c.error.kind() == KtError::Kind::RecordInvalid && c.error.text().empty()) {
      EXPECT_FALSE(result.error().text().empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace marvek::kt::values
