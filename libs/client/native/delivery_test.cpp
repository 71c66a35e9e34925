/*
 * Checks the delivery path against a running client whose servers are recorded by test hooks. The
 * fixture replaces the scope check with one that the tests steer through two optional fields,
 * giving a scope error, a scoped command or an unscoped pass. The tests cover a full command
 * channel, mute state bypassing it, the field mapping of client commands, and the refusals of
 * voice intents and scoped sends. The last two deal with a reconnect in the middle of a send and
 * with connects, disconnects and sends running in parallel. Recorded commands are read under the
 * observer's own mutex, since server tasks fill them in.
 */
#include "client/native/delivery.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "client/native/test_support.hpp"
#include "client/voice_intent.hpp"
#include "session/connection/voice_intents.hpp"

namespace marvek::client::native {
namespace {

namespace cmd = session::connection::command;
namespace proto = session::proto;
using testing::eventually;

// Each test gets a new client and a new observer. Without further setup the hook answers Unscoped,
// so commands take the plain path.
class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    NativeHooks hooks = testing::recording_hooks(observed_);
    // Captures the fixture, so a test can change the scope's answer between two sends by setting
    // or resetting the optionals. An error wins over a generation when both are set.
    hooks.authorize = [this](const ClientRuntime&, std::string_view,
                             const SessionCommand& command) -> Authorization {
      if (scope_error_) return DeliveryError::scope(*scope_error_);
      if (scope_generation_) {
        // The wrapped command is rebuilt from the one being checked, so a scoped voice selection
        // keeps its target and revision on the way through.
        return ScopedCommand{*scope_generation_,
                             session::connection::scoped({}, clone_selection(command)),
                             std::nullopt};
      }
      return Unscoped{};
    };
    // The receiver is kept in the fixture together with the client, so the event channel's
    // receiving end stays alive for the whole test.
    auto [client, receiver] =
        start_native_client(rt_, session::layout::Profile{}, Settings{}, std::move(hooks));
    client_ = std::move(client);
    events_ = std::move(receiver);
  }
  void TearDown() override {
    // Drops the fixture's reference to the client first and then waits for the server tasks to
    // end, so a task that outlives its client fails the test that left it behind.
    client_.reset();
    EXPECT_TRUE(eventually([&] { return observed_->server_tasks_alive.load() == 0; }));
  }

  // The voice selections the tests scope; other commands are scoped as an empty join.
  static SessionCommand clone_selection(const SessionCommand& command) {
    // The stamped form has its own branch; without it a selection that already carries its
    // revision would be replaced by the join below.
    if (const auto* s = std::get_if<cmd::SelectVoiceTargetRevision>(&command.value)) return *s;
    if (const auto* s = std::get_if<cmd::SelectVoiceTarget>(&command.value)) return *s;
    if (const auto* s = std::get_if<cmd::SubmitVoiceTarget>(&command.value)) return *s;
    // A placeholder for commands whose content the tests do not inspect; only the fact that they
    // were scoped matters.
    return cmd::JoinChannel{0};
  }

  // Returns the new connection's generation, which scoped sends and voice intents must quote. The
  // result is dereferenced unchecked, so it suits only connects that are expected to succeed.
  std::uint64_t connect(const std::string& id) {
    return *connect_server(*client_, testing::server(id), std::nullopt, false);
  }
  // Reads the raw word of the server's voice intent cell under the registry mutex; at() throws for
  // an unknown id, which fails the test.
  std::uint64_t cell(const std::string& id) {
    std::lock_guard lock(client_->registry.mutex);
    return client_->registry.entries.at(id).voice_intent->word.load();
  }
  // Returns a copy, so the result can be compared after the mutex is released.
  VoiceState voice_state(const std::string& id) {
    std::lock_guard lock(client_->registry.mutex);
    return client_->registry.entries.at(id).voice_state.get();
  }

  // Declared first and therefore destroyed last, after the client and the event receiver that were
  // started on it.
  runtime::Runtime rt_;
  std::shared_ptr<testing::Observed> observed_ = std::make_shared<testing::Observed>();
  std::shared_ptr<ClientRuntime> client_;
  EventReceiver events_;
  // Both optionals steer the hook installed in SetUp; while both are empty the commands are
  // unscoped.
  std::optional<std::string> scope_error_;
  std::optional<std::uint64_t> scope_generation_;
};

TEST_F(Delivery, ThirtyTwoCommandsQueueAndMuteStateGoesToTheSlot) {
  // Set before connecting so that the server task leaves its commands unread; otherwise the
  // channel would drain and the count of 32 could not be checked.
  observed_->read_commands = false;
  EXPECT_EQ(send_server_command(*client_, "s", cmd::JoinChannel{1}).error().message(),
            "Server is not connected.");
  connect("s");
  // The fields are compared by position, with self_mute second and self_deaf third, so a new
  // connection made this way starts muted but not deafened.
  EXPECT_EQ(voice_state("s"), (VoiceState{false, true, false}));
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(send_client_command(*client_, "s", client_command::JoinChannel{1})) << i;
  }
  // The 33rd command finds the channel full. It is refused at once instead of waiting for a
  // reader.
  EXPECT_EQ(send_server_command(*client_, "s", cmd::JoinChannel{2}).error().message(),
            "Connection is busy or has ended; reconnect to try again.");

  // Never takes a place in the full channel; repeats still count as a change.
  auto reader = [&] {
    // The lambda is called on the spot so that the lock covers the lookup and the subscription,
    // but not the sends that follow, which take the same mutex themselves.
    std::lock_guard lock(client_->registry.mutex);
    return client_->registry.entries.at("s").voice_state.subscribe();
  }();
  struct Case {
    bool mute, deaf;
    VoiceState expected;
  };
  // Deaf alone must come out as mute and deaf. The last two cases are identical on purpose: the
  // second writes what is already stored and must still be seen as a change.
  for (const Case& c :
       {Case{false, true, {false, true, true}}, Case{true, false, {false, true, false}},
        Case{false, false, {false, false, false}}, Case{false, false, {false, false, false}}}) {
    ASSERT_TRUE(
        send_client_command(*client_, "s", client_command::SetSelfMuteDeaf{c.mute, c.deaf}));
    EXPECT_TRUE(reader.has_changed());
    EXPECT_EQ(reader.get(), c.expected);
  }

  // The channel is still full, yet the answer is not the busy sentence: unscoped selections and
  // plugin data are turned away before the channel is tried.
  EXPECT_EQ(send_server_command(*client_, "s", cmd::SelectVoiceTarget{0}).error().message(),
            "Use an explicit generation-bound voice selection.");
  EXPECT_EQ(send_client_command(*client_, "s", client_command::PluginData{"x", {1}, {{3, 4}}})
                .error()
                .message(),
            "Plugin data needs its receivers' authority (Client::send_plugin_data).");
  scope_error_ = "Too many nested actions.";
  // The scope's refusal likewise comes before the channel, and its sentence arrives unaltered.
  EXPECT_EQ(send_server_command(*client_, "s", cmd::JoinChannel{2}).error().message(),
            "Too many nested actions.");
}

// Joining a channel of one server inside its action scope mutes the others: that mute must
// reach their slots, whatever the scope says, and never queue.
TEST_F(Delivery, MuteStateGoesToTheSlotInsideAnyActionScope) {
  const std::uint64_t gen = connect("s");
  EXPECT_EQ(voice_state("s"), (VoiceState{false, true, false}));
  // Clears the initial mute first. Without this the later check for a muted state would hold even
  // if the write inside the scope were lost.
  ASSERT_TRUE(send_client_command(*client_, "s", client_command::SetSelfMuteDeaf{false, false}));

  scope_error_ = "This action does not authorize that request.";
  ASSERT_TRUE(send_client_command(*client_, "s", client_command::SetSelfMuteDeaf{true, false}));
  EXPECT_EQ(voice_state("s"), (VoiceState{false, true, false}));
  // Passing by the scope check does not pass by the registry: an unknown server is still refused,
  // and with this sentence instead of the scope's error.
  EXPECT_EQ(send_client_command(*client_, "x", client_command::SetSelfMuteDeaf{true, false})
                .error()
                .message(),
            "Server is not connected.");
  scope_error_.reset();

  // From here the hook would wrap whatever it is asked about; the mute must reach the slot without
  // being asked about at all.
  scope_generation_ = gen;
  ASSERT_TRUE(send_client_command(*client_, "s", client_command::SetSelfMuteDeaf{false, true}));
  EXPECT_EQ(voice_state("s"), (VoiceState{false, true, true}));
  // Reset before the marker, so that the join travels unwrapped and can be read back as a plain
  // JoinChannel below.
  scope_generation_.reset();
  // A marker behind it: the mute took no place in the command channel.
  ASSERT_TRUE(send_server_command(*client_, "s", cmd::JoinChannel{7}));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(observed_->mutex);
    return !observed_->commands.empty();
  }));
  std::lock_guard lock(observed_->mutex);
  // Exactly one command was recorded, the marker with channel 7. A queued mute would have been
  // sent ahead of it and shown up here.
  ASSERT_EQ(observed_->commands.size(), 1u);
  EXPECT_EQ(std::get<cmd::JoinChannel>(observed_->commands[0].value).channel, 7u);
}

TEST_F(Delivery, ClientCommandsBecomeTheirSessionCommands) {
  // The first byte is 9 and the other fifteen are zero, so a key cut short at its first zero byte
  // would fail the comparisons.
  const std::array<std::uint8_t, 16> id{9};
  auto request = [](SessionCommand c) {
    return std::get<cmd::ExtensionRequest>(std::move(c.value)).request;
  };
  // Compares whole requests, so swapped fields or a changed fixed value also fail. The numbers
  // within a command differ to make a swap visible.
  EXPECT_EQ(request(to_session_command(client_command::MarkConversationRead{id, 5})),
            proto::ExtensionRequest(proto::MarkRead{Bytes(id.begin(), id.end()), 5}));
  EXPECT_EQ(request(to_session_command(client_command::TypingNotice{id})),
            proto::ExtensionRequest(proto::SetTyping{Bytes(id.begin(), id.end()), 0}));
  EXPECT_EQ(request(to_session_command(client_command::OpenDirect{7, 42})),
            proto::ExtensionRequest(proto::OpenDirect{7, 42}));
  EXPECT_EQ(request(to_session_command(client_command::RequestShareToken{8, 3})),
            proto::ExtensionRequest(proto::CreateShareLink{8, 3, 0, {}}));
  // Token and request id change places between the two types: {id, 6} in, {6, id} out.
  EXPECT_EQ(request(to_session_command(client_command::RedeemShareToken{id, 6})),
            proto::ExtensionRequest(proto::OpenShareLink{6, Bytes(id.begin(), id.end())}));

  // Session 4 and channel 2 are different numbers because both are 32-bit integers and swapping
  // them would still compile.
  const auto move = to_session_command(client_command::MoveUser{4, 2});
  const auto& action = std::get<cmd::UserAction>(move.value);
  EXPECT_EQ(action.session, 4u);
  EXPECT_EQ(std::get<session::connection::user_action::Move>(action.kind).channel, 2u);
  const auto text = to_session_command(client_command::EndToEndMessage{id, "hi"});
  const auto& e2e = std::get<cmd::EndToEndRequest>(text.value).request;
  EXPECT_EQ(e2e.kind, kEndToEndMessageKind);
  EXPECT_EQ(e2e.conversation, id);
  // The payload is the raw text, with no terminating zero and no length in front.
  EXPECT_EQ(e2e.payload, (Bytes{'h', 'i'}));
  // The session and authority pair must arrive as given: receiver 3 with authority 9.
  const auto plugin = to_session_command(client_command::PluginData{"d", {1, 2}, {{3, 9}}});
  EXPECT_EQ(std::get<cmd::SendPluginData>(plugin.value).receivers,
            (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{3, 9}}));
}

TEST_F(Delivery, VoiceIntentsAndScopedSendsRefuseWithTheirSentences) {
  using session::connection::intent_word;
  using session::connection::kTransmitSuspended;
  const std::uint64_t gen = connect("s");
  // A generation that no connection in this test has, used to stand for an earlier or replaced
  // connection.
  const std::uint64_t stale = gen + 100;

  // Drawn revisions: 1 leaves the cell at 63, 2 at 95; both unscoped to target 0 go out.
  ASSERT_TRUE(send_voice_intent(*client_, "s", gen, cmd::SelectVoiceTarget{0}));
  // The two expected words differ by 32: 63 is 1 * 32 + 31 and 95 is 2 * 32 + 31, so the drawn
  // revision can be read off the word by dividing by 32.
  EXPECT_EQ(cell("s"), 63u);
  ASSERT_TRUE(send_voice_intent(*client_, "s", gen, cmd::SelectVoiceTarget{0}));
  EXPECT_EQ(cell("s"), 95u);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(observed_->mutex);
    return observed_->commands.size() == 2;
  }));
  {
    std::lock_guard lock(observed_->mutex);
    // The sender passed an unstamped SelectVoiceTarget; what arrives is the stamped form with the
    // revision that was drawn, here 2 for the second intent.
    const auto& second = std::get<cmd::SelectVoiceTargetRevision>(observed_->commands[1].value);
    EXPECT_EQ(second.revision, 2u);
    EXPECT_EQ(second.target_id, 0u);
  }

  // One refused send, with the sentence it must give and the cell it must leave behind. The cell
  // tells whether the refusal came before or after a revision was drawn.
  struct Case {
    const char* name;
    std::function<Result<void, DeliveryError>()> send;
    const char* text;
    std::uint64_t cell_after;  // the intent cell once refused
  };
  const auto sel = [](std::uint32_t t) { return SessionCommand(cmd::SelectVoiceTarget{t}); };
  // Builds a new command on every call, since a send consumes the one it is given.
  const auto scoped_join = [] { return session::connection::scoped({}, cmd::JoinChannel{1}); };
  // The order of the rows matters, because they share one cell. The first three are refused before
  // a revision is drawn and leave it at 95; the next three draw revisions 3, 4 and 5 and leave
  // voice suspended; the rest do not touch the cell, so it stays at 5. Adding or moving a row that
  // draws a revision shifts the values after it.
  const std::vector<Case> cases = {
      {"stale intent draws nothing",
       [&] { return send_voice_intent(*client_, "s", stale, sel(0)); },
       "Voice target belongs to an older connection.", 95},
      {"unknown server", [&] { return send_voice_intent(*client_, "x", gen, sel(0)); },
       "Voice target belongs to an older connection.", 95},
      {"wrong form", [&] { return send_voice_intent(*client_, "s", gen, cmd::JoinChannel{1}); },
       "Expected an explicit voice selection.", 95},
      {"unscoped whisper after its revision",
       [&] { return send_voice_intent(*client_, "s", gen, sel(3)); },
       "Whisper requires original target authority.", intent_word(3, kTransmitSuspended)},
      {"unscoped target records",
       [&] {
         // Submits target records with revision 0, so the revision has to be drawn during the
         // send.
         return send_voice_intent(*client_, "s", gen,
                                  cmd::SubmitVoiceTarget{{{{4}, {}, {}}}, 0, 0});
       },
       "Whisper requires original target authority.", intent_word(4, kTransmitSuspended)},
      {"scoped to another connection",
       [&] {
         // Set inside the callback because the loop clears the scope before each row. The intent
         // itself quotes the right generation; only the scope's generation is wrong, which gives
         // the voice action sentence instead of the voice target one.
         scope_generation_ = stale;
         return send_voice_intent(*client_, "s", gen, sel(3));
       },
       "Voice action belongs to an older connection.", intent_word(5, kTransmitSuspended)},
      {"unscoped voice selection", [&] { return send_server_command(*client_, "s", sel(0)); },
       "Use an explicit generation-bound voice selection.", intent_word(5, kTransmitSuspended)},
      {"unscoped plugin data",
       [&] { return send_server_command(*client_, "s", cmd::SetPluginDataEnabled{true}); },
       "Plugin data needs its receivers' authority (Client::send_plugin_data).",
       intent_word(5, kTransmitSuspended)},
      {"not connected", [&] { return send_server_command(*client_, "x", cmd::JoinChannel{1}); },
       "Server is not connected.", intent_word(5, kTransmitSuspended)},
      {"scope of an older connection",
       [&] { return send_scoped_command(*client_, "s", stale, scoped_join()); },
       "This action belongs to an older connection.", intent_word(5, kTransmitSuspended)},
      {"not an authorized form",
       [&] { return send_scoped_command(*client_, "s", gen, cmd::JoinChannel{1}); },
       "Missing action authority.", intent_word(5, kTransmitSuspended)},
      {"scoped selection without a revision",
       [&] {
         // The wrapper and the generation are both in order, so the send gets as far as the last
         // check, which refuses a plain SelectVoiceTarget because it names no revision.
         return send_scoped_command(*client_, "s", gen, session::connection::scoped({}, sel(2)));
       },
       "Voice selection requires a current local intent revision.",
       intent_word(5, kTransmitSuspended)},
  };
  for (const Case& c : cases) {
    // Keeps the scope set by one row from leaking into the next.
    scope_generation_.reset();
    auto outcome = c.send();
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error().message(), c.text) << c.name;
    EXPECT_EQ(cell("s"), c.cell_after) << c.name;
  }

  // The scoped path itself delivers a stamped selection.
  scope_generation_ = gen;
  // The same selection that was refused as an unscoped whisper goes through once the scope names
  // the current generation.
  ASSERT_TRUE(send_voice_intent(*client_, "s", gen, sel(3)));
  scope_generation_.reset();

  // Busy channels: the task stops reading, the stand-in fills, both kinds of busy follow.
  disconnect_server(*client_, "s");
  // Changed while the server is disconnected, so the next connection's task starts out not
  // reading.
  observed_->read_commands = false;
  const std::uint64_t next = connect("s");
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(send_server_command(*client_, "s", cmd::JoinChannel{1}));
  // The channel is filled by the 32 joins, so both sends below fail for the same reason but with
  // different sentences: a voice intent also reports that voice is suspended.
  EXPECT_EQ(send_voice_intent(*client_, "s", next, sel(0)).error().message(),
            "Connection is busy; voice is suspended. Select a target again.");
  // Revision 1 again, not a continuation of the earlier count: the new connection starts with a
  // new cell. The failed send has still used up that revision.
  EXPECT_EQ(cell("s"), intent_word(1, kTransmitSuspended));
  EXPECT_EQ(send_scoped_command(*client_, "s", next, scoped_join()).error().message(),
            "Connection is busy or has ended; reconnect to try again.");
}

TEST_F(Delivery, VoiceIntentSeesAReconnectBetweenItsTwoLookups) {
  // The first lookup of the intent accepts this generation; the hook below then replaces the
  // connection before the second.
  const std::uint64_t gen = connect("s");
  // The scope check runs between the two registry lookups: reconnect there.
  client_->hooks.authorize = [&](const ClientRuntime&, std::string_view,
                                 const SessionCommand&) -> Authorization {
    (void)connect_server(*client_, testing::server("s"), std::nullopt, false);
    // Lets the command pass, so that the refusal can only come from the second lookup noticing the
    // new generation.
    return Unscoped{};
  };
  EXPECT_EQ(send_voice_intent(*client_, "s", gen, cmd::SelectVoiceTarget{0}).error().message(),
            "Voice connection changed.");
}

TEST_F(Delivery, ConcurrentConnectsDisconnectsAndSendsLeaveNothingBehind) {
  // Split evenly: 5,000 connects and disconnects on one thread, and at least 5,000 sends on the
  // other.
  constexpr int kCalls = 10'000;
  std::atomic<bool> stop{false};
  std::thread lifecycle([&] {
    for (int i = 0; i < kCalls / 2; ++i) {
      const std::string id = "s" + std::to_string(i % 10);
      // Every third step disconnects, for example i = 2, 5 and 8. Over the ten ids this mixes
      // first connects, reconnects and disconnects of servers that may already be gone.
      if (i % 3 == 2) {
        disconnect_server(*client_, id);
      } else {
        (void)connect_server(*client_, testing::server(id), std::nullopt, i % 2 == 0);
      }
    }
    stop = true;
  });
  // The "UI" thread.
  int sent = 0;
  // Runs on past 5,000 until the other thread has finished, so the sends overlap the whole of its
  // work however the two are scheduled.
  for (int i = 0; i < kCalls / 2 || !stop; ++i) {
    const std::string id = "s" + std::to_string(i % 10);
    // Stays 0 if the server is not in the registry at this moment.
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(client_->registry.mutex);
      if (auto found = client_->registry.entries.find(id);
          found != client_->registry.entries.end()) {
        // The lock is released before the send, so the generation may be outdated by the time it
        // is used. That race is part of what is tested, and such a send may be refused.
        generation = found->second.generation;
      }
    }
    switch (i % 4) {
      case 0:
        // Adds 1 for a success and 0 for a refusal. Refusals are expected here, as the target may
        // be disconnected or busy at that moment.
        sent += send_client_command(*client_, id, client_command::JoinChannel{1}).has_value();
        break;
      case 1:
        sent += send_client_command(*client_, id, client_command::SetSelfMuteDeaf{true, false})
                    .has_value();
        break;
      case 2:
        sent += send_voice_intent(*client_, id, generation, cmd::SelectVoiceTarget{0}).has_value();
        break;
      default:
        send_server_signal(*client_, id, 2);
        break;
    }
  }
  // Must come before the cleanup below; a connect that was still running could otherwise add a
  // server again.
  lifecycle.join();
  // Guards against an empty success: if every send had been refused, the checks that follow would
  // prove little.
  EXPECT_GT(sent, 0);
  // Covers all ten ids whether or not they are connected, since where the other thread left each
  // one depends on its last step for that id.
  for (int i = 0; i < 10; ++i) disconnect_server(*client_, "s" + std::to_string(i));
  EXPECT_TRUE(client_->registry.entries.empty());
  EXPECT_TRUE(eventually([&] { return observed_->server_tasks_alive.load() == 0; }));
  // Subscriptions to the client's shared slots must end with the server tasks that held them. This
  // is polled, because the tasks wind down in the background after the disconnects.
  EXPECT_TRUE(eventually([&] {
    return client_->settings.reader_count() == 0 && client_->audio.reader_count() == 0 &&
           client_->voice_shortcuts.reader_count() == 0 && client_->flags.reader_count() == 0;
  }));
}

}  // namespace
}  // namespace marvek::client::native
