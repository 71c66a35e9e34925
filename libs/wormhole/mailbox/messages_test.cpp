/*
 * Feeds literal JSON to parse_server_message and checks which variant alternative comes back and
 * what it holds, then the inputs it must refuse. Commands are checked the other way round, by
 * parsing the text that command writes. No server or connection is needed.
 */
#include "wormhole/mailbox/messages.hpp"

#include <gtest/gtest.h>

namespace marvek::wormhole::mailbox {
namespace {

TEST(MailboxMessages, KnownTypesAreRead) {
  // "id" and "server_tx" are keys the parser never looks up, so their presence must not fail the
  // message.
  auto m = parse_server_message(
      R"({"type":"message","side":"ab","phase":"pake","body":"00ff","id":"1","server_tx":1.5})");
  ASSERT_TRUE(m.has_value());
  const auto& msg = std::get<server::Message>(*m);
  EXPECT_EQ(msg.side, "ab");
  EXPECT_EQ(msg.phase, "pake");
  EXPECT_EQ(msg.body, (Bytes{0x00, 0xff}));

  m = parse_server_message(R"({"type":"nameplates","nameplates":[{"id":"4"},{"id":"17"}]})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(std::get<server::Nameplates>(*m).ids, (std::vector<std::string>{"4", "17"}));

  m = parse_server_message(R"({"type":"error","error":"crowded","orig":{"type":"claim"}})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(std::get<server::Error>(*m).error, "crowded");
  EXPECT_EQ(std::get<server::Error>(*m).orig_type, "claim");

  m = parse_server_message(R"({"type":"welcome","welcome":{"error":"go away"}})");
  EXPECT_EQ(std::get<server::Welcome>(m.value()).error, "go away");
  m = parse_server_message(R"({"type":"pong","pong":1})");
  EXPECT_EQ(std::get<server::Other>(m.value()).type, "pong");
}

TEST(MailboxMessages, MalformedMessagesAreProtocolErrors) {
  // The two bodies fail in different checks of from_hex: "0" on its odd length, "zz" on its
  // digits. The last entry lacks its closing brace.
  for (const char* bad : {"", "[]", "{}", R"({"type":1})", R"({"type":"allocated"})",
                          R"({"type":"message","side":"a","phase":"1","body":"0"})",
                          R"({"type":"message","side":"a","phase":"1","body":"zz"})",
                          R"({"type":"nameplates","nameplates":[1]})", "{\"type\":\"ack\""}) {
    const auto m = parse_server_message(bad);
    // Stops here on an accepted input, since error() below needs a failed result.
    ASSERT_FALSE(m.has_value()) << bad;
    EXPECT_EQ(m.error().kind(), WormholeError::Kind::Protocol) << bad;
  }
  EXPECT_FALSE(parse_server_message(std::string(kMaxServerMessage + 1, ' ')).has_value());
}

TEST(MailboxMessages, CommandsCarryTypeAndId) {
  json::Value fields = json::Value::object();
  fields["nameplate"] = "4";
  // Parsed back instead of compared as text, because the random id differs between calls.
  const auto v = json::parse(command("claim", fields)).value();
  EXPECT_EQ(v["type"], "claim");
  EXPECT_EQ(v["nameplate"], "4");
  EXPECT_TRUE(v["id"].is_string());
}

}  // namespace
}  // namespace marvek::wormhole::mailbox
