#include "acl/parents.hpp"

#include <gtest/gtest.h>

#include "acl/lookups.hpp"
#include "acl_handlers/editor_fixture.hpp"
#include "client/native/delivery_error.hpp"
#include "state/apply_events.hpp"
#include "view/sidebar/test_tree.hpp"

namespace marvek::acl_editor::parents {
namespace {

using namespace fixture;
using desktop::view::testing::add_channel;
using desktop::view::testing::tree_server;

const std::string kNotConnected = client::native::DeliveryError::not_connected().message();

// Root › Games › Chess › Openings (5, the edited channel) › Gambits (6) › Traps (7).
client::client::ServerEntry chess_tree() {
  client::client::ServerEntry e = tree_server("alpha");
  add_channel(e, 5, 3, "Openings");
  add_channel(e, 6, 5, "Gambits");
  add_channel(e, 7, 6, "Traps");
  return e;
}

TEST(ParentCheck, AncestorsRootFirstAndSubchannelsBreadthFirst) {
  const client::client::ServerEntry tree = chess_tree();
  EXPECT_EQ(ancestor_chain(tree, 0), std::vector<std::uint32_t>{});
  EXPECT_EQ(ancestor_chain(tree, 5), (std::vector<std::uint32_t>{0, 2, 3}));
  EXPECT_EQ(ancestor_chain(tree, 1), std::vector<std::uint32_t>{0});
  EXPECT_EQ(ancestor_chain(tree, 42), std::nullopt);  // not in the tree
  EXPECT_EQ(ancestor_chain(client::client::ServerEntry{}, 5), std::nullopt);
  EXPECT_EQ(collect_subchannels(tree, 2),
            (std::vector<ChannelPair>{{3, 2}, {4, 2}, {5, 3}, {6, 5}, {7, 6}}));
  EXPECT_TRUE(collect_subchannels(tree, 7).empty());

  // A channel naming itself as parent is not its own subchannel; the walk stops past 64.
  client::client::ServerEntry wide = tree_server("wide");
  add_channel(wide, 9, 9, "Loop");
  for (std::uint32_t id = 100; id < 170; ++id) add_channel(wide, id, 1, "Room");
  EXPECT_TRUE(collect_subchannels(wide, 9).empty());
  EXPECT_EQ(collect_subchannels(wide, 1).size(), kMaxSubchannels + 1);
}

class ParentWalk : public AclHandlers {
 protected:
  // The record outlives a test: each starts and ends with a fresh one.
  void TearDown() override { restart(); }
  void SetUp() override {
    restart();
    open();
    with([this](state::Desktop& d, Cx&) {
      client::client::ServerEntry tree = chess_tree();
      tree.generation = 7;
      // The same connection's own user, which the editor's origin recorded.
      tree.own_session = d.client.servers[0].own_session;
      tree.users = d.client.servers[0].users;
      d.client.servers[0] = std::move(tree);
      d.calls.recompute_effect_summary = [this](state::AclEditor&) { ++summaries_; };
    });
  }
  // The server's answer to query `query`: a list of channel `channel` or a refusal.
  void answer(std::uint64_t query, std::variant<std::uint32_t, std::string> what) {
    with([&](state::Desktop& d, Cx&) {
      session::connection::event::AclResult result;
      result.query = query;
      if (const auto* channel = std::get_if<std::uint32_t>(&what)) {
        session::connection::AclReport report;
        report.channel = *channel;
        report.inherit_acls = true;
        session::proto::ChanAcl rule;
        rule.group = "all";
        rule.deny = 0x2;
        rule.apply_here = true;
        rule.apply_subs = true;
        report.entries = {rule};
        result.result = std::move(report);
      } else {
        result.result = std::get<std::string>(what);
      }
      d.client.servers[0].acl_reply = std::move(result);
      take_check_reply(d, kGen, 0);
    });
  }
  // The client event that answers lookup `number` ("No such account"), applied as a batch.
  void answer_lookup_through_an_event(std::uint64_t number) {
    with([number](state::Desktop& d, Cx& cx) {
      install_account_lookups(d.calls);
      install_parent_check(d.calls);
      d.calls.classify_event = [](client::native::ClientEvent&&) -> state::EventOutcome {
        client::client::ClientUpdate update;
        update.value = client::client::update::VoiceStatus{"nowhere", "idle", 999};
        return state::EventOutcome(std::move(update));
      };
      d.client.servers[0].acl_check =
          session::connection::event::AccountLookupResult{std::string("No such account"), number};
      std::vector<client::native::ClientEvent> batch(1);
      state::apply_client_events(d, std::move(batch), cx);
    });
  }
  CheckState& check() { return check_state(kGen); }
  void restart() {
    check() = CheckState();
    check().editor = kGen;
    lookup_queue(kGen) = LookupQueue();
  }
  int summaries_ = 0;
};

TEST_F(ParentWalk, AncestorsArriveRootFirstThenTheCheckWaitsForAChange) {
  // The first query goes out for the root; without a connection its refusal stops the check.
  with([](state::Desktop& d, Cx&) { advance_subchannel_check(d, kGen); });
  EXPECT_EQ(check().error, kNotConnected);
  EXPECT_FALSE(check().pending);

  restart();
  check().pending = std::pair{0u, 40u};
  answer(39, 0u);  // an answer to another query is not the check's
  EXPECT_TRUE(check().parents.empty());
  answer(40, 0u);
  ASSERT_EQ(check().parents.size(), 1u);
  EXPECT_EQ(check().parents[0].first, 0u);
  EXPECT_EQ(check().parents[0].second.acls.size(), 1u);
  EXPECT_EQ(check().parents[0].second.acls[0].deny, 0x2u);
  EXPECT_EQ(check().error, kNotConnected) << "the next ancestor (2) was asked for at once";

  // Every ancestor there: the walk is complete and the summary is recomputed; an unchanged
  // draft asks for no subchannel.
  restart();
  for (std::uint32_t id : {0u, 2u, 3u})
    check().parents.emplace_back(id, core::admin::AclSnapshot{});
  with([](state::Desktop& d, Cx&) { advance_subchannel_check(d, kGen); });
  EXPECT_TRUE(check().parents_complete);
  EXPECT_EQ(summaries_, 1);
  EXPECT_FALSE(check().subchannels);
  EXPECT_FALSE(check().error);

  // A change: the subchannels below the edited channel are collected and the first one asked.
  with([this](state::Desktop&, Cx&) { draft().inherit_acls = !draft().inherit_acls; });
  with([](state::Desktop& d, Cx&) { advance_subchannel_check(d, kGen); });
  EXPECT_EQ(check().subchannels, (std::vector<ChannelPair>{{6, 5}, {7, 6}}));
  EXPECT_EQ(check().error, kNotConnected);
}

TEST_F(ParentWalk, ARefusedSubchannelCountsAsCheckedAndARefusedAncestorStopsTheCheck) {
  check().parents_complete = true;
  check().subchannels = std::vector<ChannelPair>{{6, 5}, {7, 6}};
  check().pending = std::pair{6u, 50u};
  answer(50, std::string("Permission denied"));
  ASSERT_EQ(check().results.size(), 1u);
  EXPECT_EQ(check().results[0].channel, 6u);
  EXPECT_EQ(check().results[0].parent, 5u);
  EXPECT_FALSE(check().results[0].acl);
  EXPECT_EQ(summaries_, 1);

  restart();
  check().pending = std::pair{0u, 51u};
  answer(51, std::string("Permission denied"));
  EXPECT_EQ(check().error, "Permission denied");
  EXPECT_TRUE(check().parents.empty());
  EXPECT_EQ(summaries_, 1);
  // Once stopped, it asks nothing more.
  with([](state::Desktop& d, Cx&) { advance_subchannel_check(d, kGen); });
  EXPECT_FALSE(check().pending);
}

TEST_F(ParentWalk, APendingAccountLookupHoldsTheCheckUntilItsAnswerArrives) {
  for (std::uint32_t id : {0u, 2u, 3u})
    check().parents.emplace_back(id, core::admin::AclSnapshot{});
  check().parents_complete = true;
  // The connection refuses every ACL query while its lookup is out: a change asks for nothing.
  with([this](state::Desktop& d, Cx&) {
    ed().pending_lookup = 60;
    ed().pending_lookup_text = "nine";
    draft().inherit_acls = !draft().inherit_acls;
    advance_subchannel_check(d, kGen);
  });
  EXPECT_FALSE(check().pending);
  EXPECT_FALSE(check().error);
  EXPECT_TRUE(check().results.empty());

  // The client event that answers the lookup ends it, and the check goes on at once.
  answer_lookup_through_an_event(60);
  EXPECT_FALSE(ed().pending_lookup);
  EXPECT_EQ(check().subchannels, (std::vector<ChannelPair>{{6, 5}, {7, 6}}));
  EXPECT_EQ(check().error, kNotConnected) << "the first subchannel was asked for";
}

// The connection refuses a lookup while the check's query is out: "Resolve" waits for the
// check's reply, goes out once the check has taken it, and only then does the check ask its next
// query. Without a connection here, each send fails as it is made.
TEST_F(ParentWalk, ALookupAskedWhileTheChecksQueryIsOutGoesOutOnceItsReplyIsTaken) {
  check().pending = std::pair{0u, 40u};
  with([this](state::Desktop& d, Cx& cx) {
    select_group(d, kGen, 1, group_row(1));
    ed().ui.member_input = "bob";
    resolve_account_input(d, kGen, group_row(1), kMemberSlot, cx);
  });
  EXPECT_EQ(ed().model.status, kResolving) << "nothing was sent yet";
  EXPECT_TRUE(ed().pending_lookup);
  EXPECT_TRUE(check().parents.empty());
  answer(40, 0u);
  EXPECT_EQ(ed().model.status, kNotConnected) << "the lookup went out";
  EXPECT_FALSE(ed().pending_lookup);
  ASSERT_EQ(check().parents.size(), 1u);
  EXPECT_EQ(check().error, kNotConnected) << "then the next ancestor was asked for";
}

// A lookup the editor no longer waits for (its input edited, or timed out) still runs on the
// connection until its answer arrives, and holds the check until then.
TEST_F(ParentWalk, ALookupTheEditorGaveUpHoldsTheCheckUntilItsAnswer) {
  lookup_queue(kGen).running = 60;
  with([](state::Desktop& d, Cx&) { advance_subchannel_check(d, kGen); });
  EXPECT_FALSE(check().pending);
  EXPECT_FALSE(check().error);

  answer_lookup_through_an_event(60);
  EXPECT_FALSE(lookup_queue(kGen).running);
  EXPECT_EQ(check().error, kNotConnected) << "the root was asked for";
}

TEST_F(ParentWalk, AnEditorThatIsNoLongerCurrentIsLeftAlone) {
  with([](state::Desktop& d, Cx&) {
    d.client.servers[0].generation = 8;  // reconnected: the origin is gone
    advance_subchannel_check(d, kGen);
  });
  EXPECT_FALSE(check().error);
  with([](state::Desktop& d, Cx&) { advance_subchannel_check(d, kGen + 1); });
  EXPECT_FALSE(check_state(kGen + 1).error);
}

}  // namespace
}  // namespace marvek::acl_editor::parents
