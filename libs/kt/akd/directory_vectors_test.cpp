// The directory written by tools/vectors/kt_directory.mjs: every record verifies, and the test
// directory writes the same bytes for the same script.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "build_paths.hpp"
#include "crypto/test_vectors.hpp"
#include "identity/codec/keys.hpp"
#include "identity/codec/records.hpp"
#include "identity/testing/vectors.hpp"
#include "kt/akd/audit.hpp"
#include "kt/akd/history.hpp"
#include "kt/akd/lookup.hpp"
#include "kt/codec/messages.hpp"
#include "kt/values/committed_record.hpp"
#include "kt/verify/log_state.hpp"
#include "support/kt_directory.hpp"

namespace marvek::kt {
namespace {

using test::kt_directory::Directory;
using test::kt_directory::seed_bytes;

// The vector file is parsed once, on first use, and kept for the whole run. The key is a line's
// first two fields joined by a space, so the head of epoch 3 is found as "head 3", and the third
// field is the hex of the bytes. A file that cannot be read aborts the run, since no test here
// means anything without it.
const std::map<std::string, Bytes>& records() {
  static const auto loaded = [] {
    std::map<std::string, Bytes> out;
    const auto file =
        crypto::testing::read_vector_file(std::string(MARVEK_VECTOR_DIR) + "/kt_directory.txt");
    if (!file) std::abort();
    for (const auto& r : *file) out[r.at(0) + " " + r.at(1)] = *crypto::testing::from_hex(r.at(2));
    return out;
  }();
  return loaded;
}

// A name that is not in the file makes at() throw, so a misspelt or dropped record fails the test
// instead of comparing against empty bytes.
const Bytes& record(const std::string& name) { return records().at(name); }

// The generator's script.
const std::map<std::string, DirectoryLabel>& labels() {
  // One label of each of four kinds. The account id is the first 16 bytes of its seed, while the
  // identity label takes the seed's bytes whole.
  static const std::map<std::string, DirectoryLabel> all = [] {
    AccountLabel bob;
    const auto b = seed_bytes(50);
    std::copy_n(b.begin(), 16, bob.id.begin());
    return std::map<std::string, DirectoryLabel>{{"alice", NameLabel{"alice"}},
                                                 {"bob", bob},
                                                 {"carol", IdentityLabel{seed_bytes(51)}},
                                                 {"reg7", RegistrationLabel{7}}};
  }();
  return all;
}

// Replays the script into the test directory, once for the run. Entry e - 1 becomes epoch e, so
// the ten entries end at epoch 10, and epoch 0 is the tree before anything is published. The
// script, the order of names within an epoch and the seeds have to stay in step with the
// generator, or the byte comparisons fail.
const Directory& directory() {
  static const Directory d = [] {
    const std::vector<std::vector<std::string>> script = {
        {"alice", "bob"}, {"alice", "reg7"}, {"carol"}, {"alice"}, {"alice"}, {"bob"}, {},
        {"alice"},        {"reg7"},          {"reg7"}};
    const std::map<std::string, std::uint8_t> index = {
        {"alice", 0}, {"bob", 1}, {"carol", 2}, {"reg7", 3}};
    Directory dir(40);
    for (std::size_t e = 1; e <= script.size(); ++e) {
      std::vector<std::pair<DirectoryLabel, Bytes>> updates;
      for (const auto& name : script[e - 1]) {
        // The last two bytes are the epoch and the label's index, so alice's value in epoch 4 is 0
        // 1 0 2 4 0. The verification test reads the epoch back from the first data byte.
        updates.emplace_back(labels().at(name),
                             Bytes{0, 1, 0, 2, static_cast<std::uint8_t>(e), index.at(name)});
      }
      // An empty update list is published too: epoch 7 changes no label but still needs its own
      // head, and leaving it out would shift the epochs after it.
      dir.publish(updates);
    }
    return dir;
  }();
  return d;
}

LogDescriptor descriptor() { return *codec::decode_log_descriptor(record("descriptor main")); }
SignedHead head(std::uint64_t epoch) {
  return *codec::decode_signed_head(record("head " + std::to_string(epoch)));
}

struct LabelCase {
  const char* name;
  std::uint64_t epoch;
};
// A single step, two steps in one response, and the whole run from the empty tree to the last
// epoch.
constexpr std::pair<std::uint64_t, std::uint64_t> kAudits[] = {{4, 5}, {3, 5}, {0, 10}};
constexpr LabelCase kLookups[] = {
    {"alice", 10}, {"alice", 4}, {"bob", 10}, {"carol", 3}, {"reg7", 10}};
// These reach different marker sets. At epoch 10 alice is at version 5, which asks for past
// markers 2 and 4 and future markers 6 and 8; at epoch 1 her version 1 asks for none. Bob at epoch
// 7 has version 2 and needs just the future markers 3 and 4.
constexpr LabelCase kHistories[] = {{"alice", 10}, {"alice", 1}, {"bob", 7}, {"reg7", 10}};

std::string audit_name(std::uint64_t from, std::uint64_t to) {
  return "audit " + std::to_string(from) + "-" + std::to_string(to);
}
// Gives the same key that records() builds, for example "lookup alice-10".
std::string label_name(const char* kind, const LabelCase& c) {
  return std::string(kind) + " " + c.name + "-" + std::to_string(c.epoch);
}

// Feeds the recorded bytes through decoding and verification without touching the test directory,
// so a mistake shared by that directory and the verifier cannot hide here.
TEST(DirectoryVectors, GeneratorRecordsVerify) {
  const LogDescriptor log = descriptor();
  for (std::uint64_t e = 0; e <= 10; ++e)
    EXPECT_TRUE(verify::verify_signed_head(log, head(e))) << e;
  for (const auto& [from, to] : kAudits) {
    const auto response = codec::decode_audit_response(record(audit_name(from, to)));
    ASSERT_TRUE(response);
    const auto result = verify::verify_audit(log, head(from), head(to), *response);
    EXPECT_TRUE(result) << from << "-" << to << ": " << display_error(result.error());
  }
  for (const LabelCase& c : kLookups) {
    const auto message = codec::decode_label_proof_message(
        record(label_name("lookup", c)), codec::MessageType::LookupProof, kMaxLookupProof);
    ASSERT_TRUE(message);
    const auto result = verify::verify_lookup_proof(log, labels().at(c.name), *message);
    ASSERT_TRUE(result) << c.name << ": " << display_error(result.error());
    // Ties the value to the epoch the proof reports: a proof that verified but carried another
    // version's value would show a different first byte.
    EXPECT_EQ(result->value.data.at(0), result->epoch) << c.name;
  }
  for (const LabelCase& c : kHistories) {
    const auto message = codec::decode_label_proof(record(label_name("history", c)));
    ASSERT_TRUE(message);
    const auto result = verify::verify_history_proof(log, labels().at(c.name), *message);
    ASSERT_TRUE(result) << c.name << ": " << display_error(result.error());
    for (const VerifiedUpdate& u : result->updates) EXPECT_EQ(u.value.data.at(0), u.epoch);
  }
  const auto alice = verify::verify_history_proof(
      log, labels().at("alice"), *codec::decode_label_proof(record("history alice-10")));
  ASSERT_TRUE(alice);
  // Alice is updated in epochs 1, 2, 4, 5 and 8.
  EXPECT_EQ(alice->updates.size(), 5u);
}

// Compares encodings, not decoded structures, so field order and proof contents must agree with
// the generator as well. Any random input to the directory would break this test.
TEST(DirectoryVectors, TestDirectoryWritesTheSameBytes) {
  const Directory& d = directory();
  EXPECT_EQ(codec::encode_log_descriptor(d.descriptor()), record("descriptor main"));
  for (std::uint64_t e = 0; e <= 10; ++e) {
    EXPECT_EQ(codec::encode_signed_head(d.head(e)), record("head " + std::to_string(e))) << e;
  }
  for (const auto& [from, to] : kAudits) {
    EXPECT_EQ(codec::encode_audit_response(d.audit(from, to)), record(audit_name(from, to)))
        << from << "-" << to;
  }
  for (const LabelCase& c : kLookups) {
    EXPECT_EQ(d.lookup_message(labels().at(c.name), c.epoch), record(label_name("lookup", c)))
        << c.name << " " << c.epoch;
  }
  for (const LabelCase& c : kHistories) {
    EXPECT_EQ(d.history_message(labels().at(c.name), c.epoch), record(label_name("history", c)))
        << c.name << " " << c.epoch;
  }
}

// The generator's roster commitment and identity value over the identity records of
// tools/vectors/identity.txt, and the record check on them.
TEST(DirectoryVectors, IdentityValue) {
  const auto& v = identity::testing::identity_vectors();
  ASSERT_TRUE(v.complete);
  // Fetches a record by name; the assertion that the vectors are complete has to come first.
  const auto bytes = [&](const std::string& name) { return v.records.at(name).bytes; };
  values::CommittedRecord committed;
  committed.signing_certificate =
      *identity::codec::decode_device_signing_certificate(bytes("device-signing-certificate"));
  committed.devices = {*identity::codec::decode_device_certificate(bytes("device-certificate"))};
  committed.revocations = {*identity::codec::decode_device_revocation(bytes("device-revocation"))};
  committed.statement = *identity::codec::decode_account_statement(bytes("account-statement"));

  const auto roster =
      values::roster_commitment(committed.statement, committed.devices, committed.revocations);
  ASSERT_TRUE(roster);
  EXPECT_EQ(Bytes(roster->begin(), roster->end()), record("roster identity"));
  const Bytes statement = identity::codec::encode_account_statement(committed.statement);
  const auto key = identity::codec::decode_composite_public_key(v.keys.at("identity").public_key);
  ASSERT_TRUE(key);
  // The value binds the identity key, the roster commitment and the SHA-256 of the encoded
  // statement, so a change to any of them changes the expected record.
  const values::DirectoryValue value =
      values::build_identity_value(*key, *roster, crypto::sha256({statement}));
  EXPECT_EQ(values::encode_directory_value(value), record("value identity"));
  EXPECT_EQ(values::decode_directory_value(record("value identity")), value);

  // The account id is again the first 16 bytes of a seed. The fingerprint that comes back must be
  // the one listed with the identity key's own vectors.
  const auto verified = verify::verify_committed_record(value, committed, seed_bytes(15), [] {
    identity::AccountId account;
    const auto b = seed_bytes(16);
    std::copy_n(b.begin(), 16, account.begin());
    return account;
  }());
  ASSERT_TRUE(verified) << display_error(verified.error());
  EXPECT_EQ(Bytes(verified->fingerprint.begin(), verified->fingerprint.end()),
            v.keys.at("identity").fingerprint);
}

}  // namespace
}  // namespace marvek::kt
