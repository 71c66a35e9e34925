/*
 * Starts a native client whose hooks record what its server tasks receive, then checks which
 * commands a thread may send while action scopes are registered on it. A scope ties a thread's
 * sends to one server, one connection generation and a list of stamped targets. An accepted
 * command reaches the server task wrapped with a snapshot of the stamps it needs, while a refused
 * one returns an error text. The tests compare that text first and then wait for the recorded
 * commands, because the tasks run on other threads. One test calls the cover check directly,
 * without connecting to a server.
 */
#include "client/native/scope/action_scope.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "client/native/delivery.hpp"
#include "client/native/test_support.hpp"
#include "client/voice_intent.hpp"

namespace marvek::client::native {
namespace {

namespace cmd = session::connection::command;
using testing::eventually;

// The stamp of channel n is 100 + n, so id 2 becomes {2, 102}. The acting user is session 7 with
// authority 70, and later expectations on snapshots compare against these numbers.
ActionScope channels_scope(std::vector<std::uint32_t> ids) {
  ActionScope scope;
  for (const auto id : ids) scope.allowed_channels.emplace_back(id, 100 + id);
  scope.actor_session = 7;
  scope.actor_authority = 70;
  return scope;
}

class ActionScopes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [client, receiver] = start_native_client(rt_, session::layout::Profile{}, Settings{},
                                                  testing::recording_hooks(observed_));
    client_ = std::move(client);
    events_ = std::move(receiver);
  }
  // The client goes before the wait, which passes only once no server task is counted as alive.
  // The runtime and the recorder are members and still exist at that point.
  void TearDown() override {
    client_.reset();
    EXPECT_TRUE(eventually([&] { return observed_->server_tasks_alive.load() == 0; }));
  }
  // Returns the connection's generation, which a scope has to name to be valid for it. Connecting
  // the same id again yields a newer one.
  std::uint64_t connect(const std::string& id) {
    return *connect_server(*client_, testing::server(id), std::nullopt, false);
  }
  // Folds both outcomes into one string. "sent" means that the send call accepted the command, not
  // that the server task has recorded it yet.
  std::string refusal(const std::string& server, SessionCommand command) {
    auto sent = send_server_command(*client_, server, std::move(command));
    return sent ? std::string("sent") : sent.error().message();
  }
  // The server tasks append under the same mutex. The result is a cloned snapshot, so a test can
  // inspect it after the lock is gone.
  std::vector<SessionCommand> commands() {
    std::lock_guard lock(observed_->mutex);
    std::vector<SessionCommand> copy;
    for (const auto& c : observed_->commands) copy.push_back(clone_command(c));
    return copy;
  }

  // Members are destroyed in reverse order, so the runtime outlives the client and the receiver
  // that were started on it.
  runtime::Runtime rt_;
  std::shared_ptr<testing::Observed> observed_ = std::make_shared<testing::Observed>();
  std::shared_ptr<ClientRuntime> client_;
  EventReceiver events_;
};

TEST_F(ActionScopes, ThirtyThirdRegistrationBlocksEverySendUntilReleasedWithNone) {
  const auto gen = connect("s");
  connect("t");
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 32; ++i) {
    const auto id = register_action_scope(*client_, "s", gen, channels_scope({1}));
    ASSERT_TRUE(id) << i;
    ids.push_back(*id);
  }
  // Ids are consecutive within the thread's registrations: 32 of them differ by 31 from first to
  // last.
  EXPECT_EQ(ids.front(), ids.back() - 31);
  const auto refused = register_action_scope(*client_, "s", gen, channels_scope({1}));
  EXPECT_FALSE(refused);
  EXPECT_EQ(refusal("s", cmd::JoinChannel{1}), "Too many nested actions.");
  // No scope names "t", yet it gets the same answer: a refused registration blocks the thread's
  // sends to both servers.
  EXPECT_EQ(refusal("t", cmd::JoinChannel{1}), "Too many nested actions.");
  // Releasing a live id does not settle the refused registration.
  release_action_scopes(ids.back());
  EXPECT_EQ(refusal("s", cmd::JoinChannel{1}), "Too many nested actions.");
  // Settles the one refused registration. The 31 scopes still live all allow channel 1 on "s", so
  // the next send passes.
  release_action_scopes(std::nullopt);
  EXPECT_EQ(refusal("s", cmd::JoinChannel{1}), "sent");
  // This releases the last id a second time, too. Channel 5 below was in no scope, so its
  // acceptance shows that none is left.
  for (const auto id : ids) release_action_scopes(id);
  release_action_scopes(ids.front());   // twice: harmless
  release_action_scopes(std::nullopt);  // nothing refused: stays settled
  EXPECT_EQ(refusal("t", cmd::JoinChannel{5}), "sent");
}

TEST_F(ActionScopes, NestedScopesMustAgreeAndNameTheServer) {
  const auto gen = connect("s");
  connect("t");
  {
    ActionScopeGuard outer(*client_, "s", gen, channels_scope({1}));
    ActionScopeGuard inner(*client_, "s", gen, channels_scope({1}));
    EXPECT_EQ(refusal("s", cmd::JoinChannel{1}), "sent");
    EXPECT_EQ(refusal("t", cmd::JoinChannel{1}), "This action does not authorize that request.");
    // Now the live scopes name two servers, and a send to either would contradict one of them, so
    // "s" is refused as well.
    ActionScopeGuard other(*client_, "t", gen, channels_scope({1}));
    EXPECT_EQ(refusal("s", cmd::JoinChannel{1}), "This action does not authorize that request.");
  }
  // Every scope released: unscoped again, and a scope of another runtime is not this one's.
  EXPECT_EQ(refusal("t", cmd::JoinChannel{1}), "sent");
  // Four sends were tried and two accepted. Refused commands never reach a server task, so exactly
  // two are recorded.
  ASSERT_TRUE(eventually([&] { return commands().size() == 2; }));
  // Two servers' tasks record in either order: one command went scoped, the other plainly.
  const auto sent = commands();
  // Comparing the two booleans for inequality passes only if exactly one command is scoped.
  EXPECT_NE(std::holds_alternative<cmd::Scoped>(sent[0].value),
            std::holds_alternative<cmd::Scoped>(sent[1].value));
}

TEST_F(ActionScopes, LinksChangeCarriesExactlyTheStampsItNames) {
  const auto gen = connect("s");
  // Names three channels: 1, and the added 2 and 3. The first scope lacks 3 and is refused.
  const auto links = [] { return cmd::LinkChannels{{2, 3}, {}, 1}; };
  {
    ActionScopeGuard scope(*client_, "s", gen, channels_scope({1, 2}));
    EXPECT_EQ(refusal("s", links()), "This action does not cover the requested targets.");
  }
  {
    ActionScopeGuard scope(*client_, "s", gen, channels_scope({1, 2, 3, 4}));
    EXPECT_EQ(refusal("s", links()), "sent");
  }
  ASSERT_TRUE(eventually([&] { return commands().size() == 1; }));
  const auto sent = commands();
  const auto* scoped = std::get_if<cmd::Scoped>(&sent[0].value);
  ASSERT_NE(scoped, nullptr);
  using Stamps = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
  // Channel 4 was allowed but not named by the command, so its stamp is left out.
  EXPECT_EQ(scoped->snapshot.channels, (Stamps{{1, 101}, {2, 102}, {3, 103}}));
  EXPECT_TRUE(scoped->snapshot.users.empty());
  EXPECT_EQ(scoped->snapshot.own_session, 7U);
  EXPECT_EQ(scoped->snapshot.own_stamp, 70U);
  ASSERT_NE(scoped->inner, nullptr);
  EXPECT_EQ(std::get<cmd::LinkChannels>(scoped->inner->value).add,
            (std::vector<std::uint32_t>{2, 3}));
}

TEST_F(ActionScopes, CoverCheckLimitsAndAuthorities) {
  ActionScope scope = channels_scope({1});
  // 64 users are allowed, so the refusal of 33 entries cannot come from a missing user.
  for (std::uint32_t s = 0; s < 64; ++s) scope.allowed_users.emplace_back(s, s);
  // 33 voice-target entries are never covered, whatever the scope allows.
  cmd::SubmitVoiceTarget wide;
  for (std::uint32_t s = 0; s < 33; ++s)
    wide.targets.push_back({{s}, std::nullopt, {}, false, false});
  EXPECT_FALSE(scope_covers(scope, wide));
  // 32 entries remain, naming sessions 0 to 31 once each, which gives 32 user stamps.
  wide.targets.pop_back();
  const auto covered = scope_covers(scope, wide);
  ASSERT_TRUE(covered);
  EXPECT_EQ(covered->users.size(), 32U);

  // A list past 128 entries covers nothing, not even a command naming no target.
  ActionScope crowded = scope;
  // Added to the one channel already there, this makes 130 entries.
  for (std::uint32_t s = 0; s < 129; ++s) crowded.allowed_channels.emplace_back(s, s);
  EXPECT_FALSE(scope_covers(crowded, cmd::SetComment{"x"}));
  EXPECT_TRUE(scope_covers(scope, cmd::SetComment{"x"}));

  // A conversation must be one the scope allows.
  session::identity::Key16 conversation{};
  conversation[0] = 9;
  const SessionCommand e2e =
      cmd::EndToEndRequest{session::identity::EndToEndRequest{1, std::nullopt, conversation, {}}};
  EXPECT_FALSE(scope_covers(scope, e2e));
  scope.allowed_conversations.push_back(conversation);
  const auto with_conversation = scope_covers(scope, e2e);
  ASSERT_TRUE(with_conversation);
  EXPECT_EQ(with_conversation->conversations.size(), 1U);

  // A stored whisper target acts for the callback's user; target 0 for the acting user.
  scope.callback = CallbackAuthority{CallbackAuthority::Kind::Menu, 3, 30};
  EXPECT_EQ(scope_covers(scope, cmd::SelectVoiceTargetRevision{5, 2})->own_session, 3U);
  EXPECT_EQ(scope_covers(scope, cmd::SelectVoiceTargetRevision{5, 0})->own_session, 7U);
  // An already scoped command cannot be checked again.
  EXPECT_FALSE(scope_covers(scope, session::connection::scoped({}, cmd::JoinChannel{1})));
}

TEST_F(ActionScopes, ReplacedConnectionAndUnstampedSelectionAreRefused) {
  const auto old_gen = connect("s");
  ActionScopeGuard scope(*client_, "s", old_gen, channels_scope({1}));
  // The scope is still current here. The command is refused because it carries no revision, unlike
  // SelectVoiceTargetRevision.
  EXPECT_EQ(refusal("s", cmd::SelectVoiceTarget{0}),
            "Voice selection requires a current local intent revision.");
  connect("s");  // replaces the connection the scope was made for
  EXPECT_EQ(refusal("s", cmd::JoinChannel{1}), "This action belongs to an older connection.");
}

TEST_F(ActionScopes, ScopesOfOneThreadNeverReachAnother) {
  const auto gen = connect("s");
  ActionScopeGuard scope(*client_, "s", gen, channels_scope({1}));
  EXPECT_EQ(refusal("s", cmd::JoinChannel{2}), "This action does not cover the requested targets.");
  std::string elsewhere;
  std::thread other([&] {
    elsewhere = refusal("s", cmd::JoinChannel{2});
    // The 33rd registration is refused on this thread only. If the count were shared, the last
    // send of the test would fail with "Too many nested actions."
    for (int i = 0; i < 33; ++i)
      (void)register_action_scope(*client_, "s", gen, channels_scope({}));
  });
  // Joining first makes it valid to read the plain string that the other thread wrote.
  other.join();
  EXPECT_EQ(elsewhere, "sent");
  EXPECT_EQ(refusal("s", cmd::JoinChannel{1}), "sent");
}

}  // namespace
}  // namespace marvek::client::native
