/*
 * Drives whole groups through their public calls, with several members held in one process, and
 * checks that they agree or that a bad message is refused with the expected error kind. A typical
 * path creates a group, commits adds, joins the new members from the Welcome and the committer's
 * tree, and has the remaining members process the commit. Messages between members pass through
 * the wire encoding, so encoding faults show up too. Order matters throughout: the tree handed to
 * a joiner has to belong to the epoch being joined, so it is encoded at the right side of a merge.
 * Some cases build or alter messages by hand and sign them again, to reach a receiver's checks
 * past the sender's own.
 */
#include "mls/group/group.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "build_paths.hpp"
#include "mls/testing/group_fixture.hpp"
#include "mls/testing/groups.hpp"
#include "mls/testing/print.hpp"

namespace marvek::mls {

namespace {

using testing::SeededRandom;
using testing::TestMember;
using testing::xwing_suite;

const Bytes kGroupId{'g', 'r', 'o', 'u', 'p'};

Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The tree travels apart from Welcomes and GroupInfos, so this is what joiners are given. It also
// serves as the byte-for-byte comparison of two members' trees.
Bytes tree_bytes(const Group& group) { return group.tree().encode().value(); }

// Label, context and length are fixed, so members holding the same epoch secrets get the same 32
// bytes. The secret is kept in a local because the view only points into it while the bytes are
// copied out.
Bytes exported(const Group& group) {
  const auto secret = group.export_secret("test", to_bytes("context"), 32).value();
  return Bytes(secret.view().begin(), secret.view().end());
}

Bytes authenticator(const Group& group) {
  return Bytes(group.epoch_authenticator().begin(), group.epoch_authenticator().end());
}

// The application's extension has to stay at index 0: the test of context extensions edits that
// entry by position. The second entry makes the same extension type a required capability, which
// is what later refuses a member who doesn't list it. With no senders the external senders
// extension is left out altogether, not added empty.
std::vector<Extension> group_extensions(const std::vector<ExternalSender>& senders = {}) {
  std::vector<Extension> out;
  out.push_back(Extension{testing::kAppExtension, to_bytes("binding")});
  out.push_back(make_required_capabilities({{testing::kAppExtension}, {}, {}}).value());
  if (!senders.empty()) out.push_back(make_external_senders(senders).value());
  return out;
}

Group create(const TestMember& m, std::vector<Extension> extensions, SeededRandom& random) {
  auto g = Group::create(xwing_suite(), testing::test_config(), kGroupId, m.leaf, m.signer(),
                         std::move(extensions), random);
  // EXPECT is used here because the ASSERT macros return without a value and so work only in
  // functions returning void.
  EXPECT_TRUE(g) << g.error().debug();
  return std::move(*g);
}

// Commits the adds by value and merges at once, so on return the group already stands at the new
// epoch and its tree is the one the Welcome's joiners need. Other existing members are still an
// epoch behind until they process the returned commit.
CommitOutput commit_adds(Group& group, const TestMember& by,
                         const std::vector<const KeyPackageBundle*>& adds, SeededRandom& random) {
  CommitOptions options;
  for (const auto* kp : adds) options.proposals.push_back(AddProposal{kp->key_package});
  auto out = group.commit(options, by.signer(), random);
  EXPECT_TRUE(out) << out.error().debug();
  EXPECT_TRUE(group.merge_pending_commit());
  return std::move(*out);
}

// Works only with the output of a commit that adds someone, as the Welcome is otherwise unset. The
// tree has to be encoded after that commit was merged and before any later one, since it is
// checked against the epoch the Welcome leads to.
Group join(const CommitOutput& out, const Bytes& tree, const KeyPackageBundle& kp) {
  const Welcome welcome = welcome_of(*out.welcome).value();
  auto staged = Group::stage_welcome(xwing_suite(), testing::test_config(), welcome, tree, kp);
  EXPECT_TRUE(staged) << staged.error().debug();
  return Group::complete_join(xwing_suite(), testing::test_config(), std::move(*staged)).value();
}

// Round trips through the wire form, as a peer would see the message.
MlsMessage wire(const MlsMessage& m) {
  return decode_mls_message(encode_mls_message(m).value()).value();
}

// Stages the commit and then merges it, the two steps a receiver needs, since processing alone
// leaves the epoch where it was. A failed ASSERT leaves only this helper; the calling test runs
// on.
void follow(Group& group, const MlsMessage& commit) {
  auto incoming = group.process(wire(commit));
  ASSERT_TRUE(incoming) << incoming.error().debug();
  ASSERT_TRUE(std::holds_alternative<StagedCommit>(*incoming));
  ASSERT_TRUE(group.merge(std::move(std::get<StagedCommit>(*incoming))));
}

// Compares each group with the first, which is enough for all to equal one another. Equal epoch
// numbers alone would not show agreement, so the authenticator and an exported secret stand for
// the key schedule and the encoded tree for the membership and public keys.
void expect_same_epoch(const std::vector<const Group*>& groups) {
  for (const auto* g : groups) {
    EXPECT_EQ(g->epoch(), groups[0]->epoch());
    EXPECT_EQ(authenticator(*g), authenticator(*groups[0]));
    EXPECT_EQ(exported(*g), exported(*groups[0]));
    EXPECT_EQ(tree_bytes(*g), tree_bytes(*groups[0]));
  }
}

// Both groups have to be at the same epoch and the sender's store free of waiting proposals, or
// sealing is refused. The reported sender is checked against the leaf index of the sending group.
void expect_delivered(Group& from, const TestMember& sender, Group& to, std::string_view text,
                      SeededRandom& random) {
  const auto sealed = from.seal_application(as_bytes(text), sender.signer(), random);
  ASSERT_TRUE(sealed) << sealed.error().debug();
  auto incoming = to.process(wire(*sealed));
  ASSERT_TRUE(incoming) << incoming.error().debug();
  const auto& app = std::get<ApplicationMessage>(*incoming);
  EXPECT_EQ(app.data, to_bytes(text));
  EXPECT_EQ(app.sender, from.own_leaf());
}

// GoogleTest builds a new fixture for each test, so the members and the random source start afresh
// every time and no test depends on another having run.
class GroupTest : public ::testing::Test {
 protected:
  TestMember alice{"alice", 1}, bob{"bob", 2}, carol{"carol", 3}, dave{"dave", 4};
  TestMember server{"marvek-server", 9};
  // One seeded source is drawn from by all the groups of a test, which makes runs repeatable; an
  // extra draw early in a test changes the values drawn after it.
  SeededRandom random{7};
};

// Follows one group over five commits: Bob added (epoch 1), Carol added (2), Bob removed (3), an
// empty commit (4), Dave added (5). Alice keeps leaf 0 and Carol leaf 2, while leaf 1 passes from
// Bob to Dave.
TEST_F(GroupTest, MembersJoinFollowCommitsAndExchangeMessages) {
  Group a = create(alice, group_extensions(), random);
  EXPECT_EQ(a.epoch(), 0u);
  const auto bob_kp = bob.key_package(21);
  const auto add_bob = commit_adds(a, alice, {&bob_kp}, random);
  EXPECT_EQ(add_bob.epoch, 1u);
  Group b = join(add_bob, tree_bytes(a), bob_kp);
  expect_same_epoch({&a, &b});
  expect_delivered(a, alice, b, "hello bob", random);
  expect_delivered(b, bob, a, "hello alice", random);

  // Bob adds Carol; Alice follows.
  const auto carol_kp = carol.key_package(31);
  // The committer need not be the creator. Bob merges his own pending commit inside the helper, so
  // Alice is the only one who has to process it, and Carol takes her tree from Bob.
  const auto add_carol = commit_adds(b, bob, {&carol_kp}, random);
  follow(a, add_carol.commit);
  Group c = join(add_carol, tree_bytes(b), carol_kp);
  expect_same_epoch({&a, &b, &c});
  expect_delivered(c, carol, a, "from carol", random);
  expect_delivered(a, alice, c, "to carol", random);

  // Carol removes Bob; Bob learns he is out.
  CommitOptions remove;
  remove.proposals.push_back(RemoveProposal{b.own_leaf()});
  const auto removal = c.commit(remove, carol.signer(), random).value();
  ASSERT_TRUE(c.merge_pending_commit());
  follow(a, removal.commit);
  // The removed member can still process the commit that removes him: it stages normally and only
  // its next state is inactive. Bob has to see it at his old epoch, so nothing moves him on before
  // this.
  auto bob_sees = b.process(wire(removal.commit));
  ASSERT_TRUE(bob_sees) << bob_sees.error().debug();
  EXPECT_TRUE(std::get<StagedCommit>(*bob_sees).removes_this_member());
  ASSERT_TRUE(b.merge(std::move(std::get<StagedCommit>(*bob_sees))));
  EXPECT_FALSE(b.active());
  // Merging the removal ends the use of the group's secrets, and an export is refused by kind
  // instead of answering from the old epoch.
  EXPECT_EQ(b.export_secret("archive", {}, 32).error().kind(), GroupError::Kind::Inactive);
  expect_same_epoch({&a, &c});
  // Bob's leaf is blanked in place, not cut out, because Carol's leaf 2 lies to its right and has
  // to keep its index.
  EXPECT_EQ(a.tree().leaf(1), nullptr);

  // An empty commit moves everyone on; the freed leaf is taken by the next add.
  const auto empty = a.commit({}, alice.signer(), random).value();
  ASSERT_TRUE(a.merge_pending_commit());
  follow(c, empty.commit);
  expect_same_epoch({&a, &c});
  EXPECT_EQ(a.epoch(), 4u);
  const auto dave_kp = dave.key_package(41);
  const auto add_dave = commit_adds(a, alice, {&dave_kp}, random);
  follow(c, add_dave.commit);
  Group d = join(add_dave, tree_bytes(a), dave_kp);
  // The add takes the leftmost blank leaf. With leaves 0 and 2 in use that is 1, not a new leaf 3.
  EXPECT_EQ(d.own_leaf(), 1u);
  expect_same_epoch({&a, &c, &d});
  expect_delivered(d, dave, c, "dave here", random);
}

// A proposal from the group's external sender, signed by `signer` as sender index 0.
MlsMessage external_proposal(const Group& group, const Proposal& proposal, ByteView signer) {
  // The message is put together by hand because a group only proposes as a member. The signature
  // covers the content and the encoded group context, so the content is filled in first and the
  // result holds only for the epoch the group is at now. No membership tag is set, as that belongs
  // to messages from members.
  PublicMessage m;
  m.content.group_id = group.group_id();
  m.content.epoch = group.epoch();
  m.content.sender = Sender{SenderType::External, 0};
  m.content.content_type = ContentType::Proposal;
  m.content.body = encode_proposal(proposal).value();
  m.auth.signature = sign_framed_content(xwing_suite(), signer, WireFormat::PublicMessage,
                                         m.content, group.context().encode().value())
                         .value();
  return as_mls_message(std::move(m));
}

TEST_F(GroupTest, ExternalSenderProposalsAreReportedWithTheirSender) {
  const ExternalSender entry{server.keys.public_key, {kCredentialBasic, to_bytes(server.name)}};
  Group a = create(alice, group_extensions({entry}), random);
  const auto bob_kp = bob.key_package(21);
  const auto add = commit_adds(a, alice, {&bob_kp}, random);
  Group b = join(add, tree_bytes(a), bob_kp);
  ASSERT_EQ(b.external_senders().size(), 1u);
  EXPECT_EQ(b.external_senders()[0], entry);

  // Signed by another key: refused, nothing stored.
  const auto forged = external_proposal(b, RemoveProposal{0}, carol.signer());
  // Carol's key makes a well-formed signature, but it doesn't verify under the key listed for
  // external sender 0. The empty store afterwards shows that the check comes before storing.
  const auto refused = b.process(wire(forged));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), GroupError::Kind::Framing);
  EXPECT_TRUE(b.proposals().empty());

  const auto genuine = external_proposal(b, RemoveProposal{0}, server.signer());
  // Both members take the same proposal, since Bob's commit will name it by reference and Alice
  // has to find it in her own store.
  for (Group* g : {&a, &b}) {
    auto incoming = g->process(wire(genuine));
    ASSERT_TRUE(incoming) << incoming.error().debug();
    const auto& received = std::get<ReceivedProposal>(*incoming).proposal;
    EXPECT_EQ(received.sender, (Sender{SenderType::External, 0}));
    EXPECT_EQ(std::get<RemoveProposal>(received.proposal).removed, 0u);
  }
  // A removal that no commit can carry (there is no leaf 7) is kept too, but left out of the
  // commit, which would otherwise be refused for good.
  const auto impossible = external_proposal(b, RemoveProposal{7}, server.signer());
  for (Group* g : {&a, &b}) ASSERT_TRUE(g->process(wire(impossible)));
  // Nothing is sent while a proposal waits; Bob commits the server's removal of Alice.
  EXPECT_EQ(b.seal_application(as_bytes("x"), bob.signer(), random).error().kind(),
            GroupError::Kind::ProposalsPending);
  // The default options take the stored proposals by reference. Two are stored at this point, the
  // removals of leaf 0 and leaf 7, and only the first can be applied, which is why Alice sees one
  // proposal below.
  const auto removal = b.commit({}, bob.signer(), random).value();
  ASSERT_TRUE(b.merge_pending_commit());
  auto alice_sees = a.process(wire(removal.commit));
  ASSERT_TRUE(alice_sees) << alice_sees.error().debug();
  const auto& staged = std::get<StagedCommit>(*alice_sees);
  EXPECT_TRUE(staged.removes_this_member());
  ASSERT_EQ(staged.proposals().size(), 1u);
  EXPECT_EQ(staged.proposals()[0].sender.type, SenderType::External);
  // The tree shrinks only from its right end. Bob at leaf 1 holds the width at 2 although leaf 0
  // is now blank.
  EXPECT_EQ(b.tree().leaf_count(), 2u);
  EXPECT_EQ(b.tree().leaf(0), nullptr);
}

TEST_F(GroupTest, ExternalJoinReplacesTheJoinersEarlierLeaf) {
  Group a = create(alice, group_extensions(), random);
  const auto bob_kp = bob.key_package(21);
  const auto carol_kp = carol.key_package(31);
  const auto add = commit_adds(a, alice, {&bob_kp, &carol_kp}, random);
  Group b = join(add, tree_bytes(a), bob_kp);
  Group c = join(add, tree_bytes(a), carol_kp);
  // This GroupInfo describes epoch 1. It has to be paired with a tree of the same epoch, which
  // holds below because Alice has not moved on yet.
  const GroupInfo info = group_info_of(wire(add.group_info)).value();

  // Bob lost his state and rejoins, removing his old leaf in the same commit.
  auto rejoined = Group::join_external(xwing_suite(), testing::test_config(), info, tree_bytes(a),
                                       bob.leaf, bob.signer(), {1}, random);
  ASSERT_TRUE(rejoined) << rejoined.error().debug();
  Group& b2 = rejoined->group;
  // Removals are applied before the joiner is placed, so leaf 1 is already free and is the
  // leftmost blank one. Bob gets his old index back.
  EXPECT_EQ(b2.own_leaf(), 1u);
  EXPECT_EQ(b2.epoch(), 2u);
  follow(a, rejoined->commit);
  follow(c, rejoined->commit);
  expect_same_epoch({&a, &b2, &c});
  expect_delivered(b2, bob, c, "back again", random);
  // The old state of Bob cannot follow: its leaf was removed.
  auto old = b.process(wire(rejoined->commit));
  ASSERT_TRUE(old) << old.error().debug();
  EXPECT_TRUE(std::get<StagedCommit>(old.value()).removes_this_member());

  // A new device joins from the GroupInfo of the external commit.
  const GroupInfo next_info = group_info_of(wire(rejoined->group_info)).value();
  auto dave_joined = Group::join_external(xwing_suite(), testing::test_config(), next_info,
                                          tree_bytes(a), dave.leaf, dave.signer(), {}, random);
  ASSERT_TRUE(dave_joined) << dave_joined.error().debug();
  // Leaves 0, 1 and 2 are taken and none is blank, so the tree is extended and the joiner lands on
  // leaf 3.
  EXPECT_EQ(dave_joined->group.own_leaf(), 3u);
  follow(a, dave_joined->commit);
  follow(b2, dave_joined->commit);
  follow(c, dave_joined->commit);
  expect_same_epoch({&a, &b2, &c, &dave_joined->group});
}

// The joiner's external commit with its proposal list changed and signed again by the joiner,
// as a joiner that skips its own checks would send it.
MlsMessage with_proposals(const MlsMessage& commit, const Group& receiver, const TestMember& by,
                          const std::vector<std::uint32_t>& removed) {
  // The receiver has to be at the epoch the commit was made for, since its context goes into the
  // new signature. The confirmation tag is carried over from the joiner's commit although the
  // proposals change, so the cases built on this expect a refusal for the proposals or the tree,
  // not for the tag.
  PublicMessage message = std::get<PublicMessage>(wire(commit).body);
  Commit body = decode_commit(message.content.body).value();
  // Only removals are dropped. The other proposals stay, above all the ExternalInit that an
  // external commit can't do without.
  std::erase_if(body.proposals, [](const ProposalOrRef& p) {
    return std::holds_alternative<RemoveProposal>(std::get<Proposal>(p));
  });
  for (const auto r : removed) body.proposals.emplace_back(RemoveProposal{r});
  message.content.body = encode_commit(body).value();
  message.auth.signature =
      sign_framed_content(xwing_suite(), by.signer(), WireFormat::PublicMessage, message.content,
                          receiver.context().encode().value())
          .value();
  return as_mls_message(std::move(message));
}

// Checks one rule from both ends: a joiner may remove only leaves that are its own, and has to
// remove its earlier leaf if there is one. Each case is tried on the building side and then, with
// the list altered, on a member's receiving side.
TEST_F(GroupTest, ExternalCommitsMayOnlyReplaceTheJoinersOwnLeaves) {
  Group a = create(alice, group_extensions(), random);
  const auto bob_kp = bob.key_package(21);
  const auto carol_kp = carol.key_package(31);
  const auto add = commit_adds(a, alice, {&bob_kp, &carol_kp}, random);
  const GroupInfo info = group_info_of(wire(add.group_info)).value();
  const TestMember mallory{"mallory", 5};

  // Mallory, no member, may not remove Bob; the joiner refuses to build it, a member to take it.
  const auto refused =
      Group::join_external(xwing_suite(), testing::test_config(), info, tree_bytes(a), mallory.leaf,
                           mallory.signer(), {1}, random);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), GroupError::Kind::InvalidProposalList);
  const auto joined =
      Group::join_external(xwing_suite(), testing::test_config(), info, tree_bytes(a), mallory.leaf,
                           mallory.signer(), {}, random);
  ASSERT_TRUE(joined) << joined.error().debug();
  // A legitimate join is built first and the removal of leaf 1 is put in afterwards, as the
  // joining call itself refuses to make such a commit.
  const auto removing = a.process(with_proposals(joined->commit, a, mallory, {1}));
  ASSERT_FALSE(removing);
  EXPECT_EQ(removing.error().kind(), GroupError::Kind::InvalidProposalList)
      << removing.error().debug();

  // Bob may not join a second time beside his old leaf: two leaves would share his signature key
  // and no later Welcome would import the tree.
  const auto twice = Group::join_external(xwing_suite(), testing::test_config(), info,
                                          tree_bytes(a), bob.leaf, bob.signer(), {}, random);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind(), GroupError::Kind::Tree) << twice.error().debug();
  const auto rejoined = Group::join_external(xwing_suite(), testing::test_config(), info,
                                             tree_bytes(a), bob.leaf, bob.signer(), {1}, random);
  ASSERT_TRUE(rejoined) << rejoined.error().debug();
  // Takes the removal out of a valid rejoin, which would leave Bob's signature key in two leaves.
  // The error kind only says that the tree was refused; the nested tree error names the duplicate
  // key.
  const auto beside = a.process(with_proposals(rejoined->commit, a, bob, {}));
  ASSERT_FALSE(beside);
  ASSERT_EQ(beside.error().kind(), GroupError::Kind::Tree) << beside.error().debug();
  EXPECT_EQ(beside.error().tree_error()->kind(), TreeError::Kind::DuplicateKey);
  // Nothing was taken: the genuine rejoin still follows.
  follow(a, rejoined->commit);
  expect_same_epoch({&a, &rejoined->group});

  // Carol's credential renewed (same key, another credential) still takes the place of her leaf.
  const GroupInfo later = a.group_info(alice.signer(), true).value();
  LeafParams renewed = carol.leaf;
  // Only the credential differs from the leaf Carol has at index 2. The signature key is
  // unchanged, and that is enough for the leaf to count as hers.
  renewed.credential.data = Bytes{'c', 'a', 'r', 'o', 'l', '2'};
  const auto carol_again =
      Group::join_external(xwing_suite(), testing::test_config(), later, tree_bytes(a), renewed,
                           carol.signer(), {2}, random);
  ASSERT_TRUE(carol_again) << carol_again.error().debug();
  follow(a, carol_again->commit);
  expect_same_epoch({&a, &carol_again->group});
}

TEST_F(GroupTest, PendingCommitStaysUntilMergedOrDiscarded) {
  Group a = create(alice, group_extensions(), random);
  const auto bob_kp = bob.key_package(21);
  CommitOptions add;
  add.proposals.push_back(AddProposal{bob_kp.key_package});
  ASSERT_TRUE(a.commit(add, alice.signer(), random));
  EXPECT_TRUE(a.has_pending_commit());
  // A second commit is refused while one is pending, even an empty one. Making a commit doesn't
  // move the epoch either: it stays 0 until the merge.
  EXPECT_EQ(a.commit({}, alice.signer(), random).error().kind(), GroupError::Kind::CommitPending);
  EXPECT_EQ(a.epoch(), 0u);
  a.discard_pending_commit();
  EXPECT_EQ(a.merge_pending_commit().error().kind(), GroupError::Kind::NoPendingCommit);
  // The discarded commit left nothing behind, so the same key package can be added again and the
  // group goes from epoch 0 to 1.
  const auto out = commit_adds(a, alice, {&bob_kp}, random);
  EXPECT_EQ(a.epoch(), 1u);
  Group b = join(out, tree_bytes(a), bob_kp);
  expect_same_epoch({&a, &b});
}

// Each case breaks one rule; `kind` is the refusal.
TEST_F(GroupTest, RefusesWhatBreaksTheRules) {
  Group a = create(alice, group_extensions(), random);
  const auto bob_kp = bob.key_package(21);
  const auto carol_kp = carol.key_package(31);
  const auto add = commit_adds(a, alice, {&bob_kp}, random);
  Group b = join(add, tree_bytes(a), bob_kp);
  const GroupInfo info = group_info_of(wire(add.group_info)).value();

  // A Welcome addressed to Bob's key package, opened with Carol's.
  {
    // The Welcome holds one entry, for Bob's key package, so a lookup with Carol's finds none and
    // stops before anything is decrypted for her.
    const Welcome welcome = welcome_of(*add.welcome).value();
    const auto staged = Group::stage_welcome(xwing_suite(), testing::test_config(), welcome,
                                             tree_bytes(a), carol_kp);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().kind(), GroupError::Kind::NoMatchingKeyPackage);
  }
  // A GroupInfo whose signature was altered.
  {
    // A copy is altered so that the intact GroupInfo can serve the next case.
    GroupInfo bad = info;
    bad.signature[5] ^= 1;
    const auto joined = Group::join_external(xwing_suite(), testing::test_config(), bad,
                                             tree_bytes(a), carol.leaf, carol.signer(), {}, random);
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error().kind(), GroupError::Kind::BadGroupInfoSignature);
  }
  // An external commit whose confirmation tag was altered (nothing else covers it).
  {
    auto joined = Group::join_external(xwing_suite(), testing::test_config(), info, tree_bytes(a),
                                       carol.leaf, carol.signer(), {}, random);
    ASSERT_TRUE(joined) << joined.error().debug();
    MlsMessage commit = wire(joined->commit);
    std::get<PublicMessage>(commit.body).auth.confirmation_tag[0] ^= 1;
    // Comparing the encoded state before and after covers everything the group would store, not
    // only its epoch.
    const Bytes before = a.encode_state().value();
    const auto refused = a.process(commit);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), GroupError::Kind::BadConfirmationTag);
    EXPECT_EQ(a.encode_state().value(), before);
  }
  // Adds whose capabilities lack the required extension type, a member twice, a blank leaf.
  const TestMember plain{"erin", 5, {}};
  const auto plain_kp = plain.key_package(51);
  // A different key package of the same member: the add has to be recognised as a duplicate by the
  // member already in the tree, not by equal key package bytes.
  const auto bob_again = bob.key_package(22);
  struct Case {
    const char* name;
    Proposal proposal;
    GroupError::Kind kind;
  };
  // Alice commits from leaf 0 and Bob sits at leaf 1, so leaf 3 names no member. Removing leaf 0
  // is refused under another kind, because the target exists but is the committer herself.
  const Case cases[] = {
      {"missing capability", AddProposal{plain_kp.key_package},
       GroupError::Kind::MissingRequiredCapability},
      {"member twice", AddProposal{bob_again.key_package}, GroupError::Kind::DuplicateAdd},
      {"blank leaf", RemoveProposal{3}, GroupError::Kind::InvalidRemove},
      {"own leaf", RemoveProposal{0}, GroupError::Kind::InvalidProposalList},
  };
  for (const auto& c : cases) {
    CommitOptions options;
    options.proposals.push_back(c.proposal);
    const auto out = a.commit(options, alice.signer(), random);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().kind(), c.kind) << c.name << ": " << out.error().debug();
    // A refused commit must not stay pending, or the next case would fail with the pending-commit
    // error instead of its own.
    EXPECT_FALSE(a.has_pending_commit());
  }
  // Bob refuses a commit that names a proposal he never saw.
  const auto carol_add = a.propose(AddProposal{carol_kp.key_package}, alice.signer(), random);
  ASSERT_TRUE(carol_add) << carol_add.error().debug();
  const auto commit = a.commit({}, alice.signer(), random).value();
  const auto refused = b.process(wire(commit.commit));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), GroupError::Kind::UnknownProposal);
}

TEST_F(GroupTest, ANewLeafMayNotTakeAParentKeyThatStays) {
  Group a = create(alice, group_extensions(), random);
  const auto bob_kp = bob.key_package(21);
  const auto carol_kp = carol.key_package(31);
  const auto dave_kp = dave.key_package(41);
  const auto add = commit_adds(a, alice, {&bob_kp, &carol_kp, &dave_kp}, random);
  Group c = join(add, tree_bytes(a), carol_kp);
  // Carol's commit gives the parent of her leaf and Dave's a key that Alice's paths leave alone.
  const auto carol_commit = c.commit({}, carol.signer(), random).value();
  ASSERT_TRUE(c.merge_pending_commit());
  follow(a, carol_commit.commit);
  // Leaf i is tree node 2i, so Carol's leaf 2 and Dave's leaf 3 are nodes 4 and 6, with node 5 as
  // their parent. Alice's path from node 0 runs through nodes 1 and 3, so a commit of hers never
  // replaces the key in node 5.
  const auto& parent = a.tree().node(5);
  ASSERT_TRUE(parent);

  // Erin's key package carries that key as its leaf's, with both signatures made again.
  const TestMember erin{"erin", 5};
  KeyPackage kp = erin.key_package(51).key_package;
  kp.leaf_node.encryption_key = std::get<ParentNode>(*parent).encryption_key;
  // The leaf is signed first because the key package's signature covers the whole leaf, its
  // signature included.
  ASSERT_TRUE(sign_leaf_node(kp.leaf_node, xwing_suite(), erin.signer()));
  Bytes tbs = encode_key_package(kp).value();
  // The signature comes last, after its length (one byte below 64, else two).
  tbs.resize(tbs.size() - (kp.signature.size() < 64 ? 1 : 2) - kp.signature.size());
  kp.signature = xwing_suite().sign_with_label(erin.signer(), "KeyPackageTBS", tbs).value();
  // Shows that the key package is valid taken alone, so the refusal below can only come from how
  // its key sits in the tree.
  ASSERT_TRUE(validate_key_package(kp, xwing_suite(), testing::kTestNow));

  // The commit would leave a tree that every joiner refuses.
  CommitOptions options;
  options.proposals.push_back(AddProposal{kp});
  const auto out = a.commit(options, alice.signer(), random);
  ASSERT_FALSE(out);
  ASSERT_EQ(out.error().kind(), GroupError::Kind::Tree) << out.error().debug();
  EXPECT_EQ(out.error().tree_error()->kind(), TreeError::Kind::DuplicateKey);
  EXPECT_FALSE(a.has_pending_commit());
}

TEST_F(GroupTest, ContextExtensionsChangeOnlyToWhatEveryMemberSupports) {
  Group a = create(alice, group_extensions(), random);
  const auto bob_kp = bob.key_package(21);
  const auto add = commit_adds(a, alice, {&bob_kp}, random);
  Group b = join(add, tree_bytes(a), bob_kp);
  // The application's extension changes its payload and rides along unchanged otherwise.
  auto extensions = group_extensions();
  extensions[0].data = to_bytes("binding, second generation");
  CommitOptions change;
  // This proposal replaces the entire extension list, so the required capabilities entry has to be
  // sent along to be kept.
  change.proposals.push_back(GroupContextExtensionsProposal{extensions});
  const auto out = a.commit(change, alice.signer(), random).value();
  ASSERT_TRUE(a.merge_pending_commit());
  follow(b, out.commit);
  EXPECT_EQ(b.context().extensions, extensions);
  expect_same_epoch({&a, &b});
  // A type no member lists, or the same type twice, is refused.
  for (const auto& bad : {std::vector<Extension>{{0x7777, {}}},
                          std::vector<Extension>{extensions[0], extensions[0]}}) {
    CommitOptions refused;
    refused.proposals.push_back(GroupContextExtensionsProposal{bad});
    const auto r = a.commit(refused, alice.signer(), random);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().kind() == GroupError::Kind::MissingRequiredCapability ||
                r.error().kind() == GroupError::Kind::InvalidExtension)
        << r.error().debug();
  }
  // Of two commits staged for one epoch, the one merged second is stale and refused.
  const auto dropped = a.commit({}, alice.signer(), random).value();
  a.discard_pending_commit();
  const auto taken = a.commit({}, alice.signer(), random).value();
  ASSERT_TRUE(a.merge_pending_commit());
  // Staging doesn't change Bob's epoch, so he can hold this commit while following the other. Once
  // he is at epoch 3 the held one no longer starts from his state.
  auto stale = b.process(wire(dropped.commit)).value();
  follow(b, taken.commit);
  EXPECT_EQ(b.merge(std::move(std::get<StagedCommit>(stale))).error().kind(),
            GroupError::Kind::UnexpectedMessage);
  expect_same_epoch({&a, &b});
}

TEST_F(GroupTest, RefusedPrivateMessagesLeaveTheStoredStateAsItWas) {
  Group a = create(alice, group_extensions(), random);
  const auto bob_kp = bob.key_package(21);
  const auto add = commit_adds(a, alice, {&bob_kp}, random);
  Group b = join(add, tree_bytes(a), bob_kp);
  MlsMessage sealed = wire(a.seal_application(as_bytes("secret"), alice.signer(), random).value());
  MlsMessage tampered = sealed;
  // Changing the last byte makes the decryption fail its authentication, after the message key for
  // that position has been derived.
  std::get<PrivateMessage>(tampered.body).ciphertext.back() ^= 1;
  const Bytes before = b.encode_state().value();
  ASSERT_FALSE(b.process(tampered));
  // Had the refused message used up its key, the stored state would differ and the genuine
  // message, sealed under the same key, could no longer be opened.
  EXPECT_EQ(b.encode_state().value(), before);
  // The genuine message still opens with the key the refused one tried.
  ASSERT_TRUE(b.process(sealed));
}

TEST_F(GroupTest, ProposalsByReferenceFromMembersAreCommitted) {
  Group a = create(alice, group_extensions(), random);
  const auto bob_kp = bob.key_package(21);
  const auto carol_kp = carol.key_package(31);
  const auto add = commit_adds(a, alice, {&bob_kp}, random);
  Group b = join(add, tree_bytes(a), bob_kp);
  // The proposal also goes into Bob's own store, which lets him resolve the reference when he
  // later follows Alice's commit.
  const auto proposal = b.propose(AddProposal{carol_kp.key_package}, bob.signer(), random).value();
  auto incoming = a.process(wire(proposal));
  ASSERT_TRUE(incoming) << incoming.error().debug();
  EXPECT_EQ(std::get<ReceivedProposal>(*incoming).proposal.sender, (Sender{SenderType::Member, 1}));
  EXPECT_EQ(a.proposals().all().size(), 1u);
  const auto out = a.commit({}, alice.signer(), random).value();
  ASSERT_TRUE(a.merge_pending_commit());
  // Stored proposals belong to one epoch, so merging leaves an empty store for the next.
  EXPECT_TRUE(a.proposals().empty());
  follow(b, out.commit);
  Group c = join(out, tree_bytes(a), carol_kp);
  expect_same_epoch({&a, &b, &c});
}

// The fuzz target's group takes each of its seeds; with MARVEK_WRITE_MLS_FIXTURES=1 the seeds are
// rewritten.
TEST(GroupFixtureTest, SeedsAreAcceptedByTheFixedGroup) {
  // The seeds below point into this fixture, so it has to outlive the loop.
  const auto f = testing::make_group_fixture();
  struct Seed {
    const char* name;
    std::uint8_t selector;
    const Bytes* bytes;
  };
  // The selector picks how the bytes are read: 0 as a message for Bob's group, 1 as a Welcome for
  // Carol's key package, 2 as a GroupInfo for an external join.
  const Seed seeds[] = {{"commit", 0, &f.commit},
                        {"application", 0, &f.application},
                        {"server-proposal", 0, &f.proposal},
                        {"welcome", 1, &f.welcome},
                        {"group-info", 2, &f.group_info}};
  for (const auto& seed : seeds) {
    if (seed.selector == 0) {
      // Bob's group is restored anew for each message, so one seed's effect, such as a stored
      // proposal or a used key, can't change how the next is taken.
      Group bob = Group::restore(xwing_suite(), testing::test_config(), f.bob_state).value();
      const auto r = bob.process(decode_mls_message(*seed.bytes).value());
      EXPECT_TRUE(r) << seed.name << ": " << r.error().debug();
    } else if (seed.selector == 1) {
      // The Welcome is checked against the tree after the commit, whereas the GroupInfo case below
      // uses the other tree of the fixture, as each has to match the epoch it describes.
      const auto r = Group::stage_welcome(xwing_suite(), testing::test_config(),
                                          decode_welcome(*seed.bytes).value(), f.tree_after,
                                          f.carol_key_package);
      EXPECT_TRUE(r) << seed.name << ": " << r.error().debug();
    } else {
      testing::SeededRandom random(1);
      const auto r = Group::join_external(xwing_suite(), testing::test_config(),
                                          decode_group_info(*seed.bytes).value(), f.tree,
                                          f.carol.leaf, f.carol.signer(), {}, random);
      EXPECT_TRUE(r) << seed.name << ": " << r.error().debug();
    }
    const char* write = std::getenv("MARVEK_WRITE_MLS_FIXTURES");
    if (write != nullptr && std::string(write) == "1") {
      std::ofstream out(
          std::string(MARVEK_VECTOR_DIR) + "/../../fuzz/corpus/fuzz_mls_group/" + seed.name,
          std::ios::binary);
      // A seed file is the selector as one byte followed by the encoded message, so the
      // application seed begins with a zero byte and the Welcome with a one.
      out.put(static_cast<char>(seed.selector));
      out.write(reinterpret_cast<const char*>(seed.bytes->data()),
                static_cast<std::streamsize>(seed.bytes->size()));
    }
  }
}

}  // namespace

}  // namespace marvek::mls
