/*
 * Drives the voice functions over a client model and checks three things they keep in step: the
 * ordered `voice_list` of joined server ids, the mute and deaf flags of the entries, and the
 * status line that explains a refusal. Tests set flags straight on the entries, call a function,
 * then mostly compare the flags of all servers at once, so a change to a server that should be
 * left alone shows up too. Rows passed to the functions are indexes into `c_.servers`, while
 * `voice_list` holds ids.
 */
#include "client/voice/voice.hpp"

#include <gtest/gtest.h>

#include "client/actions/test_fixture.hpp"
#include "client/client/status.hpp"

namespace marvek::client::client {
namespace {

using testing::Connection;

class Voice : public testing::ModelFixture {
 protected:
  // The flags (mute, deaf) of each entry.
  std::vector<std::pair<bool, bool>> flags() {
    std::vector<std::pair<bool, bool>> out;
    for (const auto& e : c_.servers) out.emplace_back(e.self_mute, e.self_deaf);
    return out;
  }
  // Clears both flags, since an unmuted but deafened server does not count as speaking.
  // `voice_list` is left alone, so a test that needs the server joined lists its id itself.
  void speaking(std::size_t row) {
    at(row).self_mute = false;
    at(row).self_deaf = false;
  }
};

TEST_F(Voice, PermissionFirstMatchWins) {
  struct Case {
    Connection connection;
    std::optional<std::uint32_t> bandwidth;
    bool config;
    bool suppressed;
    std::optional<std::string_view> refusal;
  };
  // The order of the checks shows where two reasons apply: 29'999 with suppression gives
  // kCannotSpeak, not kNoBandwidth. A maximum of exactly 30'000 is enough, and a missing maximum
  // refuses nothing.
  const Case cases[] = {
      {Connection::Connected, 30'000, true, false, std::nullopt},
      {Connection::Connected, 29'999, true, false, kNoBandwidth},
      {Connection::Connected, std::nullopt, true, false, std::nullopt},
      // No configuration yet: whatever it will say later.
      {Connection::Connected, 1, false, false, std::nullopt},
      {Connection::Connected, 29'999, true, true, kCannotSpeak},
      {Connection::Connecting, 72'000, true, false, kNotConnected},
  };
  for (const auto& k : cases) {
    c_.servers.clear();
    auto& e = add("a", Connection::Connected);
    e.connection = k.connection;
    e.users[1].suppressed = k.suppressed;
    if (k.config) {
      e.server_config.emplace().max_bandwidth = k.bandwidth;
    } else {
      e.server_config.reset();
    }
    // Taken after the setup, so only the check itself can move it: a refusal writes the status and
    // changes the revision, a permitted call does neither.
    const auto revision = e.revision;
    EXPECT_EQ(check_voice_allowed(c_.servers, 0), k.refusal.has_value());
    EXPECT_EQ(at(0).status, k.refusal ? std::optional<std::string>(*k.refusal) : std::nullopt);
    EXPECT_EQ(at(0).revision != revision, k.refusal.has_value());
  }
}

TEST_F(Voice, JoiningMovesVoiceAndTellsEachServer) {
  add("a");
  add("b");
  c_.voice_list = {"a"};
  speaking(0);
  // Without the additive flag row 1 takes voice alone: a leaves the list and is muted, and b is
  // unmuted in the same call.
  join_voice(c_, 1, false);
  EXPECT_EQ(c_.voice_list, (std::vector<std::string>{"b"}));
  EXPECT_EQ(flags(), (std::vector<std::pair<bool, bool>>{{true, false}, {false, false}}));
  // The connections follow: a muted, b speaking.
  EXPECT_TRUE(voice_slot("a")->self_mute);
  EXPECT_FALSE(voice_slot("b")->self_mute);
  EXPECT_EQ(transmitting_voice_rows(c_), (std::vector<std::size_t>{1}));

  // Additive: a listed id moves to the end, once.
  join_voice(c_, 0, true);
  EXPECT_EQ(c_.voice_list, (std::vector<std::string>{"b", "a"}));
  join_voice(c_, 1, true);
  EXPECT_EQ(c_.voice_list, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(transmitting_voice_rows(c_), (std::vector<std::size_t>{0, 1}));
}

TEST_F(Voice, BlockedAndEndToEndServersStayOut) {
  // 20'000 is under the 30'000 that voice needs, so a is blocked by bandwidth, while e is blocked
  // by its capability.
  add("a").server_config->max_bandwidth = 20'000;
  add("e").capabilities = {"e2ee/1"};
  join_voice(c_, 0, false);
  EXPECT_TRUE(c_.voice_list.empty());
  EXPECT_EQ(at(0).status, std::string(kNoBandwidth));
  for (auto action :
       {+[](Client& c) { join_voice(c, 1, false); }, +[](Client& c) { enable_voice(c, 1); },
        +[](Client& c) { (void)toggle_server_voice(c, 1, false); }}) {
    // Cleared before each action, so the line found afterwards was written by that action and not
    // by the one before.
    at(1).status.reset();
    action(c_);
    EXPECT_TRUE(c_.voice_list.empty());
    EXPECT_EQ(at(1).status, std::string(kEndToEndVoice));
  }
  EXPECT_EQ(voice_state(c_, 1), VoiceState::Unavailable);
  // A blocked server asked to speak stays muted and says why.
  apply_voice_records(c_, {{"a", false, false}, {"nobody", false, false}});
  EXPECT_TRUE(at(0).self_mute);
}

TEST_F(Voice, EnableUndeafensAndKeepsMute) {
  add("a");
  at(0).self_deaf = true;
  enable_voice(c_, 0);
  EXPECT_EQ(c_.voice_list, (std::vector<std::string>{"a"}));
  EXPECT_EQ(flags(), (std::vector<std::pair<bool, bool>>{{true, false}}));
  EXPECT_EQ(voice_state(c_, 0), VoiceState::Muted);
  // False means nothing changed, as the server was already muted; the same call after `speaking`
  // mutes it and gives true.
  EXPECT_FALSE(self_mute_server(c_, 0));
  speaking(0);
  EXPECT_EQ(voice_state(c_, 0), VoiceState::Speaking);
  EXPECT_TRUE(self_mute_server(c_, 0));
  EXPECT_TRUE(at(0).self_mute);
}

// "Microphone stopped." muted the user; once they unmute, the line is the past and goes. Any
// other status stays.
TEST_F(Voice, UnmutingTakesBackTheStoppedMicrophonesLineOnly) {
  add("a");
  add("b");
  for (std::size_t row : {0U, 1U}) at(row).self_mute = true;
  set_server_status(at(0), kMicrophoneStopped);
  set_server_status(at(1), "Server is not connected.");
  apply_voice_records(c_, {{"a", false, false}, {"b", false, false}});
  EXPECT_EQ(flags(), (std::vector<std::pair<bool, bool>>{{false, false}, {false, false}}));
  EXPECT_FALSE(at(0).status);
  EXPECT_EQ(at(1).status, "Server is not connected.");
}

TEST_F(Voice, UnmutingElsewhereAsksBeforeTakingVoice) {
  add("a");
  add("b");
  c_.voice_list = {"a"};
  speaking(0);
  const auto before = flags();
  const auto answer = toggle_server_voice(c_, 1, false);
  ASSERT_TRUE(answer);
  // The answer names the rows that hold voice now, {0}, and the row that asked, 1; the call itself
  // touches neither flags nor list.
  EXPECT_EQ(*answer, (VoiceSwitch{{0}, 1}));
  EXPECT_EQ(flags(), before);
  EXPECT_EQ(c_.voice_list, (std::vector<std::string>{"a"}));

  // With nobody active the server takes voice alone.
  at(0).self_mute = true;
  // a is still listed here, but a muted server does not count as active, so no question comes back
  // and b replaces it.
  EXPECT_FALSE(toggle_server_voice(c_, 1, false));
  EXPECT_EQ(c_.voice_list, (std::vector<std::string>{"b"}));
  EXPECT_EQ(flags(), (std::vector<std::pair<bool, bool>>{{true, false}, {false, false}}));
  // Deafen and undeafen keep the mute choice.
  EXPECT_FALSE(toggle_server_voice(c_, 1, true));
  EXPECT_EQ(flags()[1], (std::pair{true, true}));
  EXPECT_FALSE(toggle_server_voice(c_, 1, true));
  EXPECT_EQ(flags()[1], (std::pair{true, false}));
}

TEST_F(Voice, EverywhereToggles) {
  add("a");
  add("b");
  c_.voice_list = {"a", "b"};
  at(0).self_deaf = true;
  at(1).self_mute = false;
  // b is not deafened yet, so the toggle deafens both servers, and deafening mutes b as well.
  EXPECT_FALSE(toggle_voice_everywhere(c_, true));
  EXPECT_EQ(flags(), (std::vector<std::pair<bool, bool>>{{true, true}, {true, true}}));
  at(1).self_mute = false;  // as if b had kept speaking under the deafen
  EXPECT_FALSE(toggle_voice_everywhere(c_, true));
  EXPECT_EQ(flags(), (std::vector<std::pair<bool, bool>>{{true, false}, {false, false}}));

  // Only deafened servers: mute-everywhere unmutes and undeafens them all.
  at(0).self_deaf = at(1).self_deaf = true;
  // b has its mute flag off yet is deaf, so nobody counts as speaking and the toggle unmutes
  // instead of muting.
  EXPECT_FALSE(toggle_voice_everywhere(c_, false));
  EXPECT_EQ(flags(), (std::vector<std::pair<bool, bool>>{{false, false}, {false, false}}));
}

TEST_F(Voice, EverywhereWithoutJoinedServerActsOnTheOpenOne) {
  add("a");
  add("b", Connection::Connecting);
  c_.selected_server = "a";
  c_.selected_conversation = 0;
  EXPECT_EQ(voice_state(c_, 1), VoiceState::NotJoined);
  c_.voice_list = {"b"};
  at(1).self_mute = false;
  EXPECT_EQ(voice_state(c_, 1), VoiceState::Speaking);
  at(1).connection = Connection::Disconnected;
  EXPECT_EQ(voice_state(c_, 1), VoiceState::Unavailable);
  // b is listed but disconnected, so no joined server can be acted on and the deafen lands on the
  // selected server a.
  EXPECT_FALSE(toggle_voice_everywhere(c_, true));
  EXPECT_EQ(flags()[0], (std::pair{true, true}));
}

}  // namespace
}  // namespace marvek::client::client
