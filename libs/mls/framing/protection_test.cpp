/*
 * Checks framing against messages recorded from ts-mls, against its own output and against
 * messages altered or built by hand to fail. Recorded messages are decoded and opened by framers
 * made fresh from a shared test epoch, and a framer's ratchets carry over between calls, so the
 * order of opens inside a test matters. Messages sealed here are compared with a fixture file,
 * byte for byte, and then opened again. The refusal tests check the exact error kind, which pins
 * down the order of the checks, and then that a refused message has not used up a generation.
 */
#include "mls/framing/protection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.hpp"
#include "mls/testing/framing_vectors.hpp"
#include "mls/testing/random.hpp"

namespace marvek::mls {

// GoogleTest finds this through argument-dependent lookup, so it has to sit in the namespace of
// FramingError and not in the unnamed one below.
inline void PrintTo(const FramingError& error, std::ostream* out) { *out << error.debug(); }

namespace {

using testing::FramedRecord;
using testing::framing_epoch;
using testing::FramingEpoch;

// Empty input becomes "-", so that each field of a space-separated fixture line has something in
// it.
std::string hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out.empty() ? "-" : out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Remove(leaf) as an encoded Proposal, and a Commit of that one proposal without a path.
Bytes remove_proposal(std::uint32_t leaf) {
  // The leaf index is big-endian: leaf 2 gives 00 03 00 00 00 02.
  return {0x00,
          0x03,
          static_cast<std::uint8_t>(leaf >> 24),
          static_cast<std::uint8_t>(leaf >> 16),
          static_cast<std::uint8_t>(leaf >> 8),
          static_cast<std::uint8_t>(leaf)};
}
Bytes remove_commit(std::uint32_t leaf) {
  // 0x07 is the byte length of the proposal list: one byte 0x01 ahead of the proposal plus its six
  // bytes. The closing 0x00 says there is no path, so the whole commit is nine bytes.
  Bytes out{0x07, 0x01};
  const Bytes proposal = remove_proposal(leaf);
  out.insert(out.end(), proposal.begin(), proposal.end());
  out.push_back(0x00);
  return out;
}

std::vector<FramedRecord> reference(const std::string& suite) {
  return testing::framed_records(testing::framing_vector_path(), suite);
}

// Returns a reference into `records`, which must outlive it. Public messages have no generation,
// so they are looked up with nullopt and the kind "public"; the first match wins, and a missing
// record throws instead of yielding an empty one.
const FramedRecord& find(const std::vector<FramedRecord>& records, std::uint32_t leaf,
                         std::optional<std::uint32_t> generation, ContentType type,
                         const std::string& kind = "private") {
  for (const auto& r : records)
    if (r.leaf == leaf && r.generation == generation && r.content_type == type && r.kind == kind)
      return r;
  throw std::runtime_error("no such reference message");
}

void expect_content(const AuthenticatedContent& got, const FramedRecord& want,
                    const FramingEpoch& epoch) {
  // Uses EXPECT throughout, so one run reports every field that differs.
  EXPECT_EQ(got.wire_format,
            want.kind == "public" ? WireFormat::PublicMessage : WireFormat::PrivateMessage);
  EXPECT_EQ(got.content.group_id, epoch.context.group_id);
  EXPECT_EQ(got.content.epoch, epoch.context.epoch);
  EXPECT_EQ(got.content.sender, (Sender{SenderType::Member, want.leaf}));
  EXPECT_EQ(got.content.content_type, want.content_type);
  EXPECT_EQ(got.content.body, want.body);
  EXPECT_EQ(got.content.authenticated_data, want.authenticated_data);
  EXPECT_EQ(got.auth.confirmation_tag, want.confirmation_tag);
}

Result<AuthenticatedContent, FramingError> open_bytes(EpochFramer& framer, const Bytes& bytes,
                                                      const FramingEpoch& epoch) {
  // A decoding error comes back through the same result as a refusal by the framer, so callers can
  // check both in one way.
  const MlsMessage message = MARVEK_TRY(decode_mls_message(bytes));
  return framer.open(message, epoch.keys());
}

TEST(MlsFraming, ReferenceMessagesOpenInOrder) {
  for (const auto& [suite, id] :
       {std::pair{std::string("004f"), kSuiteXWingAes128Sha256Ed25519},
        std::pair{std::string("0001"), kSuiteX25519Aes128Sha256Ed25519}}) {
    const FramingEpoch epoch = framing_epoch(id);
    const auto records = reference(suite);
    // A fixed count, so a vector file that was cut short or filtered wrongly cannot pass by
    // looping over too few records.
    ASSERT_EQ(records.size(), 18U) << suite;
    // One framer for all the records of a suite: later generations open on ratchets that earlier
    // messages have already moved.
    EpochFramer framer = epoch.framer();
    for (const auto& r : records) {
      // These belong to the forward-distance checks of the next test. The first half of the
      // condition skips the comparison for public messages, which have no generation.
      if (r.generation && *r.generation >= 1000) continue;
      SCOPED_TRACE(suite + " " + r.kind + " " + testing::content_type_name(r.content_type));
      const auto decoded = decode_mls_message(r.message);
      ASSERT_TRUE(decoded) << decoded.error().debug();
      // Encoding the decoded message must give back the identical bytes, which shows that decoding
      // dropped and normalized nothing.
      EXPECT_EQ(encode_mls_message(*decoded).value(), r.message);
      const auto opened = framer.open(*decoded, epoch.keys());
      ASSERT_TRUE(opened) << opened.error().debug();
      expect_content(*opened, r, epoch);
    }
    // The commits carry the tag ours computes from the same confirmation key.
    EXPECT_EQ(find(records, 1, 1, ContentType::Commit).confirmation_tag,
              confirmation_tag(*epoch.suite, epoch.confirmation_key,
                               epoch.context.confirmed_transcript_hash));
  }
}

TEST(MlsFraming, RatchetWindowRefusesOldFarAndReusedGenerations) {
  const FramingEpoch epoch = framing_epoch(kSuiteXWingAes128Sha256Ed25519);
  const auto records = reference("004f");
  const auto at = [&](std::uint32_t leaf, std::uint32_t g) -> const Bytes& {
    return find(records, leaf, g, ContentType::Application).message;
  };
  // Falls back to the kind Suite when the open succeeded or failed for another reason. No check
  // below expects that kind, so either case fails the comparison.
  const auto ratchet_error = [](const Result<AuthenticatedContent, FramingError>& r) {
    EXPECT_FALSE(r);
    if (r || r.error().kind() != FramingError::Kind::Ratchet) return ScheduleError::Kind::Suite;
    return r.error().ratchet_error()->kind();
  };

  // Generation 11 first: 6 behind it is too old for a tolerance of 5, 5 behind still opens once.
  EpochFramer framer = epoch.framer();
  // Jumps from a fresh ratchet straight to 11, so the keys for the generations skipped within the
  // tolerance have to be kept for the later opens.
  ASSERT_TRUE(open_bytes(framer, at(1, 11), epoch));
  EXPECT_EQ(ratchet_error(open_bytes(framer, at(1, 5), epoch)), ScheduleError::Kind::TooOld);
  // Taking a kept key removes it, hence the next open of the same message counts as reuse and not
  // as too old.
  ASSERT_TRUE(open_bytes(framer, at(1, 6), epoch));
  EXPECT_EQ(ratchet_error(open_bytes(framer, at(1, 6), epoch)),
            ScheduleError::Kind::ReusedGeneration);
  EXPECT_EQ(ratchet_error(open_bytes(framer, at(1, 11), epoch)),
            ScheduleError::Kind::ReusedGeneration);
  // The refusals moved nothing: generation 10 still opens.
  const auto ten = open_bytes(framer, at(1, 10), epoch);
  ASSERT_TRUE(ten) << ten.error().debug();
  EXPECT_EQ(ten->content.body, text("ts-mls application message 10"));

  // 1,000 generations ahead of a fresh ratchet is the limit; 1,001 is refused.
  EpochFramer fresh = epoch.framer();
  // 1001 has to be tried first. Once 1000 has opened, 1001 would be a single step ahead and no
  // longer beyond the limit.
  EXPECT_EQ(ratchet_error(open_bytes(fresh, at(2, 1001), epoch)), ScheduleError::Kind::TooFarAhead);
  const auto far = open_bytes(fresh, at(2, 1000), epoch);
  ASSERT_TRUE(far) << far.error().debug();
  EXPECT_EQ(far->content.body, text("generation 1000"));
  // A tolerance configured smaller refuses what the default takes.
  FramingConfig tight;
  // After generation 5 with a tolerance of 2, generation 3 is still in reach and 2 is not. The
  // default of 5 would take 2 as well.
  tight.ratchet.out_of_order_tolerance = 2;
  EpochFramer strict = epoch.framer(tight);
  ASSERT_TRUE(open_bytes(strict, at(1, 5), epoch));
  EXPECT_EQ(ratchet_error(open_bytes(strict, at(1, 2), epoch)), ScheduleError::Kind::TooOld);
  EXPECT_TRUE(open_bytes(strict, at(1, 3), epoch));
}

// Our messages from the generator's epoch, with fixed reuse guards: the generator opens them in
// ts-mls in this order; they must also open in ours.
std::vector<std::string> our_messages(const FramingEpoch& epoch) {
  // Each line holds the metadata, the expected contents and the encoded message in the layout that
  // framed_records reads back. The lines are compared as text, so their order and every byte
  // count.
  std::vector<std::string> lines;
  const Bytes tag = confirmation_tag(*epoch.suite, epoch.confirmation_key,
                                     epoch.context.confirmed_transcript_hash);
  const auto line = [&](const char* kind, std::uint32_t leaf, std::string generation,
                        const OutgoingContent& c, const Bytes& message) {
    // The tag is written for commits only; other content gets "-" through the empty view.
    lines.push_back(std::string("message 004f ") + kind + " " + std::to_string(leaf) + " " +
                    generation + " " + testing::content_type_name(c.content_type) + " " +
                    hex(c.body) + " " + hex(c.authenticated_data) + " " +
                    hex(c.content_type == ContentType::Commit ? ByteView(tag) : ByteView()) + " " +
                    hex(message));
  };
  EpochFramer framer = epoch.framer();
  // Fixed output makes the reuse guards repeatable, without which the ciphertexts would differ on
  // each run and could not be compared with a file.
  mls::testing::FixedRandom random(7);
  const Bytes data = text("our application message");
  const Bytes aad = text("our authenticated data");
  // OutgoingContent holds views, so these buffers are named locals that live longer than the
  // contents pointing at them. Temporaries would leave the views dangling.
  const Bytes proposal = remove_proposal(1);
  const Bytes commit = remove_commit(2);
  // The number in front is the generation each message should get. Application and handshake
  // content use separate ratchets, so both pairs count 0, 1, and reordering entries of one kind
  // would make the labels wrong.
  const std::vector<std::pair<std::string, OutgoingContent>> privates = {
      {"0", {ContentType::Application, data, aad, {}}},
      {"1", {ContentType::Application, data, {}, {}}},
      {"0", {ContentType::Proposal, proposal, aad, {}}},
      {"1", {ContentType::Commit, commit, {}, tag}},
  };
  for (const auto& [generation, c] : privates) {
    const auto sealed = framer.seal_private(c, 3, epoch.signature_private_keys[3], random);
    line("private", 3, generation, c, encode_mls_message(as_mls_message(sealed.value())).value());
  }
  // Padded to 32-byte blocks, from leaf 0.
  FramingConfig padded;
  // A framer of its own, since padding is set per framer. The default framer that opens the
  // message later needs no matching setting.
  padded.padding_block = 32;
  EpochFramer padding_framer = epoch.framer(padded);
  const Bytes padded_data = text("padded");
  const OutgoingContent short_data{ContentType::Application, padded_data, {}, {}};
  const auto sealed =
      padding_framer.seal_private(short_data, 0, epoch.signature_private_keys[0], random);
  // The body takes 1 length byte and 6 characters, the signature 2 length bytes and 64 bytes: 73
  // in all, padded to 96. The 16-byte AEAD tag makes 112, which leaves 16 over a multiple of 32.
  EXPECT_EQ(sealed->ciphertext.size() % 32, 16U);
  line("private", 0, "0", short_data, encode_mls_message(as_mls_message(sealed.value())).value());
  const Bytes public_proposal = remove_proposal(3);
  const Bytes public_commit = remove_commit(1);
  for (const OutgoingContent& c : {OutgoingContent{ContentType::Proposal, public_proposal, aad, {}},
                                   OutgoingContent{ContentType::Commit, public_commit, {}, tag}}) {
    // Goes through seal and not seal_public, so the default policy is exercised too.
    const auto m = framer.seal(c, 0, epoch.signature_private_keys[0], random);
    EXPECT_EQ(m->wire_format, WireFormat::PublicMessage);
    line("public", 0, "-", c, encode_mls_message(m.value()).value());
  }
  return lines;
}

TEST(MlsFraming, OursOpenInOursAndMatchTheFixtureTheReferenceOpens) {
  const FramingEpoch epoch = framing_epoch(kSuiteXWingAes128Sha256Ed25519);
  const auto lines = our_messages(epoch);
  std::ostringstream text_out;
  text_out << "# Framed messages made by libs/mls from the epoch of tools/vectors/mls_framing.txt;"
              " tools/vectors/mls.mjs opens them in ts-mls.\n";
  for (const auto& l : lines) text_out << l << "\n";
  const std::string path = std::string(MARVEK_FIXTURE_DIR) + "/mls/framed_004f.txt";
  // Writing comes before the comparison, so a run with the variable set refreshes the file and
  // then compares against it. The temporary stream is closed at the end of the statement, before
  // the file is read.
  if (std::getenv("MARVEK_WRITE_MLS_FIXTURES") != nullptr) std::ofstream(path) << text_out.str();
  std::ifstream in(path);
  std::stringstream committed;
  // A missing file reads as empty text and so fails the comparison below.
  committed << in.rdbuf();
  EXPECT_EQ(committed.str(), text_out.str())
      << "the messages the generator checks in ts-mls changed";

  // A new framer with its ratchets at the start, because the one that sealed these messages has
  // already moved past their generations. It opens what is in the file, not the strings still in
  // memory.
  EpochFramer framer = epoch.framer();
  for (const auto& r : testing::framed_records(path)) {
    SCOPED_TRACE(r.kind + " " + testing::content_type_name(r.content_type));
    const auto opened = open_bytes(framer, r.message, epoch);
    ASSERT_TRUE(opened) << opened.error().debug();
    expect_content(*opened, r, epoch);
  }
}

TEST(MlsFraming, OutgoingWireFormatFollowsThePolicy) {
  const FramingEpoch epoch = framing_epoch(kSuiteXWingAes128Sha256Ed25519);
  mls::testing::FixedRandom random(9);
  const Bytes proposal = remove_proposal(2);
  const OutgoingContent handshake{ContentType::Proposal, proposal, {}, {}};
  const Bytes data = text("data");
  const OutgoingContent application{ContentType::Application, data, {}, {}};
  const ByteView key = epoch.signature_private_keys[1];

  EpochFramer framer = epoch.framer();
  EXPECT_EQ(framer.seal(handshake, 1, key, random)->wire_format, WireFormat::PublicMessage);
  EXPECT_EQ(framer.seal(application, 1, key, random)->wire_format, WireFormat::PrivateMessage);
  // Calling the public path directly must be refused as well, since seal would never route
  // application data there.
  EXPECT_EQ(framer.seal_public(application, 1, key).error().kind(),
            FramingError::Kind::ApplicationInPublicMessage);
  FramingConfig all_private;
  all_private.wire_formats.handshake_as_public = false;
  EpochFramer private_framer = epoch.framer(all_private);
  EXPECT_EQ(private_framer.seal(handshake, 1, key, random)->wire_format,
            WireFormat::PrivateMessage);
  // A sender outside the tree, and a random source that fails, seal nothing.
  EXPECT_EQ(framer.seal_private(application, 4, key, random).error().kind(),
            FramingError::Kind::UnknownSender);
  mls::testing::FailingRandom broken;
  // The failure comes from drawing the reuse guard, which is reported as a suite error.
  EXPECT_EQ(framer.seal_private(application, 1, key, broken).error().kind(),
            FramingError::Kind::Suite);
}

TEST(MlsFraming, TamperedAndUnacceptedMessagesAreRefused) {
  const FramingEpoch epoch = framing_epoch(kSuiteXWingAes128Sha256Ed25519);
  const auto records = reference("004f");
  const MlsMessage private_message =
      decode_mls_message(find(records, 1, 0, ContentType::Application).message).value();
  const MlsMessage public_message =
      decode_mls_message(find(records, 2, std::nullopt, ContentType::Commit, "public").message)
          .value();
  // Each change is applied to a copy, so the genuine message remains available for the other cases
  // and for the checks at the end.
  const auto with_private = [&](auto change) {
    MlsMessage m = private_message;
    change(std::get<PrivateMessage>(m.body));
    return m;
  };
  const auto with_public = [&](auto change) {
    MlsMessage m = public_message;
    change(std::get<PublicMessage>(m.body));
    return m;
  };
  const auto leaf_key = [&](std::uint32_t leaf) { return epoch.signature_public_keys[leaf]; };
  struct Case {
    const char* name;
    MlsMessage message;
    FramingError::Kind kind;
    FramingConfig config = {};
    // A null lookup stands for the epoch's real keys; the loop below fills it in.
    SignatureKeyLookup keys = nullptr;
  };
  FramingConfig no_private;
  no_private.wire_formats.accept_private = false;
  FramingConfig no_public;
  no_public.wire_formats.accept_public = false;
  // Each case breaks one thing, and the kind shows which check meets it first. The sample is the
  // first 32 bytes of the ciphertext, so changing the last byte fails on the content, and changing
  // the first byte fails on the sender data. The content type is part of the sender data's AAD, so
  // altering it already fails there. The entries at index 0 and 10 are used again below, so new
  // cases should go at the end.
  std::vector<Case> cases = {
      {"a content byte past the sender-data sample",
       with_private([](PrivateMessage& p) { p.ciphertext.back() ^= 1; }),
       FramingError::Kind::ContentNotAuthentic},
      {"a content byte inside the sample",
       with_private([](PrivateMessage& p) { p.ciphertext.front() ^= 1; }),
       FramingError::Kind::SenderDataNotAuthentic},
      {"a sender-data byte",
       with_private([](PrivateMessage& p) { p.encrypted_sender_data[2] ^= 1; }),
       FramingError::Kind::SenderDataNotAuthentic},
      {"changed authenticated data",
       with_private([](PrivateMessage& p) { p.authenticated_data.push_back('!'); }),
       FramingError::Kind::ContentNotAuthentic},
      {"a content type changed to proposal",
       with_private([](PrivateMessage& p) { p.content_type = ContentType::Proposal; }),
       FramingError::Kind::SenderDataNotAuthentic},
      {"another epoch", with_private([](PrivateMessage& p) { p.epoch = 4; }),
       FramingError::Kind::WrongEpoch},
      {"another group", with_private([](PrivateMessage& p) { p.group_id.back() ^= 1; }),
       FramingError::Kind::WrongGroup},
      {"private messages not accepted", private_message, FramingError::Kind::WireFormatNotAccepted,
       no_private},
      {"public messages not accepted", public_message, FramingError::Kind::WireFormatNotAccepted,
       no_public},
      {"a sender whose key is unknown",
       private_message,
       FramingError::Kind::UnknownSender,
       {},
       [](const Sender&) { return std::optional<Bytes>(); }},
      {"a private message under another member's key",
       private_message,
       FramingError::Kind::BadSignature,
       {},
       [&](const Sender&) { return std::optional<Bytes>(leaf_key(0)); }},
      {"a changed membership tag", with_public([](PublicMessage& p) { p.membership_tag[0] ^= 1; }),
       FramingError::Kind::BadMembershipTag},
      {"a changed signature", with_public([](PublicMessage& p) { p.auth.signature[5] ^= 1; }),
       FramingError::Kind::BadMembershipTag},
      {"a changed confirmation tag",
       with_public([](PublicMessage& p) { p.auth.confirmation_tag[0] ^= 1; }),
       FramingError::Kind::BadMembershipTag},
      {"a public message under another member's key",
       public_message,
       FramingError::Kind::BadSignature,
       {},
       [&](const Sender&) { return std::optional<Bytes>(leaf_key(1)); }},
      {"application data in a public message",
       with_public([](PublicMessage& p) { p.content.content_type = ContentType::Application; }),
       FramingError::Kind::ApplicationInPublicMessage},
      {"an external sender of a commit", with_public([](PublicMessage& p) {
         // The message still carries a commit, which this sender type may not send. It is refused
         // before the membership tag or the signature is looked at, so their values play no part.
         p.content.sender = {SenderType::External, 0};
       }),
       FramingError::Kind::InvalidSender},
      {"a public message of another epoch",
       with_public([](PublicMessage& p) { p.content.epoch = 2; }), FramingError::Kind::WrongEpoch},
      {"a key package where a message belongs", MlsMessage{WireFormat::KeyPackage, KeyPackage{}},
       FramingError::Kind::WireFormatNotAccepted},
  };
  for (auto& c : cases) {
    // A new framer per case, so no outcome depends on a ratchet moved by an earlier case.
    EpochFramer framer = epoch.framer(c.config);
    const auto r = framer.open(c.message, c.keys ? c.keys : epoch.keys());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name << ": " << r.error().debug();
    EXPECT_FALSE(r.error().message().empty());
  }
  // None of the refusals uses up the generation: after an unknown sender, a tampered copy and a
  // signature under the wrong key, the genuine message still opens, once.
  EpochFramer framer = epoch.framer();
  // The three refusals stop at different depths: before the ratchet is touched, at the content
  // decryption, and at the signature after the content has been decrypted. The last two work only
  // because the ratchet is put back.
  ASSERT_FALSE(framer.open(private_message, [](const Sender&) { return std::optional<Bytes>(); }));
  ASSERT_FALSE(framer.open(cases[0].message, epoch.keys()));
  ASSERT_FALSE(framer.open(private_message, cases[10].keys));
  EXPECT_TRUE(framer.open(private_message, epoch.keys()));
  // The successful open just above did keep its generation, so the same message is now refused by
  // the ratchet.
  EXPECT_EQ(framer.open(private_message, epoch.keys()).error().kind(), FramingError::Kind::Ratchet);
}

// A private message sealed by hand from the epoch's secrets with a chosen plaintext and sender
// data, for the faults a correct sender never produces.
Bytes hand_sealed(const FramingEpoch& epoch, ByteView plaintext, ByteView sender_data,
                  std::uint32_t leaf) {
  const CipherSuite& suite = *epoch.suite;
  // A separate tree built from a copy of the secret, so the ratchets of the framer under test do
  // not move.
  SecretTree tree(suite, SecretBytes(epoch.encryption_secret), epoch.leaves, {});
  // Takes generation 0 of the leaf whatever `sender_data` claims, so the two can be made to
  // disagree.
  const KeyAndNonce key = (*tree.ratchet(leaf, RatchetKind::Application))->next().value();
  codec::Writer aad;
  EXPECT_TRUE(aad.vector(epoch.context.group_id));
  aad.u64(epoch.context.epoch);
  // The content type byte. Group, epoch, type and the empty authenticated data must match the
  // message fields exactly, or the content would fail to decrypt before reaching the fault being
  // tested.
  aad.u8(1);
  EXPECT_TRUE(aad.vector({}));
  PrivateMessage m;
  m.group_id = epoch.context.group_id;
  m.epoch = epoch.context.epoch;
  // A zero reuse guard leaves the nonce as the ratchet gives it.
  m.ciphertext = suite.aead_seal(key.key.view(), key.nonce.view(), aad.bytes(), plaintext).value();
  // Derived in the same way as in the framer, so the sender data opens and its contents get
  // parsed.
  const ByteView sample =
      ByteView(m.ciphertext).first(std::min(m.ciphertext.size(), suite.hash_size()));
  const auto sd_key =
      suite.expand_with_label(epoch.sender_data_secret, "key", sample, suite.aead_key_size());
  const auto sd_nonce =
      suite.expand_with_label(epoch.sender_data_secret, "nonce", sample, suite.aead_nonce_size());
  // The empty authenticated data was encoded as a single zero length byte. Dropping it leaves
  // group, epoch and type, which is exactly the AAD of the sender data.
  const Bytes sd_aad(aad.bytes().begin(), aad.bytes().end() - 1);
  m.encrypted_sender_data =
      suite.aead_seal(sd_key->view(), sd_nonce->view(), sd_aad, sender_data).value();
  return encode_mls_message(as_mls_message(std::move(m))).value();
}

TEST(MlsFraming, HandMadeFaultsAreRefused) {
  const FramingEpoch epoch = framing_epoch(kSuiteXWingAes128Sha256Ed25519);
  // application_data "hi", a signature of the right form, then padding.
  const auto plaintext = [](std::uint8_t pad) {
    // 0x02 is the length of "hi". 0x40 0x40 is a two-byte length whose top two bits give its size
    // and whose remaining bits give 64, the number of signature bytes that follow.
    Bytes p{0x02, 'h', 'i', 0x40, 0x40};
    p.resize(p.size() + 64, 0x55);
    // Four bytes of padding with the chosen value in third place, so a check of only the first or
    // the last byte would miss it.
    p.insert(p.end(), {0x00, 0x00, pad, 0x00});
    return p;
  };
  // Three big-endian fields of four bytes: leaf 1, generation 0 and a reuse guard of zero.
  const Bytes leaf1_gen0{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    Bytes message;
    FramingError::Kind kind;
  };
  // With padding byte 7 both padding and signature are wrong, and the padding is reported because
  // it is checked first. Leaf 9 lies outside the four leaves. The short sender data has 11 bytes,
  // so only 3 are left for the reuse guard. In the last case the length byte 0x05 promises five
  // signature bytes and none follow.
  const std::vector<Case> cases = {
      {"padding that is not zero", hand_sealed(epoch, plaintext(7), leaf1_gen0, 1),
       FramingError::Kind::NonZeroPadding},
      {"zero padding but a forged signature", hand_sealed(epoch, plaintext(0), leaf1_gen0, 1),
       FramingError::Kind::BadSignature},
      {"sender data naming a leaf outside the tree",
       hand_sealed(epoch, plaintext(0), Bytes{0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0}, 1),
       FramingError::Kind::UnknownSender},
      {"sender data of the wrong size",
       hand_sealed(epoch, plaintext(0), Bytes{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, 1),
       FramingError::Kind::Malformed},
      {"content cut inside the signature",
       hand_sealed(epoch, Bytes{0x02, 'h', 'i', 0x05}, leaf1_gen0, 1),
       FramingError::Kind::Malformed},
  };
  for (const auto& c : cases) {
    EpochFramer framer = epoch.framer();
    const auto r = open_bytes(framer, c.message, epoch);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name << ": " << r.error().debug();
  }
  // A member forging leaf 1's generation 0 (it can derive the key, not the signature) does not
  // take that generation from leaf 1, even when it skips ahead.
  const auto reference_records = reference("004f");
  EpochFramer framer = epoch.framer();
  // Decrypts correctly and fails at the signature, so generation 0 has been taken from the ratchet
  // and must be given back.
  ASSERT_FALSE(open_bytes(framer, cases[1].message, epoch));
  const Bytes leaf1_gen8{0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0};
  // The sender data claims generation 8 while the content is sealed under generation 0. The framer
  // moves ahead to 8, fails to decrypt and has to return to the start, or the genuine generation 0
  // below would be too old.
  ASSERT_FALSE(open_bytes(framer, hand_sealed(epoch, plaintext(0), leaf1_gen8, 1), epoch));
  EXPECT_TRUE(
      open_bytes(framer, find(reference_records, 1, 0, ContentType::Application).message, epoch));
}

}  // namespace
}  // namespace marvek::mls
