/*
 * Drives a started client runtime through its free functions and reads the results back from the
 * registry, the shared slots and an Observed record. The fixture starts the runtime with recording
 * hooks, whose task bodies note what reaches them in place of the real tasks. Those tasks run on
 * other threads, so their effects are awaited with `eventually`, while changes made inside a call
 * are checked straight after it. Connection generations and slot versions are compared as exact
 * numbers, so the order of calls within each test matters.
 */
#include "client/native/runtime.hpp"

#include <gtest/gtest.h>

#include <string>

#include "client/native/handle.hpp"
#include "client/native/test_support.hpp"

namespace marvek::client::native {
namespace {

using testing::eventually;

// Owns the runtime, the client and the receiving end of its events for one test. A test calls one
// of the `start` overloads first, because `client_` is null until then. Members are destroyed in
// reverse order, so `rt_` outlives the client that was started on it.
class NativeRuntime : public ::testing::Test {
 protected:
  void start(NativeHooks hooks) {
    auto [client, receiver] =
        start_native_client(rt_, session::layout::Profile{}, Settings{}, std::move(hooks));
    client_ = std::move(client);
    events_ = std::move(receiver);
  }
  void start() { start(testing::recording_hooks(observed_)); }
  void TearDown() override {
    // Drops the fixture's own reference before waiting; locals of the test body, such as a
    // ClientHandle, are already gone when TearDown runs.
    client_.reset();
    // Every task of the runtime has let go of its inputs.
    EXPECT_TRUE(eventually([&] { return observed_->server_tasks_alive.load() == 0; }));
  }

  runtime::Runtime rt_;
  std::shared_ptr<testing::Observed> observed_ = std::make_shared<testing::Observed>();
  std::shared_ptr<ClientRuntime> client_;
  EventReceiver events_;
};

// A worker that cannot be located does not stop the start: the identity service then carries the
// plain program name instead of a full path.
TEST_F(NativeRuntime, StartsWithTheBareWorkerNameWhenNoneIsBesideTheProgram) {
  NativeHooks hooks = testing::recording_hooks(observed_);
  hooks.worker_path = [](std::string_view) -> Result<std::filesystem::path, IoError> {
    return fail(IoError(IoErrorKind::NotFound, "no folder"));
  };
  start(std::move(hooks));
  EXPECT_EQ(client_->identity->worker, std::filesystem::path("marvek-crypto-worker"));
  EXPECT_EQ(client_->generations.load(), 0u);
  EXPECT_TRUE(client_->registry.entries.empty());
}

TEST_F(NativeRuntime, RegistryHoldsEightServersAndReconnectsReplaceTheirEntry) {
  start();
  // Generations count up from 1, so s0 gets 1, s3 gets 4 and s7 gets 8.
  for (int i = 0; i < 8; ++i) {
    auto generation =
        connect_server(*client_, testing::server("s" + std::to_string(i)), std::nullopt, false);
    ASSERT_TRUE(generation);
    EXPECT_EQ(*generation, static_cast<std::uint64_t>(i + 1));
  }
  ASSERT_TRUE(eventually([&] { return observed_->server_tasks_alive.load() == 8; }));

  // The refused ninth server uses up no generation: the counter stays at 8, and the next
  // successful connect gets 9.
  auto ninth = connect_server(*client_, testing::server("s8"), std::nullopt, false);
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error().message(),
            "Disconnect a server before opening another connection (limit: 8).");
  EXPECT_EQ(client_->generations.load(), 8u);

  // A pending request is tied to a server id together with its generation, so the numbers below
  // must match those handed out in the loop: s1 has 2 and s3 has 4.
  const auto pending = [](std::string id, std::uint64_t generation) {
    return PendingRequest{{std::move(id), generation}, std::nullopt, {}};
  };
  ASSERT_TRUE(client_->history->register_request(1, pending("s3", 4)));
  ASSERT_TRUE(client_->history->register_request(2, pending("s1", 2)));
  // Reconnecting s3 works although eight servers are held, since its old entry makes room for the
  // new one. Request 1 belonged to the old connection and is gone as soon as the call returns;
  // request 2, of s1, stays.
  auto again = connect_server(*client_, testing::server("s3"), std::nullopt, true);
  EXPECT_EQ(client_->history->pending_requests(),
            (std::map<std::uint64_t, PendingRequest>{{2, pending("s1", 2)}}));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 9u);
  EXPECT_TRUE(eventually([&] { return observed_->server_tasks_started.load() == 9; }));
  ASSERT_TRUE(eventually([&] { return observed_->media_items().size() == 1; }));
  // The media task is told of the end of the old connection, so the item carries generation 4 and
  // not the new 9.
  const MediaControl ended = observed_->media_items()[0];
  EXPECT_EQ(ended.kind, MediaControl::Kind::ServerEnded);
  EXPECT_EQ(ended.server_id, "s3");
  EXPECT_EQ(ended.generation, 4u);
  // Nine tasks have started by now, and the count of live ones falls back to eight once the
  // replaced task ends.
  EXPECT_TRUE(eventually([&] { return observed_->server_tasks_alive.load() == 8; }));
  {
    std::lock_guard lock(client_->registry.mutex);
    const auto& entry = client_->registry.entries.at("s3");
    EXPECT_EQ(entry.generation, 9u);
    // The reconnect passed true for `self_deaf`, which shows up as the last two flags of the
    // initial voice state.
    EXPECT_EQ(entry.voice_state.get(), (VoiceState{false, true, true}));
  }

  const ClientHandle handle(client_);
  // An unknown id is ignored without a media item: the second item to arrive is the one for s0.
  handle.disconnect_server("unknown");
  handle.disconnect_server("s0");
  ASSERT_TRUE(eventually([&] { return observed_->media_items().size() == 2; }));
  EXPECT_EQ(observed_->media_items()[1].server_id, "s0");
  EXPECT_EQ(client_->registry.entries.size(), 7u);
  const std::string secret = "hunter2";
  auto password =
      SecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()));
  // Disconnecting s0 left seven entries, so s8 now fits. A disconnect takes no generation, hence
  // 10 follows 9.
  EXPECT_EQ(*handle.connect_server(testing::server("s8"), std::move(password), false), 10u);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(observed_->mutex);
    return observed_->passwords.size() == 1;
  }));
  EXPECT_EQ(observed_->passwords[0], secret);
}

TEST_F(NativeRuntime, MediaControlTakesOnlyASoundByteAndSignalsNeverWait) {
  start();
  // Only 0 to 255 fits one byte, so -1, 256 and 0x7FFFFFFF are dropped and the two items that
  // arrive are 7 and 255, in sending order.
  for (const std::int32_t value : {-1, 256, 0x7FFFFFFF, 7, 255})
    send_media_control(*client_, value);
  ASSERT_TRUE(eventually([&] { return observed_->media_items().size() == 2; }));
  EXPECT_EQ(observed_->media_items()[0].sound, 7);
  EXPECT_EQ(observed_->media_items()[0].kind, MediaControl::Kind::MuteSound);
  EXPECT_EQ(observed_->media_items()[1].sound, 255);

  // Set before the connect, because that call starts the task that looks at it.
  observed_->read_commands = false;  // the test task reads signals instead
  ASSERT_TRUE(connect_server(*client_, testing::server("a"), std::nullopt, false));
  send_server_signal(*client_, "a", 2);
  send_server_signal(*client_, "missing", 2);
}

// The local audio test's hold: the window sets and releases it, and the end of a check task
// releases it only while no later check has registered. Push-to-mute and the push-to-talk key
// are left alone, but a release's tail ends with the hold.
TEST_F(NativeRuntime, TheAudioTestHoldIsReleasedByTheWindowOrTheCheckRegisteredLast) {
  runtime::ManualClock clock;
  NativeHooks hooks = testing::recording_hooks(observed_);
  hooks.clock = &clock;
  start(std::move(hooks));
  auto shortcuts = client_->voice_shortcuts.subscribe();
  const std::uint64_t first = begin_audio_check(*client_);
  EXPECT_FALSE(shortcuts.has_changed()) << "a registration wakes no reader";
  set_audio_test_hold(*client_, true);
  set_audio_test_hold(*client_, true);
  // One version for the two equal calls, and none for the registration before them.
  EXPECT_EQ(client_->voice_shortcuts.version(), 1u);
  VoiceShortcutState state = shortcuts.get();
  EXPECT_TRUE(state.transmission_held());
  EXPECT_FALSE(state.push_to_mute_held);

  const std::uint64_t second = begin_audio_check(*client_);
  // The second check has registered since, so the end of the first must leave the hold in place.
  end_audio_check(*client_, first);
  EXPECT_TRUE(client_->voice_shortcuts.get().audio_test_held) << "an earlier check's end";
  end_audio_check(*client_, second);
  EXPECT_FALSE(client_->voice_shortcuts.get().transmission_held());

  // A press and release during the hold leaves no tail behind it; a key still held stays held.
  set_audio_test_hold(*client_, true);
  set_push_to_talk(*client_, true);
  set_push_to_talk(*client_, false);
  // The release time is recorded even while the hold is on; it is the end of the hold that clears
  // it.
  EXPECT_TRUE(client_->voice_shortcuts.get().push_to_talk_released_at);
  set_audio_test_hold(*client_, false);
  VoiceShortcutState released;
  // The number of the last registered check stays in the state after that check has ended, so the
  // expected value is a default state plus this number.
  released.audio_check = second;
  EXPECT_EQ(client_->voice_shortcuts.get(), released);
  // Here the key is still down when the hold ends, so both key flags must survive and only the
  // hold's own flag falls.
  set_audio_test_hold(*client_, true);
  set_push_to_talk(*client_, true);
  set_push_to_mute(*client_, true);
  set_audio_test_hold(*client_, false);
  state = client_->voice_shortcuts.get();
  EXPECT_TRUE(state.push_to_talk_held);
  EXPECT_TRUE(state.push_to_mute_held);
  EXPECT_FALSE(state.audio_test_held);
}

TEST_F(NativeRuntime, SlotWritersAdvanceOnlyOnChangeExceptPublish) {
  runtime::ManualClock clock;
  NativeHooks hooks = testing::recording_hooks(observed_);
  hooks.clock = &clock;
  start(std::move(hooks));
  auto shortcuts = client_->voice_shortcuts.subscribe();
  set_push_to_talk(*client_, true);
  EXPECT_TRUE(shortcuts.has_changed());
  EXPECT_EQ(shortcuts.get().push_to_talk_released_at, std::nullopt);
  clock.advance(std::chrono::seconds(3));
  set_push_to_talk(*client_, false);
  // Reading through the subscriber also marks the value as seen, which is what lets `has_changed`
  // below tell whether the next call published anything.
  const auto released = shortcuts.get().push_to_talk_released_at;
  EXPECT_EQ(released, clock.now());
  clock.advance(std::chrono::seconds(3));
  // The key is already up, so this second release publishes nothing and the time stays that of the
  // first, three seconds earlier.
  set_push_to_talk(*client_, false);
  EXPECT_FALSE(shortcuts.has_changed());
  EXPECT_EQ(shortcuts.get().push_to_talk_released_at, released);

  set_push_to_mute(*client_, true);
  set_push_to_mute(*client_, true);
  // Press, release and the first push-to-mute make three versions; the repeated release and the
  // repeated push-to-mute add none.
  EXPECT_EQ(client_->voice_shortcuts.version(), 3u);

  auto flags = client_->flags.subscribe();
  set_runtime_flag(*client_, true);
  set_runtime_flag(*client_, true);
  EXPECT_EQ(flags.get(), (RuntimeFlags{false, true}));
  EXPECT_EQ(client_->flags.version(), 1u);

  Settings settings;
  settings.nicknames["k"] = "Nick";
  settings.audio.transmit = session::settings::TransmitMode::PushToTalk;
  publish_client_settings(*client_, settings);
  // Publishing does not compare with the stored value, so the same settings sent twice give
  // version 2.
  publish_client_settings(*client_, settings);
  EXPECT_EQ(client_->settings.version(), 2u);
  const ModelSettings model = model_settings_from(client_->settings.get());
  EXPECT_EQ(model.nicknames.at("k"), "Nick");
  EXPECT_TRUE(model.push_to_talk);
  EXPECT_FALSE(model_settings_from(Settings{}).push_to_talk);

  publish_audio_adjustments(*client_, AudioAdjustments{{{"u", true}}, {{"u", 0.5F}}});
  EXPECT_EQ(client_->audio.get().volumes.at("u"), 0.5F);

  // The session volumes and mutes travel as one value: a reader never sees half of a change.
  auto choices = client_->session_choices.subscribe();
  publish_shared_triple(*client_, SessionAudioChoices{{{7, 0.25F}}, {7, 9}});
  EXPECT_EQ(choices.get(), (SessionAudioChoices{{{7, 0.25F}}, {7, 9}}));
  // An empty value replaces both the volumes and the mutes; nothing of the earlier choices is
  // merged in.
  publish_shared_triple(*client_, {});
  EXPECT_EQ(choices.get(), SessionAudioChoices{});
  EXPECT_EQ(client_->session_choices.version(), 2u);
}

}  // namespace
}  // namespace marvek::client::native
