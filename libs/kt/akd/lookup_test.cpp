/*
 * Builds one small directory and checks lookups against it from both ends: what a valid message
 * yields, and which error a damaged one gives. The lookup tests decode a message first and verify
 * it second, so a failure of either step arrives as a KtError. The refusal cases mostly start from
 * a good proof, change one part and wrap the result again under the real head, which leaves the
 * proof as the thing to refuse. The codec tests patch encoded bytes at fixed offsets, so they
 * depend on the field order and on alice's newest value being 5 bytes long.
 */
#include "kt/akd/lookup.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "kt/akd/wire.hpp"
#include "support/kt_directory.hpp"

namespace marvek::kt {
namespace {

using codec::MessageType;
using test::kt_directory::Directory;

const DirectoryLabel kAlice = NameLabel{"alice"};
const DirectoryLabel kBob = NameLabel{"bob"};
const DirectoryLabel kRegistration = RegistrationLabel{8};
// No publish below names this label, so its message has to borrow the proof of another label.
const DirectoryLabel kNobody = NameLabel{"nobody"};

// alice gains versions at epochs 1, 2, 3, 5 and 6; bob at 2; registration 8 at 4 with a value
// that is not a directory value.
const Directory& directory() {
  // Built on first use and shared by the tests as a const object, so no test can change what
  // another one sees.
  static const Directory d = [] {
    Directory dir;
    // A two-byte format number 1, a two-byte length 2 and then the two bytes it counts; alice's
    // last value has the same layout with the single byte 6.
    const Bytes value{0, 1, 0, 2, 0xAA, 0xBB};
    dir.publish({{kAlice, value}});
    dir.publish({{kAlice, value}, {kBob, value}});
    dir.publish({{kAlice, value}});
    // Four zero bytes are published without complaint; the value is refused only when a lookup of
    // this label is verified.
    dir.publish({{kRegistration, Bytes{0, 0, 0, 0}}});
    dir.publish({{kAlice, value}});
    dir.publish({{kAlice, Bytes{0, 1, 0, 1, 6}}});
    // An empty publish still makes epoch 7, so the newest head is one epoch later than alice's
    // newest version.
    dir.publish({});
    return dir;
  }();
  return d;
}

// Decoding failures are wrapped as Malformed, so both steps report through one error type. A null
// check leaves the choice of verifier to verify_lookup_proof_with.
Result<VerifiedLookup, KtError> lookup(const DirectoryLabel& asked, ByteView message_bytes,
                                       const verify::LookupCheck* check = nullptr) {
  const auto message =
      codec::decode_label_proof_message(message_bytes, MessageType::LookupProof, kMaxLookupProof);
  if (!message) return fail(KtError::malformed(message.error()));
  return verify::verify_lookup_proof_with(directory().descriptor(), asked, *message, check);
}

// Puts any proof, altered or not, under the directory's head for epoch `at`. The head and its
// signature stay valid, so a refusal comes from the label, proof or value.
Bytes with_body(const DirectoryLabel& label, std::uint64_t at, const LookupProof& proof) {
  return directory().label_message(MessageType::LookupProof, label, at,
                                   codec::encode_lookup_proof(proof));
}

TEST(LookupCheck, PresentLabels) {
  const Directory& d = directory();
  const auto alice = lookup(kAlice, d.lookup_message(kAlice, 7));
  ASSERT_TRUE(alice) << display_error(alice.error());
  // Publishes at epochs 1, 2, 3, 5 and 6 make five versions, so head 7 shows version 5, and the
  // epoch reported is the 6 in which it appeared, not the head's 7.
  EXPECT_EQ(alice->version, 5u);
  EXPECT_EQ(alice->epoch, 6u);
  EXPECT_EQ(alice->value, (values::DirectoryValue{1, Bytes{6}}));
  EXPECT_EQ(alice->head, d.head(7));
  // The version shown under an older head, and a label with one version.
  const auto earlier = lookup(kAlice, d.lookup_message(kAlice, 3));
  ASSERT_TRUE(earlier) << display_error(earlier.error());
  EXPECT_EQ(earlier->version, 3u);
  const auto bob = lookup(kBob, d.lookup_message(kBob, 7));
  ASSERT_TRUE(bob) << display_error(bob.error());
  EXPECT_EQ(bob->version, 1u);
  EXPECT_EQ(bob->epoch, 2u);
}

TEST(LookupCheck, Refusals) {
  const Directory& d = directory();
  const LookupProof good = d.lookup_proof(kAlice, 7);
  // Each call edits its own copy of the good proof, so one case cannot leak its change into the
  // next.
  auto changed = [&](auto change) {
    LookupProof proof = good;
    change(proof);
    return with_body(kAlice, 7, proof);
  };
  struct Case {
    const char* name;
    DirectoryLabel asked;
    Bytes message;
    KtError error;
  };
  const Case cases[] = {
      {"another kind of label", AccountLabel{}, d.lookup_message(kRegistration, 7),
       KtError::wrong_label()},
      {"another registration", RegistrationLabel{7}, d.lookup_message(kRegistration, 7),
       KtError::wrong_label()},
      {"absent label with another's proof", kNobody, with_body(kNobody, 7, good),
       KtError::proof_failed(ProofKind::Lookup, "the existence VRF proof does not verify")},
      {"marker of another version", kAlice, changed([&](LookupProof& p) {
         // At epoch 2 alice is at version 2. The VRF proof and the path's label are both taken
         // from that version's existence proof, so they match each other, and the refusal has to
         // come from the VRF proof being for the wrong input.
         const LookupProof second = d.lookup_proof(kAlice, 2);
         p.marker_vrf = second.existence_vrf;
         p.marker = d.lookup_proof(kAlice, 7).marker;
         p.marker.label = second.existence.label;
       }),
       KtError::proof_failed(ProofKind::Lookup, "the marker VRF proof does not verify")},
      {"marker path of another leaf", kAlice,
       changed([&](LookupProof& p) { p.marker = d.lookup_proof(kAlice, 7).existence; }),
       KtError::proof_failed(ProofKind::Lookup, "the marker path is for another tree label")},
      {"flipped path bit", kAlice,
       changed([](LookupProof& p) { p.existence.steps.back().sibling.value[31] ^= 0x01; }),
       KtError::proof_failed(ProofKind::Lookup, "the existence path does not lead to the root")},
      {"another value", kAlice, changed([](LookupProof& p) { p.value.back() ^= 1; }),
       KtError::proof_failed(ProofKind::Lookup,
                             "the existence path's leaf does not commit to the value")},
      {"forged VRF", kAlice, changed([](LookupProof& p) { p.existence_vrf[50] ^= 1; }),
       KtError::proof_failed(ProofKind::Lookup, "the existence VRF proof does not verify")},
      {"older version shown", kAlice, with_body(kAlice, 7, d.lookup_proof(kAlice, 5)),
       KtError::proof_failed(ProofKind::Lookup, "the existence path does not lead to the root")},
      {"version 0", kAlice, changed([](LookupProof& p) { p.version = 0; }),
       KtError::proof_failed(ProofKind::Lookup, "version 0 at epoch 6 under head epoch 7")},
      {"epoch above the head", kAlice, changed([](LookupProof& p) { p.epoch = 8; }),
       KtError::proof_failed(ProofKind::Lookup, "version 5 at epoch 8 under head epoch 7")},
      {"not a directory value", kRegistration, d.lookup_message(kRegistration, 7),
       KtError::bad_value()},
  };
  // The error is compared whole, reason text included, so rewording a reason in the verifier
  // breaks these cases.
  for (const Case& c : cases) {
    const auto result = lookup(c.asked, c.message);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name << ": " << display_error(result.error());
  }
  // Index 5 is the flipped path bit. A case inserted before it shifts the index and makes this
  // expectation fail.
  EXPECT_EQ(display_error(lookup(kAlice, cases[5].message).error()),
            "the Lookup proof does not verify: the existence path does not lead to the root");

  // A stale version: the freshness proof of version 4 cannot hold once version 5 exists.
  LookupProof stale = d.lookup_proof(kAlice, 5);
  // The proof from epoch 5 carries version 4. Its freshness proof and existence path are replaced
  // by those of epoch 7, while its version, epoch, value and VRF proofs stay. Just the kind of the
  // error is checked here, not the reason.
  const LookupProof now = d.lookup_proof(kAlice, 7);
  stale.freshness = now.freshness;
  stale.existence = d.lookup_proof(kAlice, 7).existence;
  const auto refused = lookup(kAlice, with_body(kAlice, 7, stale));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), KtError::Kind::ProofFailed);

  // The head is checked first.
  Bytes forged = d.lookup_message(kAlice, 7);
  // The root starts at byte 44: 2 bytes of framing and 42 bytes of the head come before it.
  // Changing it also breaks the match between root and paths, so getting the signature error shows
  // that the signature is judged before the proof.
  forged[2 + 2 + 32 + 8] ^= 1;  // the head's root
  EXPECT_EQ(lookup(kAlice, forged).error(), KtError::bad_head_signature());
}

TEST(LookupCheck, ThrowingVerifierIsAFailureText) {
  // The return type is written out because a lambda that only throws would deduce void, which does
  // not convert to LookupCheck.
  const verify::LookupCheck throws = [](const LookupProof&) -> Result<void, std::string> {
    throw std::length_error("vector");
  };
  const Bytes message = directory().lookup_message(kAlice, 7);
  // The exception must not reach the caller: it becomes ProofFailed with a fixed text, and the
  // exception's own text, "vector", is not passed on.
  EXPECT_EQ(lookup(kAlice, message, &throws).error(),
            KtError::proof_failed(ProofKind::Lookup, "the verifier panicked on this proof"));
  // The same message passes with the default verifier, so the failure above came from the callback
  // alone.
  EXPECT_TRUE(lookup(kAlice, message));
}

TEST(LabelProofCodec, LabelsAndFields) {
  const Directory& d = directory();
  const Bytes good = d.lookup_message(kAlice, 7);
  const auto decoded =
      codec::decode_label_proof_message(good, MessageType::LookupProof, kMaxLookupProof);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->label, kAlice);
  // Encoding the decoded message must give back the same bytes.
  EXPECT_EQ(*codec::encode_label_proof_message(*decoded, MessageType::LookupProof), good);

  // The label sits after the framing and the 148-byte head.
  auto with_label = [&](const Bytes& label) {
    // Copies the framing and head of a good message, then appends the given label and a proof
    // length of 0. The decoder accepts an empty proof here, because the proof's own fields are
    // read by a separate decoder.
    Bytes out;
    out.reserve(2 + 148 + label.size() + 4);
    for (std::size_t i = 0; i < 2 + 148; ++i) out.push_back(good[i]);
    for (const std::uint8_t b : label) out.push_back(b);
    wire::put_u32(out, 0);
    return out;
  };
  // Kind byte 3 is the name label, the third alternative of the variant, and 128 is the length
  // byte. Resizing to 130 adds the 128 name bytes; the next name is one byte over the limit.
  Bytes name128{3, 128};
  name128.resize(130, 'n');
  Bytes name129{3, 129};
  name129.resize(131, 'n');
  struct Case {
    Bytes input;
    std::optional<KtCodecError> error;
  };
  // Kinds run from 1 to 4, so 5 is refused. 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot
  // continue. The identity label needs 32 bytes but finds 7: its own 3 and the 4 of the proof
  // length.
  const Case cases[] = {
      {with_label(name128), std::nullopt},
      {with_label(Bytes{1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), std::nullopt},
      {with_label(Bytes{4, 0, 0, 0, 8}), std::nullopt},
      {with_label(name129), KtCodecError::field_too_long("label.name", 129, 128)},
      {with_label(Bytes{3, 0}), KtCodecError::invalid_value("label.name")},
      {with_label(Bytes{3, 2, 0xC3, 0x28}), KtCodecError::invalid_value("label.name")},
      {with_label(Bytes{5}), KtCodecError::invalid_value("label.kind")},
      {with_label(Bytes{2, 1, 2, 3}), KtCodecError::truncated("label.identity")},
      {Bytes(good.begin(), good.begin() + 2 + 148), KtCodecError::truncated("label.kind")},
  };
  for (const Case& c : cases) {
    const auto result =
        codec::decode_label_proof_message(c.input, MessageType::LookupProof, kMaxLookupProof);
    // GoogleTest evaluates the streamed text only when the expectation fails, so error() is not
    // called on a successful result.
    if (!c.error) {
      EXPECT_TRUE(result) << result.error().message();
      continue;
    }
    ASSERT_FALSE(result) << c.error->message();
    EXPECT_EQ(result.error(), *c.error) << result.error().message();
  }
  const Bytes history = d.history_message(kAlice, 7);
  // The first number is the type asked for, the second the type found: a history message is
  // refused where a lookup is expected.
  EXPECT_EQ(
      codec::decode_label_proof_message(history, MessageType::LookupProof, kMaxLookupProof).error(),
      KtCodecError::wrong_type(3, 4));
  // The headroom of 284 is 2 bytes of framing, 148 of head, 130 for the longest label (kind,
  // length and 128 name bytes) and 4 for the proof length. This input is one byte longer than that
  // plus the largest proof.
  EXPECT_EQ(codec::decode_label_proof_message(Bytes(kMaxLookupProof + 285),
                                              MessageType::LookupProof, kMaxLookupProof)
                .error(),
            KtCodecError::too_long(kMaxLookupProof + 284));
  Bytes empty_name;
  // The encoder reports an empty name as FieldTooLong with length 0, while the decoder reports
  // InvalidValue for the same name.
  EXPECT_EQ(codec::encode_label(NameLabel{""}, empty_name).error(),
            KtCodecError::field_too_long("label.name", 0, 128));
}

TEST(LookupProofCodec, Fields) {
  const LookupProof good = directory().lookup_proof(kAlice, 7);
  const Bytes body = codec::encode_lookup_proof(good);
  EXPECT_EQ(codec::decode_lookup_proof(body), good);
  // Offsets: epoch 8, version 8, value length 4 and the 5 value bytes, then the VRF proof and
  // the existence path's leaf label, leaf value and step count.
  constexpr std::size_t kPath = 8 + 8 + 4 + 5 + 80;
  Bytes long_value = body;
  // The length field starts at byte 16 and already ends in 5; 0x1005 is 4,096 + 5 = 4,101, one
  // more than allowed.
  long_value[16 + 2] = 0x10;  // 4,101
  long_value[16 + 3] = 0x05;
  Bytes direction = body;
  // A step takes 101 bytes and the direction is its last one, hence offset 100.
  direction[kPath + 68 + 100] = 2;  // the first step's direction byte
  Bytes not_root = body;
  // The first step stands for the root, whose label has no bits, so a length of 1 is refused.
  not_root[kPath + 68 + 1] = 1;  // the first step's label: one bit long
  Bytes trailing = body;
  trailing.push_back(0);
  Bytes short_nonce = body;
  short_nonce.pop_back();
  Bytes too_many = body;
  // 0x0101 is 257, one more than the 256 steps a path may have. The count is refused before the
  // missing steps could be reported as truncation.
  too_many[kPath + 66] = 0x01;  // 257 steps
  too_many[kPath + 67] = 0x01;
  struct Case {
    const char* name;
    Bytes input;
    KtCodecError error;
  };
  // The nonce is the last field, so dropping one byte shows up there. For the VRF case, 30 bytes
  // hold the first 25 (epoch, version, length and value) and only 5 of the proof's 80.
  const Case cases[] = {
      {"value", long_value, KtCodecError::field_too_long("value", 4101, 4100)},
      {"direction", direction, KtCodecError::invalid_value("sibling.direction")},
      {"root label", not_root, KtCodecError::invalid_value("membership.root_label")},
      {"trailing", trailing, KtCodecError::trailing_bytes(1)},
      {"nonce", short_nonce, KtCodecError::truncated("commitment_nonce")},
      {"steps", too_many, KtCodecError::too_many_entries("siblings", 257, 256)},
      {"vrf", Bytes(body.begin(), body.begin() + 30), KtCodecError::truncated("vrf_proof")},
      {"epoch", Bytes(7), KtCodecError::truncated("lookup.epoch")},
  };
  for (const Case& c : cases) {
    const auto result = codec::decode_lookup_proof(c.input);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name << ": " << result.error().message();
  }
  // A value of exactly 4,100 bytes decodes.
  LookupProof largest = good;
  // The limit is inclusive. The codec does not compare the value with the commitment, so a value
  // of zeros still decodes.
  largest.value.assign(4100, 0);
  EXPECT_TRUE(codec::decode_lookup_proof(codec::encode_lookup_proof(largest)));
}

}  // namespace
}  // namespace marvek::kt
