/*
 * Checks the key schedule, the exporter and the secret tree against reference records read from
 * mls.txt. The first field of a record names its kind, by which records() selects; the later ones
 * hold the suite, the inputs and then the expected outputs. Each test feeds the inputs to the code
 * and compares the results byte for byte.
 */
#include "mls/schedule/key_schedule.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_paths.hpp"
#include "crypto/test_vectors.hpp"
#include "mls/schedule/secret_tree.hpp"

namespace marvek::mls {

// Sits in the namespace of ScheduleError, outside the unnamed one, because GoogleTest finds
// PrintTo by argument-dependent lookup.
inline void PrintTo(const ScheduleError& error, std::ostream* out) { *out << error.debug(); }

namespace {

using crypto::testing::from_hex;
using crypto::testing::VectorRecord;

Bytes field(const std::string& text) { return crypto::testing::message_field(text).value(); }
Bytes bytes_of(const SecretBytes& s) { return Bytes(s.view().begin(), s.view().end()); }
std::string text(const std::string& hex) {
  const Bytes b = field(hex);
  return std::string(b.begin(), b.end());
}

// Any id other than "0001" selects the X-Wing suite, so records for a third suite would need a new
// branch here.
const CipherSuite& suite_of(const std::string& hex) {
  return *find_suite(hex == "0001" ? kSuiteX25519Aes128Sha256Ed25519
                                   : kSuiteXWingAes128Sha256Ed25519)
              .value();
}

std::vector<VectorRecord> records(const std::string& kind) {
  const auto all =
      crypto::testing::read_vector_file(std::string(MARVEK_VECTOR_DIR) + "/mls.txt").value();
  std::vector<VectorRecord> out;
  for (const auto& r : all)
    if (r.at(0) == kind) out.push_back(r);
  return out;
}

// The generator's seed pattern.
Bytes seed_bytes(int tag, std::size_t n) {
  // Must reproduce the generator's bytes exactly. For tag 80 the first byte is 2960 & 0xFF = 144,
  // and the second is 2971 & 0xFF = 155.
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::uint8_t>((tag * 37 + i * 11) & 0xFF);
  return out;
}

TEST(MlsKeySchedule, EpochSecretsMatchTheReference) {
  const auto schedules = records("schedule");
  // The exact count keeps the test from passing with an empty loop when the file holds no records
  // of this kind.
  ASSERT_EQ(schedules.size(), 2U);
  for (const auto& r : schedules) {
    const CipherSuite& suite = suite_of(r[1]);
    const Bytes context = field(r[4]);
    // Our GroupContext encodes the generator's fields to the same bytes.
    GroupContext ours;
    ours.cipher_suite = suite.id();
    ours.group_id = Bytes{'s', 'c', 'h', 'e', 'd', 'u', 'l', 'e', ' ', 'g', 'r', 'o', 'u', 'p'};
    ours.epoch = 7;
    ours.tree_hash = seed_bytes(80, 32);
    ours.confirmed_transcript_hash = seed_bytes(81, 32);
    ours.extensions = {{0xF4E0, seed_bytes(82, 20)}};
    EXPECT_EQ(ours.encode().value(), context);

    const auto s = derive_epoch_secrets(suite, field(r[2]), field(r[3]), context);
    ASSERT_TRUE(s) << s.error().debug();
    // Listed in the order of the record's fields, not of the struct: encryption comes before
    // sender data. Entry i is compared with r[5 + i], so the joiner secret meets r[5] and the init
    // secret r[15]. The epoch secret is not in the list; it is compared further down between the
    // two derivation paths.
    const std::vector<const SecretBytes*> derived = {
        &s->joiner_secret,   &s->welcome_secret,      &s->encryption_secret, &s->sender_data_secret,
        &s->exporter_secret, &s->external_secret,     &s->confirmation_key,  &s->membership_key,
        &s->resumption_psk,  &s->epoch_authenticator, &s->init_secret};
    for (std::size_t i = 0; i < derived.size(); ++i)
      EXPECT_EQ(bytes_of(*derived[i]), field(r[5 + i])) << r[1] << " secret " << i;

    // A joiner starting from the joiner secret reaches the same epoch.
    const auto joined = epoch_secrets_from_joiner(suite, s->joiner_secret.clone(), context);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->epoch_secret, s->epoch_secret);
    EXPECT_EQ(joined->membership_key, s->membership_key);
  }
}

TEST(MlsKeySchedule, ExporterMatchesTheReference) {
  const auto exporters = records("exporter");
  ASSERT_EQ(exporters.size(), 4U);
  for (const auto& r : exporters) {
    // The label is stored as hex like the other byte fields and goes through text(), while the
    // output length in r[5] is a plain decimal number.
    const auto out =
        mls_exporter(suite_of(r[1]), field(r[2]), text(r[3]), field(r[4]), std::stoul(r[5]));
    ASSERT_TRUE(out) << out.error().debug();
    EXPECT_EQ(bytes_of(*out), field(r[6])) << r[1] << " " << text(r[3]);
  }
}

TEST(MlsSecretTree, KeysAtGenerationsZeroOneFiveAndOneThousandMatchTheReference) {
  const auto trees = records("secrettree");
  ASSERT_EQ(trees.size(), 32U);
  for (const auto& r : trees) {
    const CipherSuite& suite = suite_of(r[1]);
    SecretTree tree(suite, SecretBytes(field(r[2])), std::stoul(r[3]), RatchetConfig{});
    const auto leaf = static_cast<std::uint32_t>(std::stoul(r[4]));
    const auto kind = r[5] == "handshake" ? RatchetKind::Handshake : RatchetKind::Application;
    const auto generation = static_cast<std::uint32_t>(std::stoul(r[6]));
    // Other leaves first, so the walk down the tree starts from a half-consumed tree.
    ASSERT_TRUE(tree.ratchet(7 - leaf, RatchetKind::Application));
    auto* ratchet = tree.ratchet(leaf, kind).value();
    // A new ratchet starts at generation 0, so this is a single jump forward; the default
    // maximum_forward_distance must be at least the largest generation in the records.
    const auto key = ratchet->get(generation);
    ASSERT_TRUE(key) << key.error().debug();
    EXPECT_EQ(key->generation, generation);
    EXPECT_EQ(bytes_of(key->key), field(r[7])) << r[1] << " leaf " << leaf << " " << r[5];
    EXPECT_EQ(bytes_of(key->nonce), field(r[8]));
  }
}

}  // namespace
}  // namespace marvek::mls
