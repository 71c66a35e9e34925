/*
 * Pins the key derivation to fixed hex values computed by a separate tool, and the text form of
 * call links to exact strings and lengths. The link tests go both ways: they format a link and
 * decode a parameter cut out of it, then feed the decoder malformed variants and check which kind
 * of error comes back.
 */
#include "stream/lib.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "stream/link.hpp"

namespace marvek::stream {
namespace {

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Bytes 0 to 31 in order, so a swapped or shifted byte would change the derived keys.
Key32 counting_secret() {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return Key32(std::span<const std::uint8_t, 32>(bytes));
}

Key32 filled(std::uint8_t value) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(value);
  return Key32(std::span<const std::uint8_t, 32>(bytes));
}

// Expected values from tools/vectors/stream/hkdf.sh (the openssl kdf command).
TEST(StreamKeys, MatchTheIndependentHkdf) {
  const StreamKeys keys = derive_stream_keys(counting_secret());
  EXPECT_EQ(hex(keys.stream_id), "65df26a7497124a57aa3188d02bfea5d");
  EXPECT_EQ(hex(keys.admit.view()),
            "1ebf09e3f3370df52ec13cb3ee0532579e7a2270f82fad0f06fcd57c3dd5e9eb");
  EXPECT_EQ(hex(keys.psk.view()),
            "95a8d235ddecc33e19a432865322c60488fd003ab3edf35050769523471fba8b");
  EXPECT_EQ(hex(keys.signal.view()),
            "0bed32270e94d284b75b7d114786b2891168fc67b4d64f0dab937537062f2790");
  EXPECT_EQ(hex(derive_host_key(counting_secret()).view()),
            "d7bf28da2cab87719636b2d688d32885730c0daed404714b94887dca6533c9dc");
  // The same secret always gives the same keys.
  EXPECT_EQ(hex(derive_stream_keys(counting_secret()).admit.view()), hex(keys.admit.view()));
}

TEST(CallLinks, FormatAndDecode) {
  link::CallLink call{.host = "calls.example", .key = filled(0), .host_key = {}, .page = {}};
  call.host_key.fill(0xFF);
  const std::string text = link::call_link(call);
  // 32 bytes are 256 bits: 42 characters carry 252, and the last one carries 4 bits and two zero
  // bits. For 0xFF bytes that is 111100 = 60, which is "8" in base64url.
  EXPECT_EQ(text, "https://calls.example/call#v=1&k=" + std::string(43, 'A') +
                      "&h=" + std::string(42, '_') + "8");
  EXPECT_EQ(text.size(), 109 + call.host.size());
  // Without a page secret there is no such link to give.
  EXPECT_FALSE(link::call_link_with_page(call));
  call.page = counting_secret();
  const auto with_page = link::call_link_with_page(call);
  ASSERT_TRUE(with_page);
  EXPECT_TRUE(with_page->starts_with(text + "&p="));
  EXPECT_EQ(with_page->size(), 155 + call.host.size());

  auto page = link::decode_link_param(with_page->substr(with_page->rfind('&') + 1), "p=");
  ASSERT_TRUE(page);
  EXPECT_EQ(hex(page->view()), hex(counting_secret().view()));
}

TEST(CallLinks, RefuseMalformedParameters) {
  using Kind = link::StreamLinkError::Kind;
  // A wrong name or a missing "=" is a parameter error; a bad value after the right name is a
  // secret error. The value must be 43 characters of the URL-safe alphabet, so "+", "/" and
  // padding are refused.
  const std::pair<std::string, Kind> cases[] = {
      {"x=" + std::string(43, 'A'), Kind::LinkParameters},
      {"k" + std::string(44, 'A'), Kind::LinkParameters},
      {"k=" + std::string(44, 'A'), Kind::LinkSecret},
      {"k=" + std::string(42, 'A'), Kind::LinkSecret},
      {"k=" + std::string(42, 'A') + "+", Kind::LinkSecret},
      {"k=/" + std::string(42, 'A'), Kind::LinkSecret},
      {"k=" + std::string(42, 'A') + "B", Kind::LinkSecret},  // low bits set
      {"k=" + std::string(42, 'A') + "=", Kind::LinkSecret},
  };
  for (const auto& [param, kind] : cases) {
    auto key = link::decode_link_param(param, "k=");
    ASSERT_FALSE(key) << param;
    EXPECT_EQ(key.error().kind(), kind) << param;
  }
  EXPECT_EQ(link::StreamLinkError(Kind::LinkSecret).message(), "malformed link secret");
  auto max = link::decode_link_param("h=" + std::string(42, '_') + "8", "h=");
  ASSERT_TRUE(max);
  EXPECT_EQ(hex(max->view()), std::string(64, 'f'));
  // "E" is 000100, so its two spare bits are zero and it is accepted, whereas "B" is 000001 and
  // sets one of them.
  EXPECT_TRUE(link::decode_link_param("k=" + std::string(42, 'A') + "E", "k="));
}

TEST(StreamKeys, DistinctFromEachOther) {
  const StreamKeys keys = derive_stream_keys(filled(7));
  // The host key is derived from the same bytes as the others, so the label alone has to keep it
  // apart from them.
  const std::string admit = hex(keys.admit.view()), psk = hex(keys.psk.view()),
                    signal = hex(keys.signal.view()), host = hex(derive_host_key(filled(7)).view());
  EXPECT_NE(admit, psk);
  EXPECT_NE(admit, signal);
  EXPECT_NE(psk, signal);
  EXPECT_NE(host, admit);
  EXPECT_NE(host, psk);
  EXPECT_NE(host, signal);
}

}  // namespace
}  // namespace marvek::stream
