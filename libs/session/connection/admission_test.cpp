#include "session/connection/admission.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "session/connection/request_test_support.hpp"
#include "session/connection/scope_rules.hpp"
#include "session/connection/voice_intents.hpp"

namespace marvek::session::connection {
namespace {

using testing::RequestFixture;

VoiceTargetEntry user_entry(std::vector<std::uint32_t> sessions) {
  VoiceTargetEntry entry;
  entry.sessions = std::move(sessions);
  return entry;
}

class Admission : public ::testing::Test, public RequestFixture {
 protected:
  std::optional<SessionCommand> admit(SessionCommand command) {
    return admit_command(state(), std::move(command));
  }
  ScopeSnapshot other_in_lobby() { return scope_of({{kOther, 102}}, {{kLobby, 205}}); }
};

TEST_F(Admission, StaleOrUncoveredScopesAreRefused) {
  const auto kick = [] {
    return command::UserAction{std::nullopt, user_action::Kick{}, RequestFixture::kOther};
  };
  EXPECT_TRUE(admit(scoped(other_in_lobby(), kick())));
  // The session id now belongs to someone else: a new stamp.
  state().users[kOther].stamp = 900;
  EXPECT_FALSE(admit(scoped(other_in_lobby(), kick())));
  state().users[kOther].stamp = 102;
  // A replaced channel is a new record with a new stamp.
  state().channels[kLobby].stamp = 901;
  EXPECT_FALSE(admit(scoped(other_in_lobby(), command::JoinChannel{kLobby})));
  state().channels[kLobby].stamp = 205;
  // A channel the scope does not list, even though it exists.
  EXPECT_FALSE(admit(scoped(scope_of({}, {}), command::JoinChannel{kLobby})));
  // 129 entries are never current.
  auto wide = other_in_lobby();
  wide.conversations.resize(126);  // with the user and the channel: 128
  EXPECT_TRUE(scope_is_current(state(), wide));
  wide.conversations.resize(127);
  EXPECT_FALSE(scope_is_current(state(), wide));
  // The own user changed presence.
  auto own = other_in_lobby();
  own.own_stamp = 5;
  EXPECT_FALSE(admit(scoped(own, kick())));
  // Nested scopes.
  EXPECT_FALSE(admit(scoped(other_in_lobby(), scoped(other_in_lobby(), kick()))));
  // The cache forbids: an entry without Enter or Write refuses the join; no entry allows it.
  state().permissions[kLobby] = permission::kTextMessage;
  EXPECT_FALSE(admit(scoped(other_in_lobby(), command::JoinChannel{kLobby})));
  state().permissions.erase(kLobby);
  EXPECT_TRUE(admit(scoped(other_in_lobby(), command::JoinChannel{kLobby})));
  // An action the server never registered.
  EXPECT_FALSE(
      admit(scoped(other_in_lobby(), command::RunContextAction{"x", std::nullopt, std::nullopt})));
  // Unscoped commands pass unchecked.
  EXPECT_TRUE(admit(command::JoinChannel{77}));
}

TEST_F(Admission, PreviewMessagesCarryTheirScopesOwnSnapshot) {
  command::SendPreviewMessage preview;
  preview.scope = other_in_lobby();
  preview.local_id = 3;
  preview.body = "x";
  preview.target = ChannelTarget{kLobby};
  auto copy = [&] {
    command::SendPreviewMessage p;
    p.scope = preview.scope;
    p.local_id = preview.local_id;
    p.body = preview.body;
    p.target = preview.target;
    return p;
  };
  EXPECT_TRUE(admit(copy()));
  EXPECT_TRUE(admit(scoped(other_in_lobby(), copy())));
  auto differs = other_in_lobby();
  differs.identity_keys.push_back({});
  EXPECT_FALSE(admit(scoped(differs, copy())));
  preview.local_id = 0;
  EXPECT_FALSE(admit(copy()));
}

TEST_F(Admission, RegistrationsAreBoundToTheViewTheyWereMadeIn) {
  // Scoped registration is refused; unscoped gets a snapshot of the present state.
  EXPECT_FALSE(
      admit(scoped(other_in_lobby(), command::RegisterVoiceTarget{{user_entry({kOther})}, 5})));
  EXPECT_TRUE(admit(command::RegisterVoiceTarget{{user_entry({kOther})}, 5}));
  ASSERT_TRUE(state().voice.registered_targets.contains(5));
  EXPECT_EQ(state().voice.registered_targets[5].users,
            (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{kOther, 102}}));
  EXPECT_FALSE(admit(command::RegisterVoiceTarget{{user_entry({66})}, 6})) << "unknown user";
  EXPECT_FALSE(admit(command::RegisterVoiceTarget{{user_entry({kOther})}, 31}));

  // A select inside a scope that lists the users but not the target's channel.
  VoiceTargetEntry channel_entry;
  channel_entry.channel = kLobby;
  ASSERT_TRUE(admit(command::RegisterVoiceTarget{{user_entry({kOther}), channel_entry}, 7}));
  const auto revision = next_intent_revision(*state().voice.cell);
  ASSERT_TRUE(revision);
  EXPECT_FALSE(admit(
      scoped(scope_of({{kOther, 102}}, {}), command::SelectVoiceTargetRevision{*revision, 7})));
  EXPECT_TRUE(admit(scoped(other_in_lobby(), command::SelectVoiceTargetRevision{*revision, 7})));
}

TEST_F(Admission, AStaleSubmitIsRefusedAndTheMicrophoneStaysSuspended) {
  state().opus = true;
  state().server_version = 0x0001'0004'0000'0000ULL;
  const auto submit_revision = next_intent_revision(*state().voice.cell);
  // Before the connection applies the submit, the user selects normal talking.
  const auto select_revision = next_intent_revision(*state().voice.cell);
  EXPECT_FALSE(admit(command::SubmitVoiceTarget{{user_entry({kOther})}, *submit_revision, 3}));
  const Bytes opus{1, 2, 3};
  EXPECT_FALSE(admit_voice_frame(state(), 0, opus, 2, false)) << "still suspended";
  auto select = admit(command::SelectVoiceTargetRevision{*select_revision, 0});
  ASSERT_TRUE(select);
  EXPECT_TRUE(select_voice_target(state(), *select_revision, 0));
  EXPECT_TRUE(admit_voice_frame(state(), 0, opus, 4, false));
}

TEST_F(Admission, UnscopedSubmitDrawsItsRevisionAndIsSelectedAfterItsMessage) {
  auto admitted = admit(command::SubmitVoiceTarget{{user_entry({kOther})}, 0, 3});
  ASSERT_TRUE(admitted);
  const auto& submit = std::get<command::SubmitVoiceTarget>(admitted->value);
  EXPECT_NE(submit.revision, 0u);
  ASSERT_TRUE(run(std::move(*admitted), false));
  const auto frames = this->frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, 19);
  EXPECT_EQ(state().voice.transmit_target, 3u);
  EXPECT_EQ(word_target(state().voice.cell->word.load()), 3u);
  // Re-registering the active id suspends transmission until a new select.
  ASSERT_TRUE(admit(command::RegisterVoiceTarget{{user_entry({kOther})}, 3}));
  EXPECT_EQ(state().voice.transmit_target, kTransmitSuspended);
}

TEST_F(Admission, WhisperTargetsFollowTheirUsers) {
  auto submit = admit(command::SubmitVoiceTarget{{user_entry({kOther})}, 0, 4});
  ASSERT_TRUE(submit);
  ASSERT_TRUE(run(std::move(*submit), false));
  EXPECT_EQ(state().voice.transmit_target, 4u);
  EXPECT_FALSE(suspend_unusable_target(state()));
  // No cached permissions for the channel: still usable.
  state().users[kOther].channel = 9;
  EXPECT_FALSE(suspend_unusable_target(state()));
  state().permissions[9] = permission::kEnter;  // neither Whisper nor Write
  EXPECT_TRUE(suspend_unusable_target(state()));
  EXPECT_EQ(word_target(state().voice.cell->word.load()), kTransmitSuspended);
}

TEST_F(Admission, ReconnectKeepsNormalTalkingAndSuspendsAWhisper) {
  auto cell = std::make_shared<VoiceIntentCell>();
  cell->word = intent_word(7, 0);
  adopt_voice_intent(state(), cell);
  EXPECT_EQ(state().voice.transmit_target, 0u);
  cell->word = intent_word(8, 5);
  adopt_voice_intent(state(), cell);
  EXPECT_EQ(state().voice.transmit_target, kTransmitSuspended);
  EXPECT_EQ(cell->word.load(), intent_word(8, kTransmitSuspended));
  cell->word = (~0ULL) - 31;
  EXPECT_FALSE(next_intent_revision(*cell)) << "revisions exhausted";
}

TEST_F(Admission, MutedFramesLeaveOnlyAsASilentTerminator) {
  state().opus = true;
  state().server_version = 0x0001'0005'0000'0000ULL;
  const Bytes opus{1, 2, 3, 4};
  const auto talking = admit_voice_frame(state(), 0, opus, 2, false);
  ASSERT_TRUE(talking);
  state().voice.self_muted = true;
  EXPECT_FALSE(admit_voice_frame(state(), 0, opus, 4, false));
  const auto end = admit_voice_frame(state(), 0, opus, 6, true);
  ASSERT_TRUE(end);
  const Bytes silence{0xF8, 0xFF, 0xFE};
  EXPECT_NE(std::search(end->begin(), end->end(), silence.begin(), silence.end()), end->end());
  // Target 31 passes the registration check but not a suspended cell.
  state().voice.self_muted = false;
  EXPECT_TRUE(admit_voice_frame(state(), 31, opus, 8, false));
  next_intent_revision(*state().voice.cell);
  EXPECT_FALSE(admit_voice_frame(state(), 31, opus, 10, false));
}

// The runtime draws revisions from other threads while the connection keeps selecting and
// sending: a frame may leave only under a revision at least as new as every revision drawn
// before the frame was admitted.
TEST_F(Admission, NoFrameLeavesUnderAnOldRevisionWhileThreadsDrawRevisions) {
  state().opus = true;
  state().server_version = 0x0001'0005'0000'0000ULL;
  auto cell = state().voice.cell;
  std::atomic<std::uint64_t> latest_drawn{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> drawers;
  for (int t = 0; t < 3; ++t) {
    drawers.emplace_back([&] {
      while (!stop.load()) {
        const auto revision = next_intent_revision(*cell);
        std::uint64_t seen = latest_drawn.load();
        while (*revision > seen && !latest_drawn.compare_exchange_weak(seen, *revision)) {
        }
        // Every other revision is applied elsewhere (a newer connection of the same server),
        // which leaves the word unsuspended under a revision this connection never applied.
        if (*revision % 2 == 0) {
          std::uint64_t expected = intent_word(*revision, kTransmitSuspended);
          cell->word.compare_exchange_strong(expected, intent_word(*revision, 0));
        }
        std::this_thread::yield();
      }
    });
  }
  const Bytes opus{1, 2, 3};
  std::uint64_t sent = 0;
  std::uint64_t refused = 0;
  bool stale_frame = false;
  for (int i = 0; i < 20'000 || latest_drawn.load() < 5'000; ++i) {
    if (i % 1'000 == 999) adopt_voice_intent(state(), cell);  // the connection swaps
    if (i % 4 == 0) {
      if (auto select = admit(command::SelectVoiceTarget{0})) {
        const auto& s = std::get<command::SelectVoiceTargetRevision>(select->value);
        select_voice_target(state(), s.revision, s.target_id);
      } else {
        ++refused;
      }
    }
    const std::uint64_t before = latest_drawn.load();
    if (admit_voice_frame(state(), 0, opus, static_cast<std::uint64_t>(i) * 2, false)) {
      ++sent;
      if (state().voice.intent_revision < before) {
        stale_frame = true;
        break;
      }
    }
  }
  stop = true;
  for (auto& t : drawers) t.join();
  EXPECT_FALSE(stale_frame) << "a frame left under a revision older than one already drawn";
  RecordProperty("sent", static_cast<int>(sent));
  RecordProperty("refused", static_cast<int>(refused));
}

}  // namespace
}  // namespace marvek::session::connection
