/*
 * Exercises the text helpers with literal inputs and the exact results expected of them. Most
 * cases stand alone, but the hash test must run its calls in order, since a call compares against
 * the hash and cached value that the previous one left behind.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace marvek::core::text {
namespace {

TEST(PercentCoding, EncodesAndDecodes) {
  EXPECT_EQ(percent_encode("a b/ä~", ""), "a%20b%2F%C3%A4~");
  // The second argument lists characters to leave as they are, so the colon and brackets survive
  // here.
  EXPECT_EQ(percent_encode("[::1]:5", ":[]"), "[::1]:5");
  EXPECT_EQ(percent_decode("", false), "");
  EXPECT_EQ(percent_decode("a+b%2fc%2F", true), "a b/c/");
  EXPECT_EQ(percent_decode("a+b", false), "a+b");
  // The count constructor is needed because a plain "\0" literal would convert to an empty string.
  EXPECT_EQ(percent_decode("%00", false), std::string(1, '\0'));
  for (const char* bad : {"%", "%4", "%g0", "x%0"}) EXPECT_FALSE(percent_decode(bad, true)) << bad;
}

TEST(WholeNumbers, ParseOrZero) {
  struct Case {
    const char* text;
    std::int32_t want;
  };
  // Values one past either end of the 32-bit range give 0 and are not clamped. The bytes E3 80 80
  // are U+3000, a wide space that is trimmed like an ASCII one; that literal is split so the 7
  // can't join the hex escape.
  const Case cases[] = {
      {" +42 ", 42},
      {"-2147483648", INT32_MIN},
      {"2147483647", INT32_MAX},
      {"2147483648", 0},
      {"-2147483649", 0},
      {"", 0},
      {"-", 0},
      {"+", 0},
      {"1 2", 0},
      {"0x10", 0},
      {"\xE3\x80\x80"
       "7\t",
       7},
      {"00000000000000000012", 12},
      {"99999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_i32(c.text), c.want) << c.text;
}

TEST(CallLinks, HostLength) {
  // The port counts towards the length: 9 for "h.example", 1 for the colon and 4 for "8443".
  EXPECT_EQ(call_link_host_len("https://h.example:8443/call#v=1"), 14u);
  EXPECT_EQ(call_link_host_len("https://h/call#"), 1u);
  EXPECT_FALSE(call_link_host_len("http://h/call#v=1"));
  EXPECT_FALSE(call_link_host_len("HTTPS://h/call#v=1"));
  EXPECT_FALSE(call_link_host_len("https:///call#v=1"));
  EXPECT_FALSE(call_link_host_len("https://h/call?x#v=1"));
  EXPECT_FALSE(call_link_host_len("https://h/cal"));
  EXPECT_FALSE(call_link_host_len("https://h"));
}

TEST(LinkSchemes, KnownSchemesOnly) {
  EXPECT_TRUE(has_link_scheme("HTTPS://x"));
  EXPECT_TRUE(has_link_scheme("mumble://h"));
  EXPECT_TRUE(has_link_scheme("http://a://b"));
  EXPECT_FALSE(has_link_scheme("https://"));
  EXPECT_FALSE(has_link_scheme("ftp://x"));
  EXPECT_FALSE(has_link_scheme("x https://y"));
  EXPECT_FALSE(has_link_scheme("nothing"));
}

TEST(RelayAddresses, Checked) {
  EXPECT_TRUE(is_websocket_url("wss://relay.example:4001/v1?x=[1]"));
  EXPECT_TRUE(is_websocket_url("ws://h"));
  EXPECT_FALSE(is_websocket_url("http://h"));
  EXPECT_FALSE(is_websocket_url("wss://h/a b"));
  EXPECT_FALSE(is_websocket_url("wss://h/\"'"));
  EXPECT_FALSE(is_websocket_url("wss://h/\xC3\xA4"));
  // The prefix takes 6 bytes, so the limit lies at 256 in total: 250 more fit, 251 do not.
  EXPECT_TRUE(is_websocket_url("wss://" + std::string(250, 'a')));
  EXPECT_FALSE(is_websocket_url("wss://" + std::string(251, 'a')));
}

TEST(ContentHashes, DropTheCacheOnlyWhenTheHashChanges) {
  const std::vector<std::uint8_t> one = {0xAB, 0x01}, two = {0xAB, 0x02};
  std::optional<std::string> hash;
  std::optional<std::string> comment = "cached";
  // The first report drops whatever was cached.
  EXPECT_EQ(set_comment_hash(hash, comment, one), 4u);
  EXPECT_EQ(hash, "ab01");
  EXPECT_FALSE(comment);
  comment = "fetched";
  set_comment_hash(hash, comment, one);
  EXPECT_EQ(comment, "fetched");
  set_comment_hash(hash, comment, two);
  EXPECT_FALSE(comment);

  std::optional<std::string> texture_hash;
  std::optional<std::vector<std::uint8_t>> texture = std::vector<std::uint8_t>{1};
  set_texture_hash(texture_hash, texture, one);
  EXPECT_FALSE(texture);

  // The stored hash already matches the report, so the text stays until a different hash arrives.
  std::optional<std::string> description_hash = "ab01";
  std::string description = "kept";
  EXPECT_EQ(set_description_hash(description_hash, description, one), 4u);
  EXPECT_EQ(description, "kept");
  set_description_hash(description_hash, description, two);
  EXPECT_EQ(description, "");
}

}  // namespace
}  // namespace marvek::core::text
