#include "client/chat/checks.hpp"

#include <gtest/gtest.h>

#include "client/chat/requests.hpp"
#include "client/chat/test_fixture.hpp"
#include "client/client/update.hpp"
#include "client/native/storage/chat_handover.hpp"
#include "client/native/storage/supervisor.hpp"

namespace marvek::client::chat {
namespace {

namespace ev = session::connection::event;
using testing::id_of;
using testing::user;

class ChatChecks : public testing::ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    entry().history = true;
    entry().capabilities = {"history/1"};
    channel(5).server_conversation_id = id_of(5);
    entry().users[1].registered_id = 3;
  }
  timeline::MessageRow row(bool own, std::optional<std::uint32_t> author = std::nullopt) {
    timeline::MessageRow r;
    r.own = own;
    r.author_id = author;
    r.message_id = 10;
    r.text = "text";
    return r;
  }
};

TEST_F(ChatChecks, OwnMessagesAreEditedAndDeletedModeratorsOnlyDelete) {
  const auto& conv = channel(5);
  EXPECT_TRUE(can_edit_message(entry(), conv, row(true)));
  EXPECT_TRUE(can_edit_message(entry(), conv, row(false, 3)));
  EXPECT_TRUE(can_delete_message(entry(), conv, row(false, 3)));
  // Another's message: only the moderator path, with the policy and Write ACL.
  EXPECT_FALSE(can_delete_message(entry(), conv, row(false, 4)));
  entry().channel_permissions[5] = kWriteAcl;
  EXPECT_FALSE(can_delete_message(entry(), conv, row(false, 4)));
  entry().policy.emplace();
  entry().policy->moderators_delete = true;
  EXPECT_TRUE(can_delete_message(entry(), conv, row(false, 4)));
  EXPECT_FALSE(can_edit_message(entry(), conv, row(false, 4)));
  EXPECT_TRUE(can_moderate_channel(entry(), conv));

  // A file offer can go but not change.
  auto offer = row(true);
  offer.offer.emplace();
  EXPECT_FALSE(can_edit_message(entry(), conv, offer));
  EXPECT_TRUE(can_delete_message(entry(), conv, offer));
  // An own message of an unregistered user.
  entry().users[1].registered_id.reset();
  entry().policy.reset();
  EXPECT_FALSE(can_edit_message(entry(), conv, row(true)));
  EXPECT_FALSE(can_delete_message(entry(), conv, row(true)));
  // Without the server's history, nothing.
  entry().users[1].registered_id = 3;
  entry().capabilities.clear();
  EXPECT_FALSE(can_edit_message(entry(), conv, row(true)));
  EXPECT_FALSE(can_delete_message(entry(), conv, row(true)));
}

// A channel message the server did not number (a plain message of a client without the history
// extension), handed over as the runtime hands it: stored, forwarded with its history reference,
// delivered. Where the server keeps the channel's history its local row id is no server id, so a
// moderator cannot delete it and it moves no read marker; without that history the local id is
// its only address and stays.
TEST_F(ChatChecks, AMessageTheServerDidNotNumberIsAddressedByTheServersIdsOnly) {
  constexpr std::int64_t kLocalId = 48'213;
  entry().channel_permissions[5] = kWriteAcl;
  entry().policy.emplace();
  entry().policy->moderators_delete = true;
  open(channel(5).id);
  for (const bool history : {true, false}) {
    SCOPED_TRACE(history);
    entry().history = history;
    entry().capabilities =
        history ? std::vector<std::string>{"history/1"} : std::vector<std::string>{};
    channel(5).rows.clear();
    channel(5).read_marker = 0;

    ev::ChatMessage received;
    received.sender_name = "ann";
    received.body = ev::PlainChatBody{"hello", std::nullopt};
    received.sender = user(4, 5, "ann");
    received.sender->registered_id = 8;
    received.time_ms = 1'000;
    received.target = {ev::ChatTargetKind::Channel, 5, {}};
    native::ChatRenderEntry rendered;
    rendered.server_id = "srv";
    rendered.generation = entry().generation;
    rendered.body = "hello";
    rendered.author = "ann";
    rendered.time_ms = received.time_ms;
    rendered.format = 1;
    // As the driver files it: the server offers its history, the target is a channel.
    rendered.server_history = history;
    rendered.origin = native::chat_origin(received, "key-of-srv");
    native::StorageRequest request;
    request.server_id = "srv";
    request.generation = entry().generation;
    request.entry = std::move(rendered);
    auto command = native::store_command(std::move(request));
    ASSERT_TRUE(command);
    auto& store = std::get<native::storage::StoreMessage>(*command);
    const auto reference = native::storage::history_reference(store.record, kLocalId);
    std::string key = native::storage::storage_key(store.record.target);
    native::ClientEvent forwarded;
    forwarded.kind = native::storage::kHistoryEventKind;
    forwarded.history =
        native::storage::ConversationMessage{std::move(store), std::move(key), reference};
    for (native::ClientEvent& event : native::desktop_events(std::move(forwarded))) {
      ASSERT_TRUE(event.update);
      client::apply_message_update(c_, std::move(*event.update));
    }

    ASSERT_EQ(channel(5).rows.size(), 1u);
    const timeline::MessageRow& row = channel(5).rows[0];
    EXPECT_EQ(row.text, "hello");
    EXPECT_FALSE(row.seq);
    send_read_marker(c_);
    if (history) {
      EXPECT_FALSE(row.message_id);
      EXPECT_FALSE(can_delete_message(entry(), channel(5), row));
      EXPECT_EQ(channel(5).read_marker, 0);
    } else {
      EXPECT_EQ(row.message_id, kLocalId);
    }
  }
  EXPECT_TRUE(commands().empty());
}

TEST_F(ChatChecks, PermissionsAndMoves) {
  entry().channel_permissions[5] = 0x208;
  EXPECT_TRUE(has_channel_permission(entry(), 5, 0x200));
  EXPECT_FALSE(has_channel_permission(entry(), 5, 0x201));
  EXPECT_FALSE(has_channel_permission(entry(), 6, 0x200));
  EXPECT_TRUE(has_channel_permission_or_unknown(entry(), 6, 0x200));

  entry().users[2] = user(2, 5, "ann");
  entry().channel_permissions = {{5, kMovePermission}, {6, kMovePermission}};
  EXPECT_TRUE(can_move_user(entry(), 2, 6));
  EXPECT_FALSE(can_move_user(entry(), 2, 5));
  EXPECT_FALSE(can_move_user(entry(), 1, 6));
  EXPECT_FALSE(can_move_user(entry(), 2, 0));
  EXPECT_EQ(move_user(c_, 3, 2, 6), "Unknown server.");
  EXPECT_EQ(move_user(c_, 0, 2, 0), "You may not move them there.");
  EXPECT_EQ(move_user(c_, 0, 2, 6), std::nullopt);
  ASSERT_TRUE(commands_reach(1));

  EXPECT_EQ(find_user_by_registered_id(entry(), 0), nullptr);
  entry().users[2].registered_id = 0;
  EXPECT_EQ(find_user_by_registered_id(entry(), 0), nullptr);
  EXPECT_EQ(find_user_by_registered_id(entry(), 3), &entry().users[1]);
  EXPECT_EQ(own_channel(entry()), 5u);
}

// The server's superuser is told only the root channel's permissions, which hold everywhere;
// anyone else's unasked channel stays unknown.
TEST_F(ChatChecks, TheSuperusersChannelsHoldTheRootChannelsPermissions) {
  entry().channel_permissions = {{0, kMovePermission | kWriteAcl}, {5, 0x200}};
  EXPECT_EQ(channel_mask(entry(), 6), std::nullopt);  // own registered id 3
  entry().users[1].registered_id = 0;
  EXPECT_EQ(channel_mask(entry(), 6), kMovePermission | kWriteAcl);
  EXPECT_EQ(channel_mask(entry(), 5), 0x200u);  // an answered channel keeps its own
  entry().users[2] = user(2, 6, "ann");
  EXPECT_TRUE(can_move_user(entry(), 2, 0));
  entry().channel_permissions.erase(0);
  EXPECT_EQ(channel_mask(entry(), 6), std::nullopt);
}

TEST_F(ChatChecks, PermissionQueriesAreAskedTwicePerVersionTwoSecondsApart) {
  channel(6).description_version = 1;
  std::vector<bool> answers;
  for (const std::uint64_t now : {0u, 1'000u, 2'500u, 10'000u}) {
    answers.push_back(should_query_channel_permissions(entry(), 6, now));
  }
  EXPECT_EQ(answers, (std::vector<bool>{true, false, true, false}));
  // A new description version starts again; a known mask or no description asks nothing.
  channel(6).description_version = 2;
  EXPECT_TRUE(should_query_channel_permissions(entry(), 6, 10'000));
  EXPECT_FALSE(should_query_channel_permissions(entry(), 5, 0));
  entry().channel_permissions[6] = 1;
  EXPECT_FALSE(should_query_channel_permissions(entry(), 6, 20'000));
}

}  // namespace
}  // namespace marvek::client::chat
