/*
 * Checks how a server's identity is built from its capabilities, name and address, and that chat
 * records made from equal input still get ids of their own.
 */
#include "session/connection/server_identity.hpp"

#include <gtest/gtest.h>

#include "session/connection/chat_send.hpp"

namespace marvek::session::connection {
namespace {

TEST(ServerIdentity, IdentityAndChatRecords) {
  const CapabilityList caps{"e2ee/1", "kt-witness/1"};
  const auto id = server_identity(caps, "", "Voice.Example", 64738, 5);
  EXPECT_EQ(id.key, "voice.example:64738");
  EXPECT_EQ(id.name, "Voice.Example");
  EXPECT_TRUE(id.e2ee && id.witnessed);
  EXPECT_EQ(id.base, 5);
  const auto plain = server_identity(std::nullopt, "Lobby", "::1", 1, 0);
  // An IPv6 host is joined to the port without brackets.
  EXPECT_EQ(plain.key, "::1:1");
  EXPECT_EQ(plain.name, "Lobby");
  EXPECT_FALSE(plain.e2ee || plain.witnessed);
  // Only ASCII letters are lowered: X becomes x, while the two-byte capital letter before it
  // stays.
  EXPECT_EQ(address::lowercase_host_port("\xC3\x84Xy", 80), "\xC3\x84xy:80");

  // Without a conversation there is no record to send.
  EXPECT_FALSE(new_chat_send(std::nullopt, 1, "hi"));
  const std::array<std::uint8_t, 16> conversation{1, 2, 3};
  const auto a = new_chat_send(std::optional(conversation), std::string("ref"), "hi");
  const auto b = new_chat_send(std::optional(conversation), std::string("ref"), "hi");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->text, "hi");
  EXPECT_EQ(a->conversation_id, conversation);
  EXPECT_EQ(a->reference, "ref");
  EXPECT_NE(a->message_id, b->message_id);
  // The high half of byte 6 is 4 and the top two bits of byte 8 are 10, the marks of a random
  // version 4 UUID.
  EXPECT_EQ(a->message_id[6] >> 4, 4);
  EXPECT_EQ(a->message_id[8] >> 6, 2);
}

}  // namespace
}  // namespace marvek::session::connection
