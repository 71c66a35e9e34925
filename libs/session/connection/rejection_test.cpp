/*
 * Feeds encoded Reject bodies to rejection_error and compares the resulting errors: the mapping of
 * types and default texts, the cut of long reasons, and the report for a body that does not
 * decode.
 */
#include "session/connection/rejection.hpp"

#include <gtest/gtest.h>

#include <string>

#include "session/proto/messages.hpp"
#include "session/proto/wire.hpp"

namespace marvek::session::connection {
namespace {

Bytes reject_body(std::optional<std::int32_t> type, std::optional<std::string> reason) {
  proto::Reject reject;
  reject.type = type;
  reject.reason = std::move(reason);
  return proto::wire::encode(reject);
}

TEST(Rejection, TypesReasonsAndDefaults) {
  struct Case {
    std::optional<std::int32_t> type;
    std::optional<std::string> reason;
    std::uint8_t reject_type;
    std::string shown;
  };
  // Types outside 1 to 8, negative ones included, fall back to 0 and its text. The last row keeps
  // an empty reason apart from an absent one: type 6 must not get its default text.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 0, "The server refused the connection."},
      {1, std::nullopt, 1, "This server requires a different Mumble version."},
      {4, std::nullopt, 4, "This server requires a password."},
      {8, std::nullopt, 8, "The server's authenticator failed."},
      {9, std::nullopt, 0, "The server refused the connection."},
      {255, std::nullopt, 0, "The server refused the connection."},
      {-1, std::nullopt, 0, "The server refused the connection."},
      {5, "Name taken", 5, "Name taken"},
      {6, "", 6, ""},
  };
  for (const auto& c : cases) {
    const auto r = rejection_error(reject_body(c.type, c.reason));
    EXPECT_FALSE(r.malformed);
    EXPECT_EQ(r.error, ConnectionError::rejected(c.reject_type, c.shown)) << r.error.debug();
  }
}

TEST(Rejection, LongReasonsAreCutAtACharacterBoundary) {
  std::string two_byte;
  for (int i = 0; i < 1'000; ++i) two_byte += "\xc3\xa9";  // 2,000 bytes
  // The limit is even and each character takes two bytes, so the cut falls between characters and
  // the full 1,024 bytes remain.
  EXPECT_EQ(rejection_error(reject_body(2, two_byte)).error.reason().size(), 1'024U);
  // Byte 1,024 falls inside a three-byte character: the cut comes before it.
  const std::string shifted = std::string(1'022, 'a') + "\xe2\x82\xac" + "tail";
  // The three-byte character would end at 1,025, one byte too many, so it is dropped whole and
  // 1,022 bytes remain.
  EXPECT_EQ(rejection_error(reject_body(2, shifted)).error.reason(), std::string(1'022, 'a'));
}

TEST(Rejection, UndecodableBodyIsAProtocolErrorAndSaysSo) {
  // The last byte has its continuation bit set and nothing follows, so the input ends in the
  // middle of a number.
  const Bytes truncated_varint = {0x08, 0xFF};
  const auto r = rejection_error(truncated_varint);
  EXPECT_TRUE(r.malformed);
  EXPECT_EQ(r.error.kind(), ConnectionError::Kind::Protocol);
  EXPECT_TRUE(r.error.text().starts_with("failed to decode Protobuf message: ")) << r.error.text();
  EXPECT_NE(r.error.text().find("Reject."), std::string::npos) << r.error.text();
}

}  // namespace
}  // namespace marvek::session::connection
