/*
 * Runs server_summaries once over a Desktop with five servers that differ in connection, own
 * channel and voice target, then checks the order, labels, statuses, warnings and limits of the
 * result. The expected values are tied to the order in which the servers are pushed.
 */
#include "view/root/summaries.hpp"

#include <gtest/gtest.h>

namespace marvek::desktop::view {
namespace {

using client::client::ConversationRecord;
using client::client::ConversationTarget;
using client::client::ServerEntry;
using Connection = ServerEntry::Connection;

ServerEntry entry(std::string id, Connection connection) {
  ServerEntry s;
  // Copied first, since the next line moves the string away.
  s.name = id;
  s.id = std::move(id);
  s.connection = connection;
  return s;
}

TEST(ServerSummaries, VoiceTargetsComeFirstAndOnlyLiveServersAreSummarised) {
  state::Desktop d;
  d.client.servers.push_back(entry("alpha", Connection::Connected));
  d.client.servers.push_back(entry("bravo", Connection::Connecting));
  d.client.servers.push_back(entry("charlie", Connection::Disconnected));
  ServerEntry delta = entry("delta", Connection::Connected);
  ConversationRecord lobby;
  lobby.id = 3;
  lobby.title = "Lobby";
  lobby.target = ConversationTarget::channel(3);
  delta.conversations.push_back(lobby);
  delta.own_session = 9;
  // Creates the own user's record under session 9, in the channel that the Lobby conversation
  // targets; the label needs all three to match.
  delta.users[9].channel = 3;
  delta.audio_health = 3;  // clipping and echo
  d.client.servers.push_back(std::move(delta));
  // The own user sits in a channel that has no conversation: the plain name.
  ServerEntry echo = entry("echo", Connection::Connected);
  echo.own_session = 4;
  echo.users[4].channel = 77;
  d.client.servers.push_back(std::move(echo));
  // The order differs from the server list and charlie is disconnected, so the test shows that the
  // result follows the server list and that a voice target alone does not get a server listed.
  d.client.voice_list = {"delta", "charlie", "bravo"};
  // The status encodes the row it was asked for: delta, at row 3, must get 13.
  d.calls.voice_status_of = [](const state::Desktop&, std::size_t row) {
    return static_cast<std::uint8_t>(10 + row);
  };

  const std::vector<ServerSummary> summaries = server_summaries(d);
  std::vector<std::string> ids, labels;
  for (const ServerSummary& s : summaries) {
    ids.push_back(s.server_id);
    labels.push_back(s.label);
    EXPECT_EQ(s.voice_status, 10 + s.row) << s.server_id;
    EXPECT_EQ(d.client.servers[s.row].id, s.server_id);
    EXPECT_EQ(s.limits.has_value(), s.server_id != "bravo") << "connected servers only";
  }
  // Two passes in list order: the voice targets, then the others.
  EXPECT_EQ(ids, (std::vector<std::string>{"bravo", "delta", "alpha", "echo"}));
  EXPECT_EQ(labels, (std::vector<std::string>{"bravo", "delta #Lobby", "alpha", "echo"}));
  // Fatal, because the lines below index both warnings.
  ASSERT_EQ(summaries[1].warnings.size(), 2u);
  EXPECT_EQ(summaries[1].warnings[0].title, "Microphone is clipping");
  EXPECT_EQ(summaries[1].warnings[1].title, "Echo detected");
  EXPECT_TRUE(summaries[0].warnings.empty());
  // Row 3 is delta's place in the server list, while 1 is its place in the result.
  EXPECT_EQ(summaries[1].limits,
            client::client::voice_quality_limits(d.client.servers, 3, d.settings.voice_bitrate));
}

}  // namespace
}  // namespace marvek::desktop::view
