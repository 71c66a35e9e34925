/*
 * Tests checkpoint parsing, the witnessed-message codec, Merkle inclusion and the full verdict of
 * verify_witnessed_checkpoint. Notes, proofs, keys and times come from the shared vectors, whose
 * tree has ten leaves for epochs 0 to 9; e9 is therefore the last head covered and e10 the first
 * one pending. The parts are tested first, then the verdict twice: once varying the head and note
 * with no witness required, once varying the policy and clock with the head fixed at e9.
 */
#include "kt/witness/checkpoint.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ipc/base64.hpp"
#include "kt/codec/messages.hpp"
#include "kt/testing/vectors.hpp"

namespace marvek::kt::witness {
namespace {

using testing::vectors;

// The origin is part of the log's key id and of the signed text, so it has to be the one the
// vector notes were made for.
constexpr std::string_view kOrigin = "example.org/marvek-kt/v1";

LogDescriptor descriptor(const std::string& name = "main") {
  return *codec::decode_log_descriptor(vectors().get("descriptor", name));
}
SignedHead head(const std::string& name) {
  return *codec::decode_signed_head(vectors().get("head", name));
}
WitnessKey witness(const std::string& name) {
  return *parse_witness_key(vectors().get_text("witness", name));
}
WitnessedCheckpoint witnessed(const std::string& name) {
  return *codec::decode_witnessed_checkpoint(vectors().get("witnessed", name));
}
// Carries no inclusion hashes, so it can only succeed with a head the checkpoint does not reach,
// such as e10.
WitnessedCheckpoint with_note(const std::string& note_name) {
  return WitnessedCheckpoint{vectors().get("note", note_name), {}};
}
// The vectors hold times in seconds; callers multiply by 1000 where the policy and clock use
// milliseconds.
std::uint64_t seconds(const std::string& name) {
  return std::stoull(vectors().get_text("value", name));
}
Hash hash_value(const std::string& name) {
  Hash out;
  const Bytes& bytes = vectors().get("value", name);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

TEST(Checkpoints, Origin) {
  EXPECT_EQ(checkpoint_origin("Chat.Example.ORG"), "chat.example.org/marvek-kt/v1");
  // Only A to Z are lowered, so the two-byte capital letter is kept as it is.
  EXPECT_EQ(checkpoint_origin("\u00c9cole.example"), "\u00c9cole.example/marvek-kt/v1");
  EXPECT_EQ(checkpoint_origin(""), std::nullopt);
  EXPECT_EQ(checkpoint_origin("a b"), std::nullopt);
  EXPECT_EQ(checkpoint_origin(std::string(243, 'a')), std::nullopt);  // 256 bytes with the suffix
}

TEST(Checkpoints, Text) {
  const std::string root = ipc::base64::encode(hash_value("tree-root"));
  const auto body = parse_checkpoint(std::string(kOrigin) + "\n10\n" + root + "\next one\n");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->origin, kOrigin);
  EXPECT_EQ(body->size, 10u);
  EXPECT_EQ(body->root, hash_value("tree-root"));
  // Size 0 is a valid number here, while 00 below is refused for its leading zero. The next line
  // is the largest 64-bit value.
  EXPECT_EQ(parse_checkpoint("o\n0\n" + root + "\n")->size, 0u);
  EXPECT_EQ(parse_checkpoint("o\n18446744073709551615\n" + root + "\n")->size, ~std::uint64_t{0});

  const struct {
    std::string text;
    const char* field;
  } cases[] = {
      {"", "checkpoint"},
      {"o\n10\n" + root, "checkpoint"},
      {"o\n10\n", "checkpoint.lines"},
      {"o\n10\n" + root + "\n\n", "checkpoint.lines"},
      {"o o\n10\n" + root + "\n", "checkpoint.origin"},
      {"\n10\n" + root + "\n", "checkpoint.origin"},
      {"o\n00\n" + root + "\n", "checkpoint.size"},
      {"o\n+5\n" + root + "\n", "checkpoint.size"},
      {"o\n\n" + root + "\n", "checkpoint.size"},
      {"o\n100000000000000000000\n" + root + "\n", "checkpoint.size"},
      {"o\n18446744073709551616\n" + root + "\n", "checkpoint.size"},
      {"o\n10\n" + ipc::base64::encode(Bytes(31, 1)) + "\n", "checkpoint.root"},
      {"o\n10\n" + root.substr(0, 43) + "\n", "checkpoint.root"},
  };
  // The field in the error tells which rule refused the text. The two oversized numbers fail
  // differently: one has 21 digits and is too long, the other has 20 and is one above the 64-bit
  // maximum. A 32-byte root takes 44 base64 characters, so cutting it to 43 removes the padding.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_checkpoint(c.text).error(), KtCodecError::invalid_value(c.field)) << c.text;
  }
}

TEST(Checkpoints, WitnessedMessageCodec) {
  const Bytes& bytes = vectors().get("witnessed", "proof-e9");
  const auto decoded = codec::decode_witnessed_checkpoint(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->note, vectors().get("note", "cosigned"));
  EXPECT_EQ(decoded->hashes.size(), 2u);  // leaf 8, then the tree of 0 to 7

  auto decode_error = [](ByteView b) { return codec::decode_witnessed_checkpoint(b).error(); };
  // Length comes before content: one byte over the limit is too long, while at the limit the
  // decoder goes on to the type byte and finds 1 instead of 9.
  EXPECT_EQ(decode_error(Bytes(67078, 1)), KtCodecError::too_long(67077));
  EXPECT_EQ(decode_error(Bytes(67077, 1)), KtCodecError::wrong_type(9, 1));
  // The largest message that can be written: a 65,535-byte note (the longest a 16-bit length
  // gives) and 48 hashes, one byte under the limit.
  Bytes largest{1, 9, 0xFF, 0xFF};
  largest.resize(4 + 65535, 'a');
  largest.push_back(48);
  largest.resize(largest.size() + 48 * 32, 7);
  // Four header bytes, 65,535 of note, one count byte and 48 hashes of 32 bytes: 4 + 65535 + 1 +
  // 1536.
  ASSERT_EQ(largest.size(), 67076u);
  EXPECT_EQ(codec::decode_witnessed_checkpoint(largest)->hashes.size(), 48u);

  Bytes v2 = bytes;
  v2[0] = 2;
  EXPECT_EQ(decode_error(v2), KtCodecError::unsupported_version(2));
  Bytes trailing = bytes;
  trailing.push_back(0);
  EXPECT_EQ(decode_error(trailing), KtCodecError::trailing_bytes(1));
  // Version, type and a two-byte length come before the note, so this is the offset of the count
  // byte. The cuts below fall inside the length, in the last byte of the note, just before the
  // count and in the last hash.
  const std::size_t count_at = 4 + decoded->note.size();
  EXPECT_EQ(decode_error(ByteView(bytes).first(3)),
            KtCodecError::truncated("witnessed.checkpoint"));
  EXPECT_EQ(decode_error(ByteView(bytes).first(count_at - 1)),
            KtCodecError::truncated("witnessed.checkpoint"));
  EXPECT_EQ(decode_error(ByteView(bytes).first(count_at)),
            KtCodecError::truncated("witnessed.inclusion"));
  EXPECT_EQ(decode_error(ByteView(bytes).first(bytes.size() - 1)),
            KtCodecError::truncated("witnessed.inclusion"));
  Bytes too_many = Bytes(bytes.begin(), bytes.begin() + count_at);
  too_many.push_back(49);
  // All 49 hashes are really present, so the refusal comes from the count and not from missing
  // bytes.
  too_many.resize(too_many.size() + 49 * 32);
  EXPECT_EQ(decode_error(too_many), KtCodecError::too_many_entries("witnessed.inclusion", 49, 48));
}

TEST(Checkpoints, LeavesAndInclusion) {
  const LogId id = codec::log_id(descriptor());
  for (int e = 0; e < 10; ++e) {
    const SignedHead h = head("e" + std::to_string(e));
    EXPECT_EQ(head_leaf_hash(id, h.epoch, h.root), hash_value("leaf-hash-e" + std::to_string(e)));
  }
  const Hash root = hash_value("tree-root");
  const WitnessedCheckpoint nine = witnessed("proof-e9");
  const Hash leaf9 = hash_value("leaf-hash-e9");
  EXPECT_TRUE(verify_inclusion(9, 10, leaf9, nine.hashes, root));
  // The hashes fit leaf 9 alone: at index 8 the first one is joined on the right instead of the
  // left.
  EXPECT_FALSE(verify_inclusion(8, 10, leaf9, nine.hashes, root));
  // With 11 leaves the path is one level longer, so two hashes end below the root.
  EXPECT_FALSE(verify_inclusion(9, 11, leaf9, nine.hashes, root));
  EXPECT_FALSE(verify_inclusion(10, 10, leaf9, nine.hashes, root));
  EXPECT_FALSE(verify_inclusion(9, 10, hash_value("leaf-hash-e8"), nine.hashes, root));
  std::vector<Hash> longer = nine.hashes;
  longer.push_back(root);
  // Two hashes already reach the root, so a third is refused even though the value computed so far
  // is right.
  EXPECT_FALSE(verify_inclusion(9, 10, leaf9, longer, root));
  EXPECT_FALSE(verify_inclusion(9, 10, leaf9, std::span(nine.hashes).first(3), root));
  const Hash leaf8 = hash_value("leaf-hash-e8");
  EXPECT_TRUE(verify_inclusion(8, 10, leaf8, witnessed("proof-e8").hashes, root));
  // A one-leaf tree: the leaf is the root.
  EXPECT_TRUE(verify_inclusion(0, 1, leaf8, {}, leaf8));
}

struct Fixture {
  LogDescriptor log = descriptor();
  std::uint64_t t1_ms = seconds("t1") * 1000;
  std::uint64_t t2_ms = seconds("t2") * 1000;
  // The keys stay in this order, which is also the order of the problems in an error. The clock
  // allowance keeps its default of one hour.
  WitnessPolicy policy(std::uint64_t required, std::uint64_t max_age_ms) const {
    WitnessPolicy p;
    p.keys = {witness("witness-one.example"), witness("witness-two.example"),
              witness("witness-three.example")};
    p.required = required;
    p.max_age_ms = max_age_ms;
    return p;
  }
};

TEST(Checkpoints, HeadAgainstTheCheckpoint) {
  const Fixture f;
  // Nothing is required, so the cosignatures affect only witnessed_at_ms, which is then the newest
  // fresh time.
  const WitnessPolicy none = f.policy(0, 86'400'000);
  const std::uint64_t now = f.t1_ms + 60'000;
  auto check = [&](const char* h, const char* w) {
    return verify_witnessed_checkpoint(f.log, kOrigin, head(h), witnessed(w), none, now);
  };
  EXPECT_EQ(check("e9", "proof-e9"), (CheckpointOutcome{false, 10, f.t1_ms}));
  // The proof itself is good, but the tree goes on to epoch 9, so e8 is no longer the last head.
  EXPECT_EQ(check("e8", "proof-e8").error(), KtError::epoch_beyond_checkpoint(8, 10));
  EXPECT_EQ(check("e10", "no-proof"), (CheckpointOutcome{true, 10, f.t1_ms}));
  EXPECT_EQ(check("e10", "extra-hash").error(),
            KtError::checkpoint_invalid("an inclusion proof for a head the checkpoint lacks"));
  EXPECT_EQ(check("e9", "proof-e8").error(),
            KtError::checkpoint_invalid("the head is not in the witnessed checkpoint"));
  // Without hashes the walk never leaves leaf 9, short of the root.
  EXPECT_EQ(check("e9", "no-proof").error(),
            KtError::checkpoint_invalid("the head is not in the witnessed checkpoint"));

  auto with = [&](const char* note, const SignedHead& h, std::string_view origin = kOrigin) {
    return verify_witnessed_checkpoint(f.log, origin, h, with_note(note), none, now);
  };
  const KtError unsigned_error =
      KtError::checkpoint_invalid("the checkpoint is not signed by this server's log");
  EXPECT_EQ(with("log-signed-twice", head("e10")).error(), unsigned_error);
  EXPECT_EQ(with("other-log-signed", head("e10")).error(), unsigned_error);
  // Under another origin both the name and the key id differ, so no line counts as the log's.
  EXPECT_EQ(with("cosigned", head("e10"), "other.example/marvek-kt/v1").error(), unsigned_error);
  // The log's signature line passes here, and the origin inside the signed text is what differs.
  EXPECT_EQ(with("other-origin", head("e10")).error(),
            KtError::checkpoint_invalid("the checkpoint is for another origin"));
  // The log id is compared before the proof, so the missing hashes do not matter.
  EXPECT_EQ(with("log-signed", head("other-e5")).error(),
            KtError::wrong_log(codec::log_id(f.log), head("other-e5").log_id));
  EXPECT_TRUE(with("log-signed", head("e10")));

  const WitnessedCheckpoint broken{Bytes{'a', '\n'}, {}};
  EXPECT_EQ(verify_witnessed_checkpoint(f.log, kOrigin, head("e10"), broken, none, now).error(),
            KtError::checkpoint_invalid("malformed note: `note.separator` has an invalid value"));
}

TEST(Checkpoints, WitnessRule) {
  const Fixture f;
  const SignedHead e9 = head("e9");
  const WitnessedCheckpoint cosigned = witnessed("proof-e9");
  auto run = [&](const WitnessPolicy& p, std::uint64_t now,
                 const WitnessedCheckpoint& w = witnessed("proof-e9")) {
    return verify_witnessed_checkpoint(f.log, kOrigin, e9, w, p, now);
  };
  const std::uint64_t now = f.t1_ms + 60'000;

  // Two of three fresh (the third has not cosigned): the older of the two is vouched for.
  EXPECT_EQ(run(f.policy(2, 86'400'000), now), (CheckpointOutcome{false, 10, f.t2_ms}));
  EXPECT_EQ(run(f.policy(1, 86'400'000), now), (CheckpointOutcome{false, 10, f.t1_ms}));

  // One fresh witness where two are required: the others' problems, in witness order.
  EXPECT_EQ(
      run(f.policy(2, 3'600'000), now).error(),
      KtError::automatic_unavailable("witness-two.example's newest cosignature is 2 hours old; "
                                     "witness-three.example has not cosigned it"));
  // Without keys no witness has a problem to report, so the general reason is used.
  WitnessPolicy nobody = f.policy(1, 3'600'000);
  nobody.keys.clear();
  EXPECT_EQ(run(nobody, now).error(),
            KtError::automatic_unavailable("too few witnesses cosigned the server's log"));

  // Thirty minutes ahead with an hour's allowance is fresh (and 0 hours old); two hours ahead
  // is from the future.
  WitnessPolicy first_only = f.policy(1, 3'600'000);
  first_only.keys.resize(1);
  // The cosignature is ahead of the clock by less than the allowance, so its age counts as 0. In
  // the next case t1 is an hour past the latest time allowed.
  EXPECT_EQ(run(first_only, f.t1_ms - 1'800'000), (CheckpointOutcome{false, 10, f.t1_ms}));
  EXPECT_EQ(run(first_only, f.t1_ms - 7'200'000).error(),
            KtError::automatic_unavailable("witness-one.example's cosignature is from the future"));

  // With nothing required witness problems never fail the check, but a bad cosignature does.
  EXPECT_EQ(run(f.policy(0, 1), now), (CheckpointOutcome{false, 10, 0}));
  WitnessedCheckpoint bad = cosigned;
  bad.note = vectors().get("note", "one-bad-cosignature");
  EXPECT_EQ(run(f.policy(0, 86'400'000), now, bad).error(),
            KtError::checkpoint_invalid("the cosignature of witness-one.example does not verify"));
  WitnessedCheckpoint twice = cosigned;
  twice.note = vectors().get("note", "two-cosignatures");
  // The clock stands at 260 seconds and the newest cosignature at 200, so it is a minute old and
  // its time is the one reported.
  EXPECT_EQ(run(first_only, 200'000 + 60'000, twice), (CheckpointOutcome{false, 10, 200'000}));
}

}  // namespace
}  // namespace marvek::kt::witness
