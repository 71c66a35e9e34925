// Groups shared with ts-mls. One run by ts-mls (tools/vectors/mls_group.txt), followed as a
// member: join from its Welcome with the tree apart, take every commit, message and external
// proposal in order, and agree with ts-mls on every epoch's authenticator and exporter output.
// And one of ours (tests/fixtures/mls/group_004f.txt) that the generator follows in ts-mls.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>

#include "build_paths.hpp"
#include "crypto/test_vectors.hpp"
#include "mls/framing/message.hpp"
#include "mls/group/group.hpp"
#include "mls/testing/groups.hpp"
#include "mls/testing/print.hpp"
#include "mls/testing/random.hpp"
#include "mls/tree/key_package.hpp"

namespace marvek::mls {
namespace {

using crypto::testing::from_hex;

// The vectors carry binary fields as hex text; value() is taken outright, so each field passed
// here must be well-formed hex.
Bytes hex(const std::string& text) { return from_hex(text).value(); }

// Turns a view into owned Bytes, so that EXPECT_EQ compares contents with a decoded field.
Bytes copy(ByteView view) { return Bytes(view.begin(), view.end()); }

// The failure is recorded with EXPECT_TRUE because a gtest ASSERT returns nothing and so cannot
// stand in a function that returns a value.
MlsMessage message_of(const std::string& text) {
  auto m = decode_mls_message(hex(text));
  EXPECT_TRUE(m) << m.error().debug();
  return std::move(*m);
}

// Each record starts with its kind, and the records must be taken in file order: the keypackage
// record gives the keys the welcome needs, the welcome gives the group, and each later record is
// checked against the state the earlier ones left behind.
TEST(TranscriptTest, FollowsAGroupThatTsMlsRuns) {
  const auto records =
      crypto::testing::read_vector_file(std::string(MARVEK_VECTOR_DIR) + "/mls_group.txt");
  ASSERT_TRUE(records);
  const CipherSuite& suite = testing::xwing_suite();
  const GroupConfig config = testing::test_config();

  // Both start empty and are filled by their records; the ASSERTs in the branches stop the run if
  // a record comes before what it depends on.
  std::optional<KeyPackageBundle> key_package;
  std::optional<Group> group;
  // Counts per kind, compared at the end, so that a file which lost some of its records cannot
  // pass merely because the remaining ones agree.
  int epochs = 0, applications = 0, commits = 0, group_infos = 0, proposals = 0, refused = 0;
  for (const auto& r : *records) {
    const std::string& kind = r[0];
    // Names the record in any failure below; before the Welcome is taken there is no group, and
    // the epoch shows as "-".
    SCOPED_TRACE(kind + " at epoch " + (group ? std::to_string(group->epoch()) : "-"));
    if (kind == "keypackage") {
      // Five fields: the kind, the encoded key package, its two private keys, and the seed of its
      // signature key.
      ASSERT_EQ(r.size(), 5u);
      auto decoded = decode_key_package(hex(r[1]));
      ASSERT_TRUE(decoded) << decoded.error().debug();
      // Checked against a fixed test time rather than the clock, because a key package has a
      // limited lifetime and the vector does not change.
      ASSERT_TRUE(validate_key_package(*decoded, suite, testing::kTestNow));
      // Shows that the recorded seed belongs to the leaf. The key is not kept, since this member
      // follows the group and never signs in this test.
      const auto signature = suite.signature_key_from_seed(hex(r[4])).value();
      EXPECT_EQ(signature.public_key, decoded->leaf_node.signature_key);
      key_package =
          KeyPackageBundle{std::move(*decoded), SecretBytes(hex(r[2])), SecretBytes(hex(r[3]))};
    } else if (kind == "welcome") {
      ASSERT_TRUE(key_package);
      // Here r[2] is the Welcome message and r[1] the ratchet tree, which travels beside the
      // Welcome and not inside it.
      const auto welcome = welcome_of(message_of(r[2]));
      ASSERT_TRUE(welcome) << welcome.error().debug();
      auto staged = Group::stage_welcome(suite, config, *welcome, hex(r[1]), *key_package);
      ASSERT_TRUE(staged) << staged.error().debug();
      // Read before complete_join, which takes the staged join by move. Leaves count from 0, so
      // this member is the third leaf.
      EXPECT_EQ(staged->own_leaf(), 2u);
      auto joined = Group::complete_join(suite, config, std::move(*staged));
      ASSERT_TRUE(joined) << joined.error().debug();
      group.emplace(std::move(*joined));
    } else if (kind == "epoch") {
      ASSERT_TRUE(group);
      ++epochs;
      // The fields are the epoch number, the authenticator, then the exporter's label, context,
      // length and output. The two numbers are decimal and the rest is hex.
      EXPECT_EQ(group->epoch(), std::stoull(r[1]));
      EXPECT_EQ(copy(group->epoch_authenticator()), hex(r[2]));
      const Bytes label = hex(r[3]);
      // The exporter takes its label as text but its context as bytes, so the label alone is
      // turned back into a string.
      const auto exported = group->export_secret(std::string(label.begin(), label.end()), hex(r[4]),
                                                 std::stoul(r[5]));
      ASSERT_TRUE(exported) << exported.error().debug();
      EXPECT_EQ(copy(exported->view()), hex(r[6]));
    } else if (kind == "application") {
      ASSERT_TRUE(group);
      ++applications;
      // Processing advances the receiving state, so messages are opened in the order in which they
      // stand in the file.
      auto got = group->process(message_of(r[3]));
      ASSERT_TRUE(got) << got.error().debug();
      const auto* app = std::get_if<ApplicationMessage>(&*got);
      ASSERT_NE(app, nullptr);
      EXPECT_EQ(app->sender, std::stoul(r[1]));
      EXPECT_EQ(app->data, hex(r[2]));
    } else if (kind == "commit") {
      ASSERT_TRUE(group);
      ++commits;
      auto got = group->process(message_of(r[1]));
      ASSERT_TRUE(got) << got.error().debug();
      auto* staged = std::get_if<StagedCommit>(&*got);
      ASSERT_NE(staged, nullptr);
      // This member has to follow the run to its end, so no commit in the file may take its leaf
      // out.
      EXPECT_FALSE(staged->removes_this_member());
      // process() gives back a staged commit and the group moves on when it is merged. Without
      // this step the next epoch record would be compared with the old epoch.
      ASSERT_TRUE(group->merge(std::move(*staged)));
    } else if (kind == "groupinfo") {
      ASSERT_TRUE(group);
      ++group_infos;
      const auto info = group_info_of(message_of(r[1]));
      ASSERT_TRUE(info) << info.error().debug();
      // Contexts are compared in encoded form, which covers all their encoded fields at once.
      EXPECT_EQ(info->group_context.encode().value(), group->context().encode().value());
      // The signer is looked up in our own tree, so the signature is checked with a key this
      // member already holds for that leaf, not one the GroupInfo brings.
      const LeafNode* signer = group->tree().leaf(info->signer);
      ASSERT_NE(signer, nullptr);
      EXPECT_TRUE(verify_group_info(*info, suite, signer->signature_key));
      // ts-mls writes the external_pub extension as the bare key rather than a length-prefixed
      // one; a device of ours cannot join from it and says so.
      const testing::TestMember joiner{"joiner", 7};
      testing::SeededRandom random(8);
      const auto external =
          Group::join_external(suite, config, *info, group->tree().encode().value(), joiner.leaf,
                               joiner.signer(), {}, random);
      ASSERT_FALSE(external);
      // The kind is pinned as well, so that a join refused for some unrelated reason does not pass
      // for this one.
      EXPECT_EQ(external.error().kind(), GroupError::Kind::InvalidExtension)
          << external.error().debug();
    } else if (kind == "proposal") {
      ASSERT_TRUE(group);
      ++proposals;
      // The proposal comes from outside the group, so its sender index points into this list of
      // external senders and not at a leaf.
      ASSERT_EQ(group->external_senders().size(), 1u);
      auto got = group->process(message_of(r[5]));
      ASSERT_TRUE(got) << got.error().debug();
      const auto* received = std::get_if<ReceivedProposal>(&*got);
      ASSERT_NE(received, nullptr);
      EXPECT_EQ(r[1], "external");
      EXPECT_EQ(received->proposal.sender.type, SenderType::External);
      EXPECT_EQ(received->proposal.sender.index, std::stoul(r[2]));
      // The reference is a hash we compute ourselves. It must equal the one from ts-mls, because a
      // commit can name a proposal by that hash alone.
      EXPECT_EQ(received->proposal.ref, hex(r[3]));
      EXPECT_EQ(encode_proposal(received->proposal.proposal).value(), hex(r[4]));
      // Processing must also have stored the proposal, or a later commit that refers to it could
      // not be resolved.
      EXPECT_NE(group->proposals().find(hex(r[3])), nullptr);
    } else if (kind == "refused") {
      ASSERT_TRUE(group);
      ++refused;
      // The whole encoded state is taken before and after, so a refused message must leave no
      // trace: not in the epoch, the keys or the stored proposals that the encoding holds.
      const Bytes before = group->encode_state().value();
      EXPECT_FALSE(group->process(message_of(r[1])));
      EXPECT_EQ(group->encode_state().value(), before);
    } else if (kind == "tree") {
      ASSERT_TRUE(group);
      EXPECT_EQ(group->tree().encode().value(), hex(r[1]));
    }
  }
  // Four commits give five epochs: the one joined through the Welcome and one more after each
  // commit.
  EXPECT_EQ(epochs, 5);
  EXPECT_EQ(commits, 4);
  EXPECT_EQ(applications, 8);
  EXPECT_EQ(group_infos, 3);
  EXPECT_EQ(proposals, 1);
  EXPECT_EQ(refused, 1);
}

// The other way round: a group of ours that the generator's fixed key package joins, written
// out for tools/vectors/mls.mjs to follow in ts-mls. Alice adds Bob and the ts-mls member, Bob
// commits with a path only, Alice removes Bob, Alice's new device joins by an external commit
// from the ts-mls member's GroupInfo that removes her old leaf, and commits again with nothing
// but a path. Every member, the ts-mls one too, is also followed here by our engine.
class OurTranscript {
 public:
  // The context changes with the epoch, for example "epoch 3". The fields are written in the order
  // in which the first test reads them from an epoch record.
  void epoch(const Group& group) {
    const std::string context = "epoch " + std::to_string(group.epoch());
    const auto out = group.export_secret("transcript export", as_bytes(context), 32).value();
    line("epoch", std::to_string(group.epoch()), hex_of(group.epoch_authenticator()),
         hex_of(as_bytes("transcript export")), hex_of(as_bytes(context)), "32",
         hex_of(out.view()));
  }
  // Seals one message, writes it down, and has the other receivers open it. The sender's own leaf
  // index goes on the line, as the reader expects it.
  void application(Group& from, const testing::TestMember& member, std::string_view text) {
    const auto m = from.seal_application(as_bytes(text), member.signer(), random).value();
    line("application", std::to_string(from.own_leaf()), hex_of(as_bytes(text)), wire(m));
    for (Group* g : receivers) {
      // The sender stands in the receivers too, but it made the message and does not open it.
      if (g == &from) continue;
      auto got = g->process(m);
      ASSERT_TRUE(got) << got.error().debug();
      EXPECT_EQ(std::get<ApplicationMessage>(*got).data, Bytes(text.begin(), text.end()));
    }
  }
  // Everyone but the committer takes the commit; those it removes leave the receivers.
  void commit(const MlsMessage& m, const Group* by) {
    line("commit", wire(m));
    std::vector<Group*> staying;
    for (Group* g : receivers) {
      // The committer has already merged its own pending commit before this call, so it stays
      // without processing the message. With a null `by`, as for an external commit, all receivers
      // process it.
      if (g == by) {
        staying.push_back(g);
        continue;
      }
      auto got = g->process(m);
      ASSERT_TRUE(got) << got.error().debug();
      auto& staged = std::get<StagedCommit>(*got);
      // Asked before the merge, because merge() takes the staged commit by move.
      const bool removed = staged.removes_this_member();
      // A removed member merges as well, which checks that it can take the commit that removes it;
      // it is dropped from the list afterwards.
      ASSERT_TRUE(g->merge(std::move(staged)));
      if (!removed) staying.push_back(g);
    }
    receivers = staying;
  }
  // Writes the kind and then each field after one space, so a field must not contain a space
  // itself. Text is therefore passed through hex_of first.
  void line(std::string_view kind, auto&&... fields) {
    text_ << kind;
    ((text_ << ' ' << fields), ...);
    text_ << '\n';
  }
  static std::string wire(const MlsMessage& m) { return hex_of(encode_mls_message(m).value()); }
  // Two lower-case digits a byte, high half first: 0xA7 gives kDigits[10] and kDigits[7], "a7".
  static std::string hex_of(ByteView bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
      out += kDigits[b >> 4];
      out += kDigits[b & 0xF];
    }
    return out;
  }
  // The result points into `text` and is good only while those characters live.
  static ByteView as_bytes(std::string_view text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  std::string text() const { return text_.str(); }
  void text_header() {
    text_ << "# A group of libs/mls's from fixed randomness that the key package of"
             " tools/vectors/mls_group.txt joins; tools/vectors/mls.mjs follows it in ts-mls."
             " The lines as in mls_group.txt.\n";
  }

  // One seeded stream feeds all the groups, so the order of the calls is part of the fixture: an
  // extra draw or a swapped step changes the bytes that follow.
  testing::SeededRandom random{40};
  // Not owned. The groups are locals of the test and must stay where they are while they are
  // listed.
  std::vector<Group*> receivers;

 private:
  std::ostringstream text_;
};

// Plays the whole scenario with fixed seeds, collects its lines in the transcript and compares the
// text with the stored fixture. Any change in encoding, key derivation or use of randomness shows
// up as a difference.
TEST(TranscriptTest, OurGroupIsTheFixtureTheReferenceFollows) {
  const CipherSuite& suite = testing::xwing_suite();
  const GroupConfig config = testing::test_config();
  const auto records =
      crypto::testing::read_vector_file(std::string(MARVEK_VECTOR_DIR) + "/mls_group.txt");
  ASSERT_TRUE(records);
  ASSERT_FALSE(records->empty());
  // The fields are taken by position below, so the first record has to be the key package.
  ASSERT_EQ((*records)[0][0], "keypackage");
  const Bytes reference_kp = hex((*records)[0][1]);
  const KeyPackage reference = decode_key_package(reference_kp).value();
  // Our engine also runs the ts-mls member from its private keys, so the GroupInfo that member
  // signs can be made here; the generator checks that ts-mls makes the same bytes.
  const KeyPackageBundle reference_bundle{reference, SecretBytes(hex((*records)[0][2])),
                                          SecretBytes(hex((*records)[0][3]))};
  // The signing key the reference member uses for its own GroupInfo further down.
  const Bytes reference_signer = hex((*records)[0][4]);

  // The new device has Alice's name but another seed. An external joiner may remove a leaf that
  // shares its signature key or its credential.
  testing::TestMember alice{"alice", 1}, bob{"bob", 2}, alice_again{"alice", 4};
  OurTranscript t;
  t.text_header();
  t.line("keypackage", OurTranscript::hex_of(reference_kp));

  Group a = Group::create(suite, config, Bytes{'o', 'u', 'r', 's'}, alice.leaf, alice.signer(), {},
                          t.random)
                .value();
  const auto bob_kp = bob.key_package(21);
  CommitOptions adds;
  // The order matters: the group starts with Alice at leaf 0, Bob takes leaf 1 and the reference
  // member leaf 2, and the later steps count on these numbers.
  adds.proposals = {AddProposal{bob_kp.key_package}, AddProposal{reference}};
  const auto added = a.commit(adds, alice.signer(), t.random).value();
  // The merge comes before the tree is encoded, because the joiners need the tree that already
  // holds their leaves.
  ASSERT_TRUE(a.merge_pending_commit());
  const Bytes tree = a.tree().encode().value();
  const Welcome welcome = welcome_of(*added.welcome).value();
  Group b = Group::complete_join(suite, config,
                                 Group::stage_welcome(suite, config, welcome, tree, bob_kp).value())
                .value();
  Group m = Group::complete_join(
                suite, config,
                Group::stage_welcome(suite, config, welcome, tree, reference_bundle).value())
                .value();
  t.receivers = {&a, &b, &m};
  t.line("welcome", OurTranscript::hex_of(tree), OurTranscript::wire(*added.welcome));
  t.epoch(a);
  t.application(a, alice, "ours: hello from alice");
  t.application(b, bob, "ours: hello from bob");

  // A commit without proposals still needs an update path, so this one renews Bob's keys and
  // changes no membership.
  const auto empty = b.commit({}, bob.signer(), t.random).value();
  ASSERT_TRUE(b.merge_pending_commit());
  t.commit(empty.commit, &b);
  t.epoch(a);
  t.application(b, bob, "ours: bob after his commit");

  CommitOptions remove;
  // Leaf 1 is Bob.
  remove.proposals = {RemoveProposal{1}};
  const auto removed = a.commit(remove, alice.signer(), t.random).value();
  ASSERT_TRUE(a.merge_pending_commit());
  t.commit(removed.commit, &a);
  // Three receivers less Bob leaves Alice and the reference member.
  ASSERT_EQ(t.receivers.size(), 2u);
  t.epoch(a);
  // Written after the commit, since a reader compares a GroupInfo with the context it holds at
  // that point.
  t.line("groupinfo", OurTranscript::wire(removed.group_info));
  t.application(a, alice, "ours: alice alone with the reference");

  // Alice's new device rejoins from the ts-mls member's GroupInfo, taking her old leaf out in the
  // same commit.
  const GroupInfo info = m.group_info(reference_signer).value();
  EXPECT_EQ(info.signer, 2u);
  t.line("groupinfo", OurTranscript::wire(group_info_message(info).value()));
  // The {0} is the leaf to remove, the one Alice's first device holds.
  auto rejoined = Group::join_external(suite, config, info, m.tree().encode().value(),
                                       alice_again.leaf, alice_again.signer(), {0}, t.random);
  ASSERT_TRUE(rejoined) << rejoined.error().debug();
  // A reference into `rejoined`, which owns the group and so has to live as long as a2 is used.
  Group& a2 = rejoined->group;
  // None of the receivers made this commit, so there is no committer to skip. It removes leaf 0,
  // and Alice's old group drops out of the list.
  t.commit(rejoined->commit, nullptr);
  ASSERT_EQ(t.receivers.size(), 1u);
  EXPECT_EQ(t.receivers[0], &m);
  t.receivers = {&a2, &m};
  t.epoch(a2);
  t.application(a2, alice_again, "ours: alice on her new device");

  const auto again = a2.commit({}, alice_again.signer(), t.random).value();
  ASSERT_TRUE(a2.merge_pending_commit());
  t.commit(again.commit, &a2);
  t.epoch(a2);
  t.line("groupinfo", OurTranscript::wire(again.group_info));
  t.application(a2, alice_again, "ours: the last word");

  const std::string path = std::string(MARVEK_FIXTURE_DIR) + "/mls/group_004f.txt";
  // With the variable set the fixture is rewritten first. The temporary stream is closed at the
  // end of this statement, so the read below sees the full text.
  if (std::getenv("MARVEK_WRITE_MLS_FIXTURES") != nullptr) std::ofstream(path) << t.text();
  std::ifstream in(path);
  std::stringstream committed;
  committed << in.rdbuf();
  EXPECT_EQ(committed.str(), t.text()) << "the transcript the generator checks in ts-mls changed";
}

}  // namespace
}  // namespace marvek::mls
