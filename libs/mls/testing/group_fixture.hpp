#pragma once

// A fixed two-member group (Alice created it and added Bob) and messages for Bob's side of it:
// Alice's commit adding Carol with its Welcome and GroupInfo, an application message and the
// external sender's Remove proposal. Everything is reproducible, so fuzzing seeds made from it
// stay valid for the fuzz target's own copy.

#include <cstdint>
#include <string>
#include <vector>

#include "mls/framing/content.hpp"
#include "mls/group/group.hpp"
#include "mls/testing/groups.hpp"

namespace marvek::mls::testing {

struct GroupFixture {
  TestMember alice{"alice", 1}, bob{"bob", 2}, carol{"carol", 3}, server{"marvek-server", 9};
  KeyPackageBundle carol_key_package;
  Bytes bob_state;     // Bob's group, stored
  Bytes tree;          // the tree of Bob's epoch
  Bytes tree_after;    // the tree after the commit adding Carol
  Bytes commit;        // MLSMessage
  Bytes welcome;       // Welcome
  Bytes group_info;    // GroupInfo of Bob's epoch, with the external public key
  Bytes application;   // MLSMessage
  Bytes proposal;      // MLSMessage
};

inline GroupFixture make_group_fixture() {
  GroupFixture f;
  const CipherSuite& suite = xwing_suite();
  SeededRandom random(5);
  std::vector<Extension> extensions;
  extensions.push_back(Extension{kAppExtension, Bytes{'b', 'i', 'n', 'd'}});
  extensions.push_back(make_required_capabilities({{kAppExtension}, {}, {}}).value());
  extensions.push_back(
      make_external_senders({ExternalSender{f.server.keys.public_key,
                                            {kCredentialBasic, Bytes(f.server.name.begin(),
                                                                     f.server.name.end())}}})
          .value());
  Group a = Group::create(suite, test_config(), Bytes{'f', 'u', 'z', 'z'}, f.alice.leaf,
                          f.alice.signer(), extensions, random)
                .value();
  const auto bob_kp = f.bob.key_package(21);
  CommitOptions add_bob;
  add_bob.proposals.push_back(AddProposal{bob_kp.key_package});
  const auto out = a.commit(add_bob, f.alice.signer(), random).value();
  (void)a.merge_pending_commit();
  f.tree = a.tree().encode().value();
  auto staged =
      Group::stage_welcome(suite, test_config(), welcome_of(*out.welcome).value(), f.tree, bob_kp)
          .value();
  Group b = Group::complete_join(suite, test_config(), std::move(staged)).value();
  f.bob_state = b.encode_state().value();
  f.group_info = encode_group_info(a.group_info(f.alice.signer()).value()).value();

  PublicMessage remove;
  remove.content.group_id = a.group_id();
  remove.content.epoch = a.epoch();
  remove.content.sender = Sender{SenderType::External, 0};
  remove.content.content_type = ContentType::Proposal;
  remove.content.body = encode_proposal(RemoveProposal{0}).value();
  remove.auth.signature = sign_framed_content(suite, f.server.signer(), WireFormat::PublicMessage,
                                              remove.content, {})
                              .value();
  f.proposal = encode_mls_message(as_mls_message(std::move(remove))).value();
  f.application = encode_mls_message(
                      a.seal_application(as_bytes("hello"), f.alice.signer(), random).value())
                      .value();

  f.carol_key_package = f.carol.key_package(31);
  CommitOptions add_carol;
  add_carol.proposals.push_back(AddProposal{f.carol_key_package.key_package});
  const auto carol = a.commit(add_carol, f.alice.signer(), random).value();
  f.commit = encode_mls_message(carol.commit).value();
  f.welcome = encode_welcome(welcome_of(*carol.welcome).value()).value();
  (void)a.merge_pending_commit();
  f.tree_after = a.tree().encode().value();
  return f;
}

}  // namespace marvek::mls::testing
