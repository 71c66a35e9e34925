/*
 * Checks the order of the voice status rules through the labels they produce. Each table case
 * starts from an entry that would read "Unmuted", changes a few fields and compares the resulting
 * text, with several cases making more than one rule apply to show which wins. A second test
 * covers the tile's wording for other speakers and the badge groups.
 */
#include "voice/status.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/actions/test_fixture.hpp"

namespace marvek::desktop::voice {
namespace {

using client::client::ServerEntry;
using Connection = ServerEntry::Connection;

// Connected, Opus known, voice routed here, the own user (1) confirmed unmuted.
ServerEntry speaking_ready() {
  ServerEntry e;
  e.id = "a";
  e.connection = Connection::Connected;
  e.opus_support = 1;
  e.own_session = 1;
  e.self_mute = false;
  // Stored under the own session's key; without this record the status could not be confirmed, as
  // the "no own record" case shows.
  e.users[1] = client::client::testing::user(1, "me");
  return e;
}

TEST(VoiceStatus, TheFirstRuleThatAppliesDecides) {
  // `change` edits a baseline entry, `target` routes the voice to server "a" or nowhere, and
  // `text` is the expected label.
  struct Case {
    const char* name;
    std::function<void(ServerEntry&)> change;
    bool target = true;
    bool push_to_mute = false;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {"disconnected", [](ServerEntry& e) { e.connection = Connection::Disconnected; }, true, false,
       ""},
      {"first connection", [](ServerEntry& e) { e.connection = Connection::Connecting; }, true,
       false, "Connecting"},
      {"reconnect",
       [](ServerEntry& e) {
         e.connection = Connection::Connecting;
         // The connection state is the same as in the case above; only the presence of this text
         // turns Connecting into Reconnecting.
         e.reconnect_text = "Reconnecting in 2 s";
       },
       true, false, "Reconnecting"},
      {"e2ee wins even when deafened",
       [](ServerEntry& e) {
         // Three rules apply at once: encryption, missing Opus and local deafness. The encryption
         // check comes first.
         e.capabilities = {"e2ee/1"};
         e.self_deaf = true;
         e.opus_support = 0;
       },
       true, false, "Voice unavailable: encrypted session"},
      {"opus unsupported", [](ServerEntry& e) { e.opus_support = 0; }, true, false,
       "Voice unavailable: Opus unsupported"},
      {"codec not known", [](ServerEntry& e) { e.opus_support = 2; }, true, false,
       "Negotiating voice"},
      {"self-deaf over server-deaf and no target",
       [](ServerEntry& e) {
         e.self_deaf = true;
         // Matches the local flag, which makes the status Deafened rather than DeafenedAwaiting.
         e.users[1].self_deafened = true;
         e.users[1].deafened = true;
       },
       false, false, "Deafened"},
      {"self-deaf before the server reports it", [](ServerEntry& e) { e.self_deaf = true; }, true,
       false, "Deafened · awaiting server"},
      {"server-deaf", [](ServerEntry& e) { e.users[1].deafened = true; }, false, false,
       "Deafened by server"},
      {"not a voice target", [](ServerEntry&) {}, false, false, "Listening"},
      {"not a target, unconfirmed", [](ServerEntry& e) { e.self_mute = true; }, false, false,
       "Listening · awaiting server"},
      {"server-muted", [](ServerEntry& e) { e.users[1].muted = true; }, true, false,
       "Muted by server"},
      {"suppressed", [](ServerEntry& e) { e.users[1].suppressed = true; }, true, false,
       "Can't speak here"},
      {"low bandwidth",
       [](ServerEntry& e) {
         // The config is optional, so it has to exist before a limit can be set; 29'999 is one
         // below the minimum.
         e.server_config.emplace();
         e.server_config->max_bandwidth = 29'999;
       },
       true, false, "Microphone unavailable: server bandwidth"},
      {"muted, confirmed",
       [](ServerEntry& e) {
         e.self_mute = true;
         // Without this the record would disagree with self_mute, as in the next case, and the
         // text would say "awaiting server".
         e.users[1].self_muted = true;
       },
       true, false, "Muted"},
      {"muted, awaiting", [](ServerEntry& e) { e.self_mute = true; }, true, false,
       "Muted · awaiting server"},
      {"no own record", [](ServerEntry& e) { e.users.clear(); }, true, false,
       "Unmuted · awaiting server"},
      {"push to mute", [](ServerEntry&) {}, true, true, "Muted · push to mute"},
      {"unmuted", [](ServerEntry&) {}, true, false, "Unmuted"},
      {"speaking", [](ServerEntry& e) { e.marked_sessions = {1}; }, true, false, "Speaking"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so one case's edits can't reach the next.
    ServerEntry e = speaking_ready();
    c.change(e);
    const std::vector<std::string> targets =
        c.target ? std::vector<std::string>{"a"} : std::vector<std::string>{};
    EXPECT_EQ(voice_status_text(voice_status_of(targets, e, c.push_to_mute)), c.text) << c.name;
  }
}

TEST(VoiceStatus, ListeningTellsWhenSomeoneElseSpeaks) {
  ServerEntry e = speaking_ready();
  // Session 1 is the user's own, so it doesn't count as someone else; session 7 below does.
  e.marked_sessions = {1};
  EXPECT_EQ(tile_voice_status_text(voice_status_of({}, e, false), e), "Listening");
  e.marked_sessions = {1, 7};
  EXPECT_EQ(tile_voice_status_text(voice_status_of({}, e, false), e),
            "Listening · someone is speaking");
  EXPECT_EQ(voice_badge_of(VoiceStatus::Listening), VoiceBadge::Listening);
  EXPECT_EQ(voice_badge_of(VoiceStatus::DeafenedByServer), VoiceBadge::Deafened);
  EXPECT_EQ(voice_badge_of(VoiceStatus::Speaking), VoiceBadge::Microphone);
  EXPECT_EQ(voice_badge_of(VoiceStatus::EncryptedSession), VoiceBadge::None);
}

}  // namespace
}  // namespace marvek::desktop::voice
