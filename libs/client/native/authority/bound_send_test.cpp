/*
 * Runs send_with_metadata and send_with_preview against a real client runtime whose server task
 * records the commands it receives. The fixture connects server "s" and keeps its generation, from
 * which the tests build requests that are valid or differ in one respect. Refusals are compared by
 * their message text, successes by the recorded commands. Tests without an ActionScopeGuard take
 * the unscoped path; those with one take the wrapped path. Because refused sends must queue
 * nothing, the recorded commands are expected to be just the successful ones, in order.
 */
#include "client/native/authority/bound_send.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client/native/scope/action_scope.hpp"
#include "client/native/test_support.hpp"

namespace marvek::client::native {
namespace {

namespace connection = session::connection;
namespace cmd = connection::command;
using testing::eventually;
using Stamps = std::vector<std::pair<std::uint32_t, std::uint64_t>>;

// Holds one runtime, one client and one connection per test. rt_ is declared first so that it is
// destroyed last, after the client and the event receiver.
class BoundSends : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [client, receiver] = start_native_client(rt_, session::layout::Profile{}, Settings{},
                                                  testing::recording_hooks(observed_));
    client_ = std::move(client);
    events_ = std::move(receiver);
    // The dereference expects the connection attempt to succeed; every request in the tests takes
    // its generation from this value.
    gen_ = *connect_server(*client_, testing::server("s"), std::nullopt, false);
  }
  // Dropping the client has to end its server tasks, so each test also checks that none is left
  // running.
  void TearDown() override {
    client_.reset();
    EXPECT_TRUE(eventually([&] { return observed_->server_tasks_alive.load() == 0; }));
  }
  // Turns both outcomes into a string, so one table column can hold "sent" or the expected
  // refusal.
  template <class R>
  static std::string text(const R& sent) {
    return sent ? std::string("sent") : sent.error().message();
  }
  // The commands the server's task received, once `count` have arrived.
  std::vector<SessionCommand> commands(std::size_t count) {
    // Commands arrive on the server's task, so the test polls for them. If the wait runs out, a
    // failure is recorded and the commands received so far are still returned.
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(observed_->mutex);
      return observed_->commands.size() >= count;
    }));
    // Taken again for the copy, since the polling lambda releases its lock after each check.
    std::lock_guard lock(observed_->mutex);
    std::vector<SessionCommand> copy;
    for (const auto& c : observed_->commands) copy.push_back(clone_command(c));
    return copy;
  }

  // The sender is session 7 with authority 70 and the request id is 11; the scopes below name the
  // same sender so that they agree with it.
  PluginMetadata metadata(std::vector<ReceiverAuthority> receivers) const {
    return PluginMetadata{gen_, 7, 70, 11, std::move(receivers), {}};
  }
  static client_command::PluginData plugin(const std::vector<ReceiverAuthority>& receivers) {
    client_command::PluginData data{"marvek/call", {1, 2}, {}};
    // The stamp is left at 0 on purpose: any other value in a recorded command must have been
    // filled in from the metadata.
    for (const auto& r : receivers) data.receivers.emplace_back(r.session, 0);
    return data;
  }

  runtime::Runtime rt_;
  std::shared_ptr<testing::Observed> observed_ = std::make_shared<testing::Observed>();
  std::shared_ptr<ClientRuntime> client_;
  EventReceiver events_;
  std::uint64_t gen_ = 0;
};

TEST_F(BoundSends, MetadataMustNameEveryReceiverOfAPluginOrBlobCommand) {
  std::vector<ReceiverAuthority> many;
  // Session s gets authority 1000 + s, so session 128 has 1128. The list is one longer than the
  // limit, and first128 drops its last entry.
  for (std::uint32_t s = 1; s <= 129; ++s) many.push_back({s, 1000 + s});
  const std::vector<ReceiverAuthority> first128(many.begin(), many.end() - 1);

  struct Case {
    const char* name;
    std::function<Result<void, DeliveryError>()> send;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"129 receivers",
       [&] { return send_with_metadata(*client_, "s", metadata(many), plugin(first128)); },
       "Invalid metadata authority."},
      {"129 over both lists",
       [&] {
         auto m = metadata(first128);
         // 128 users and 1 channel make 129, although neither list is over the limit alone.
         m.channel_receivers.push_back({1, 1});
         return send_with_metadata(*client_, "s", m, plugin(first128));
       },
       "Invalid metadata authority."},
      {"not plugin data or a blob request",
       [&] {
         return send_with_metadata(*client_, "s", metadata({}), client_command::JoinChannel{1});
       },
       "Invalid metadata authority."},
      {"a receiver the metadata lacks",
       [&] {
         // Session 3 is covered and session 4 is not; one gap is enough to refuse the whole
         // command.
         return send_with_metadata(*client_, "s", metadata({{3, 30}}), plugin({{3, 0}, {4, 0}}));
       },
       "Incomplete metadata authority."},
      {"a described channel the metadata lacks",
       [&] {
         // Session 3 is covered, but channel 8 has no entry because channel_receivers is empty.
         return send_with_metadata(*client_, "s", metadata({{3, 30}}),
                                   client_command::RequestBlobs{{3}, {}, {8}});
       },
       "Incomplete metadata authority."},
      {"metadata of an older connection",
       [&] {
         auto m = metadata({{3, 30}});
         m.generation = gen_ + 5;
         return send_with_metadata(*client_, "s", m, plugin({{3, 0}}));
       },
       "This action belongs to an older connection."},
      {"blob request of an older connection",
       [&] {
         // Plugin data and blob requests reach the connection by different functions when
         // unscoped, so the generation check is tried for both.
         auto m = metadata({{3, 30}});
         m.generation = gen_ + 5;
         return send_with_metadata(*client_, "s", m, client_command::RequestBlobs{{3}, {}, {}});
       },
       "This action belongs to an older connection."},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.send()), c.text) << c.name;

  // 128 receivers go out with the metadata's authority and request id.
  ASSERT_EQ(text(send_with_metadata(*client_, "s", metadata(first128), plugin(first128))), "sent");
  auto blob_metadata = metadata({{3, 30}});
  // With channel 8 listed too, the blob request that names it is now complete.
  blob_metadata.channel_receivers = {{8, 80}};
  ASSERT_EQ(text(send_with_metadata(*client_, "s", blob_metadata,
                                    client_command::RequestBlobs{{3}, {3}, {8}})),
            "sent");
  // The refused cases above ran first, so anything they had queued would show up ahead of these
  // two commands.
  const auto sent = commands(2);
  const auto& data = std::get<cmd::SendPluginData>(sent[0].value);
  ASSERT_EQ(data.receivers.size(), 128U);
  // The plugin was built with stamp 0; 1128 is the metadata's authority for session 128.
  EXPECT_EQ(data.receivers.back(), (std::pair<std::uint32_t, std::uint64_t>{128, 1128}));
  EXPECT_EQ(data.request, 11U);
  EXPECT_TRUE(std::holds_alternative<cmd::RequestBlobs>(sent[1].value));
}

TEST_F(BoundSends, CallbackScopeMustEqualTheMetadataExactly) {
  ActionScope scope;
  scope.allowed_users = {{3, 30}, {5, 50}};
  scope.actor_session = 7;
  scope.actor_authority = 70;
  {
    // The scope covers session 3, so authorization passes and the refusal comes from the absent
    // callback. The block ends this guard before the next one is set up.
    ActionScopeGuard plain(*client_, "s", gen_, scope);
    EXPECT_EQ(text(send_with_metadata(*client_, "s", metadata({{3, 30}}), plugin({{3, 0}}))),
              "Missing callback authority.");
  }
  // Names the same sender, 7 with 70, as metadata() does, so a disagreement in the table comes
  // from what each case changes.
  scope.callback = CallbackAuthority{CallbackAuthority::Kind::Menu, 7, 70};
  ActionScopeGuard guard(*client_, "s", gen_, scope);
  const std::vector<ReceiverAuthority> both{{3, 30}, {5, 50}};
  struct Case {
    const char* name;
    PluginMetadata metadata;
    client_command::PluginData data;
    const char* text;
  };
  auto other_own = metadata(both);
  other_own.own_authority = 71;
  auto other_generation = metadata(both);
  // Inside a scope a wrong generation is caught by the comparison with the scope, hence the
  // "disagree" text and not the one about an older connection.
  other_generation.generation = gen_ + 1;
  // Only the second stamp differs, 51 against the 50 the scope allows.
  auto other_stamp = metadata({{3, 30}, {5, 51}});
  const std::vector<Case> cases = {
      {"same receivers in another order", metadata({{5, 50}, {3, 30}}), plugin(both),
       "Metadata and callback authority disagree."},
      {"another own authority", other_own, plugin(both),
       "Metadata and callback authority disagree."},
      {"another generation", other_generation, plugin(both),
       "Metadata and callback authority disagree."},
      {"another receiver authority", other_stamp, plugin(both),
       "Metadata and callback authority disagree."},
      {"a receiver outside the scope", metadata({{3, 30}, {9, 90}}), plugin({{3, 0}, {9, 0}}),
       "This action does not cover the requested targets."},
      {"exactly the scope's receivers", metadata(both), plugin(both), "sent"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(send_with_metadata(*client_, "s", c.metadata, c.data)), c.text) << c.name;
  }
  // The one valid case is last in the table, so a refused case that had been queued would make the
  // count larger than one.
  const auto sent = commands(1);
  ASSERT_EQ(sent.size(), 1U);
  const auto& scoped = std::get<cmd::Scoped>(sent[0].value);
  EXPECT_EQ(scoped.snapshot.users, (Stamps{{3, 30}, {5, 50}}));
  EXPECT_EQ(std::get<cmd::SendPluginData>(scoped.inner->value).receivers,
            (Stamps{{3, 30}, {5, 50}}));
}

// A valid message to user 4 with authority 40, whose conversation names the same user. Tests
// change one part of it to provoke a refusal.
PreviewSendRequest to_user(std::uint64_t generation) {
  PreviewSendRequest request;
  request.server_id = "s";
  request.text = "look https://example.org";
  request.destination = {PreviewDestination::Kind::User, 4, std::nullopt, 40,
                         WrittenIn{WrittenIn::Kind::User, 4}};
  request.attachment = PreviewAttachment{"<p>card</p>", {5000, 131072, true}};
  request.local_id = 77;
  request.generation = generation;
  request.own_session = 7;
  request.own_stamp = 70;
  return request;
}

// Keeps the text, card and sender of to_user and swaps in channel 2. The authority is a parameter
// so that a test can pass 0.
PreviewSendRequest to_channel(std::uint64_t generation, std::uint64_t authority) {
  PreviewSendRequest request = to_user(generation);
  request.destination = {PreviewDestination::Kind::Channel, std::nullopt, 2, authority,
                         WrittenIn{WrittenIn::Kind::Channel, 2}};
  return request;
}

TEST_F(BoundSends, PreviewDestinationMustBeConsistent) {
  struct Case {
    const char* name;
    std::function<void(PreviewSendRequest&)> change;
    const char* text;
  };
  const char* changed = "The preview destination changed; send the message again.";
  // Cases with the "changed" text fail before authorization, either in the checks on the request
  // or while the command is built. The later refusals pass those checks and fail on the unscoped
  // path.
  const std::vector<Case> cases = {
      {"empty text", [](auto& r) { r.text.clear(); }, changed},
      {"262,145 bytes", [](auto& r) { r.text.assign(262'145, 'a'); }, changed},
      {"no attachment", [](auto& r) { r.attachment.reset(); }, changed},
      {"user without authority", [](auto& r) { r.destination.authority = 0; }, changed},
      {"user without id", [](auto& r) { r.destination.user.reset(); }, changed},
      {"written to another user", [](auto& r) { r.destination.conversation.id = 5; }, changed},
      {"written in a channel",
       [](auto& r) {
         // The id still matches user 4, so only the kind of conversation is wrong.
         r.destination.conversation = {WrittenIn::Kind::Channel, 4};
       },
       changed},
      {"channel with a user part",
       [this](auto& r) {
         r = to_channel(gen_, 20);
         // Channel and conversation agree here; the extra user alone makes the destination
         // inconsistent.
         r.destination.user = 4;
       },
       changed},
      {"channel written elsewhere",
       [this](auto& r) {
         r = to_channel(gen_, 20);
         r.destination.conversation.id = 3;
       },
       changed},
      {"no local id", [](auto& r) { r.local_id = 0; }, changed},
      {"empty card", [](auto& r) { r.attachment->body.clear(); }, changed},
      {"unscoped channel without authority", [this](auto& r) { r = to_channel(gen_, 0); },
       "Missing preview send authority."},
      {"unscoped without the sender's stamp", [](auto& r) { r.own_stamp = 0; },
       "Missing preview send authority."},
      {"unscoped to an older connection", [this](auto& r) { r.generation = gen_ + 3; },
       "This action belongs to an older connection."},
      {"262,144 bytes", [](auto& r) { r.text.assign(262'144, 'a'); }, "sent"},
      {"channel with its authority", [this](auto& r) { r = to_channel(gen_, 20); }, "sent"},
  };
  // Every case starts from a fresh valid request, so each outcome is due to its own change.
  for (const Case& c : cases) {
    PreviewSendRequest request = to_user(gen_);
    c.change(request);
    EXPECT_EQ(text(send_with_preview(*client_, std::move(request))), c.text) << c.name;
  }
  // Only the last two cases send: first the user message with the longest text, then the channel
  // message.
  const auto sent = commands(2);
  const auto& preview = std::get<cmd::SendPreviewMessage>(sent[0].value);
  EXPECT_EQ(preview.recipient_stamp, std::optional<std::uint64_t>(40));
  EXPECT_EQ(preview.target, connection::MessageTarget(connection::UserTarget{4}));
  EXPECT_EQ(preview.scope.users, (Stamps{{4, 40}}));
  // The sender as admission checks it.
  EXPECT_EQ(preview.scope.own_session, 7U);
  EXPECT_EQ(preview.scope.own_stamp, 70U);
  EXPECT_EQ(preview.local_id, 77U);
  EXPECT_EQ(preview.body, "<p>card</p>");
  const auto& channel = std::get<cmd::SendPreviewMessage>(sent[1].value);
  // A channel has no single recipient, so its authority appears in the scope's channel list
  // instead.
  EXPECT_FALSE(channel.recipient_stamp);
  EXPECT_EQ(channel.scope.channels, (Stamps{{2, 20}}));
}

TEST_F(BoundSends, PreviewInsideAScopeKeepsToTheScopesConnection) {
  ActionScope scope;
  scope.allowed_users = {{4, 40}};
  scope.actor_session = 7;
  scope.actor_authority = 70;
  // Keeps the first connection's generation, as the reconnect below returns a new one.
  const std::uint64_t composed_on = gen_;
  {
    ActionScopeGuard guard(*client_, "s", gen_, scope);
    ASSERT_EQ(text(send_with_preview(*client_, to_user(composed_on))), "sent");
  }
  const auto sent = commands(1);  // taken before the reconnect ends that connection's task
  const auto reconnected = *connect_server(*client_, testing::server("s"), std::nullopt, false);
  {
    // The new scope belongs to the new connection, so the request composed on the old one fails on
    // its generation even though user 4 is allowed.
    ActionScopeGuard guard(*client_, "s", reconnected, scope);
    EXPECT_EQ(text(send_with_preview(*client_, to_user(composed_on))),
              "The preview action belongs to an older connection.");
    // This request carries the current generation, so it is refused because the scope lists user 4
    // and not channel 2.
    EXPECT_EQ(text(send_with_preview(*client_, to_channel(reconnected, 20))),
              "This action does not cover the requested targets.");
  }
  // Still one command in total: neither refusal after the reconnect queued anything.
  ASSERT_EQ(commands(1).size(), 1U);
  const auto& scoped = std::get<cmd::Scoped>(sent[0].value);
  EXPECT_EQ(scoped.snapshot.users, (Stamps{{4, 40}}));
  EXPECT_EQ(scoped.snapshot.own_session, 7U);
  // The preview carries exactly the authority it is wrapped in.
  EXPECT_EQ(std::get<cmd::SendPreviewMessage>(scoped.inner->value).scope, scoped.snapshot);
}

}  // namespace
}  // namespace marvek::client::native
