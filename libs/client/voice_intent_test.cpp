/*
 * Checks how voice selections are stamped, queued or refused, and when a cached state allows
 * writing to a target. The selection test keeps one cell and one route throughout, so its steps
 * build on each other: a success, a wrong kind of command, a full queue, a stale connection.
 */
#include "client/voice_intent.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "client/permissions.hpp"
#include "session/connection/voice_intents.hpp"

namespace marvek::client::native {
namespace {

namespace connection = session::connection;

TEST(VoiceIntent, SelectionsAreBoundToAFreshRevision) {
  connection::VoiceIntentCell cell;
  std::vector<SessionCommand> queued;
  bool room = true;
  // The lambda acts as the connection's queue: clearing `room` makes it refuse a command, as a
  // full queue would.
  VoiceIntentRoute route{cell, true,
                         [&](SessionCommand&& c) {
                           if (!room) return false;
                           queued.push_back(std::move(c));
                           return true;
                         },
                         std::nullopt};
  ASSERT_TRUE(send_voice_intent(route, connection::command::SelectVoiceTarget{4}));
  ASSERT_EQ(queued.size(), 1u);
  const auto& select = std::get<connection::command::SelectVoiceTargetRevision>(queued[0].value);
  EXPECT_EQ(select.revision, 1u);
  EXPECT_EQ(select.target_id, 4u);
  // Drawing revision 1 also leaves the cell suspended; queuing the command does not lift that.
  EXPECT_EQ(cell.word.load(), connection::intent_word(1, connection::kTransmitSuspended));

  EXPECT_EQ(send_voice_intent(route, connection::command::JoinChannel{1}).error().message(),
            "Expected an explicit voice selection.");
  room = false;
  EXPECT_EQ(
      send_voice_intent(route, connection::command::SubmitVoiceTarget{{}, 0, 2}).error().message(),
      "Connection is busy; voice is suspended. Select a target again.");
  route.current_connection = false;
  EXPECT_EQ(send_voice_intent(route, connection::command::SelectVoiceTarget{0}).error().message(),
            "Voice target belongs to an older connection.");
}

TEST(Permissions, WritingNeedsWriteOrTextMessageWhereAnythingIsCached) {
  connection::ConnectionState state;
  state.channels[3].id = 3;
  state.users[8].channel = 3;
  // The second argument picks the kind of target: 0 is a channel, 1 a user, judged by the channel
  // the user is in, and 2 is refused. With nothing cached for channel 3 writing is allowed, but
  // channel 4 is unknown.
  EXPECT_TRUE(permissions::can_write_to(state, 0, 3));
  EXPECT_TRUE(permissions::can_write_to(state, 1, 8));
  EXPECT_FALSE(permissions::can_write_to(state, 0, 4));
  EXPECT_FALSE(permissions::can_write_to(state, 2, 3));
  state.permissions[3] = 0x4;
  // User 8 is in channel 3, so the value cached for that channel now decides.
  EXPECT_FALSE(permissions::can_write_to(state, 1, 8));
  state.permissions[3] = 0x200;
  EXPECT_TRUE(permissions::can_write_to(state, 0, 3));
}

}  // namespace
}  // namespace marvek::client::native
