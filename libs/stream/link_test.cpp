/*
 * Tests link writing and parsing, host checking and the SFU proofs. The fixtures are keys of
 * consecutive bytes, so expected values can be computed independently and compared as hex.
 * Refusals are compared by message text, which also pins down which check answers first when
 * several would fail.
 */
#include "stream/link.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace marvek::stream::link {
namespace {

// Two lowercase digits a byte, zero-padded: 0x0a gives "0a".
std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// `counting(0x80)` is 0x80 to 0x9f; the cast wraps past 0xff.
Key32 counting(std::uint8_t from) {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(from + i);
  return Key32(std::span<const std::uint8_t, 32>(bytes));
}

// A creator's link: its host digest proves the host secret 0x00..0x1f.
CallLink creator(std::string host = "calls.example") {
  CallLink link{
      .host = std::move(host), .key = counting(0x80), .host_key = {}, .page = counting(0)};
  // Set after the link is built because the digest is derived from its page secret; parsing the
  // full link fails without this match.
  link.host_key = host_digest(derive_host_key(*link.page));
  return link;
}

// Gives "ok" for a parsed link, so accepted and refused texts fit in one table.
std::string error_of(std::string_view text, std::string_view host = "calls.example") {
  auto parsed = parse_call_link(text, host);
  return parsed ? "ok" : parsed.error().message();
}

TEST(ParseCallLink, AcceptsTheLinksItsFormatterWrites) {
  const CallLink link = creator();
  const std::string shared = call_link(link);
  auto parsed = parse_call_link(shared, "calls.example");
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->host, "calls.example");
  EXPECT_EQ(hex(parsed->key.view()), hex(link.key.view()));
  EXPECT_EQ(parsed->host_key, link.host_key);
  // The shared form leaves the page secret out, though the link it was written from has one.
  EXPECT_FALSE(parsed->page);

  auto full = parse_call_link(*call_link_with_page(link), "calls.example");
  ASSERT_TRUE(full) << full.error().message();
  ASSERT_TRUE(full->page);
  EXPECT_EQ(hex(full->page->view()), hex(link.page->view()));
  // SHA-256 of the host key of 0x00..0x1f, from Python's hashlib.
  EXPECT_EQ(hex(full->host_key),
            "54ff9322a976104080f3694e3dd0dbd2d831e2b079167299f53a2ca9f37f122c");
}

TEST(ParseCallLink, RefusesEachFaultWithItsText) {
  const std::string k = "k=" + encode_key(counting(0x80).view());
  const std::string h = "h=" + encode_key(creator().host_key);
  const std::string p = "p=" + encode_key(counting(0).view());
  const std::string base = "https://calls.example/call#";
  std::string wrong_digest = h;
  // Index 5 is the fourth digest character after "h=". Swapping it for another valid letter keeps
  // the item decodable, so only the comparison with the page secret can refuse it.
  wrong_digest[5] = wrong_digest[5] == 'A' ? 'B' : 'A';
  // `k.substr(0, 44)` is "k=" and 42 characters, one short. Adding '+' restores the length with a
  // character outside the URL-safe alphabet; adding 'B', value 1, sets an unused low bit. An "A"
  // after the whole key makes it one too long.
  const std::pair<std::string, std::string> cases[] = {
      {base + "v=2&" + k + "&" + h, "unsupported version"},
      {base + "v=&" + k + "&" + h, "unsupported version"},
      {base + "x=1&" + k + "&" + h, "malformed link version"},
      {base, "malformed link version"},
      {"https://Calls.example/call#v=1&" + k + "&" + h, "malformed link origin"},
      {"http://calls.example/call#v=1&" + k + "&" + h, "malformed link origin"},
      {"https://calls.example", "malformed link origin"},
      {"https://calls.example.org/call#v=1&" + k + "&" + h, "malformed link origin"},
      {"https://calls.example/call", "malformed link page"},
      {"https://calls.example/call?x#v=1&" + k + "&" + h, "malformed link page"},
      {"https://calls.example/room#v=1&" + k + "&" + h, "malformed link page"},
      {base + "v=1&" + h + "&" + k, "malformed link parameters"},
      {base + "v=1&" + k, "malformed link parameters"},
      {base + "v=1&" + k + "&" + h + "&", "malformed link parameters"},
      {base + "v=1&" + k + "&" + h + "&" + p + "&x", "malformed link parameters"},
      {base + "v=1&" + k.substr(0, 44) + "&" + h, "malformed link secret"},
      {base + "v=1&" + k + "A&" + h, "malformed link secret"},
      {base + "v=1&" + k.substr(0, 44) + "+&" + h, "malformed link secret"},
      {base + "v=1&" + k.substr(0, 44) + "B&" + h, "malformed link secret"},  // low bits
      {base + "v=1&" + k + "&" + wrong_digest + "&" + p, "malformed link room check"},
      {base + "v=1&" + k + "&" + wrong_digest, "ok"},  // nothing to check without the secret
      {base + "v=1&" + k + "&" + h + "&" + p, "ok"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(error_of(text), expected) << text;
}

TEST(ParseCallLink, LengthLimitComesFirst) {
  const std::string head = "https://calls.example/call#v=1&k=";
  // The head is 33 characters, so 479 follow: the whole text is just within the limit, but the key
  // item is far over 43 characters.
  const std::string at_limit = head + std::string(512 - head.size(), 'A');
  ASSERT_EQ(at_limit.size(), 512u);
  EXPECT_EQ(error_of(at_limit), "malformed link secret");  // read, and refused further on
  // Both the length and the host are wrong here; the answer shows that length is checked before
  // the host.
  EXPECT_EQ(error_of(at_limit + "A", "BAD HOST"), "too long");
  // The link itself is good. The expected host has a capital, so the error names the host and not
  // the origin.
  EXPECT_EQ(error_of(call_link(creator()), "Calls.example"), "malformed link host");
}

TEST(CheckHost, NamesAndPorts) {
  // The refused ports are empty, six digits long or not all digits. The refused names have an
  // empty label, a capital or an underscore, or are missing altogether.
  const std::pair<std::string_view, bool> cases[] = {
      {"calls.example", true},
      {"localhost", true},
      {"a-1.b2.c", true},
      {"calls.example:8443", true},
      {"h:99999", true},
      {"h:", false},
      {"h:123456", false},
      {"h:12a", false},
      {"", false},
      {":80", false},
      {".a", false},
      {"a.", false},
      {"a..b", false},
      {"A.b", false},
      {"a_b", false},
  };
  for (const auto& [host, ok] : cases) EXPECT_EQ(check_host(host).has_value(), ok) << host;
}

TEST(SfuProofs, MatchAnIndependentHmac) {
  std::array<std::uint8_t, 32> challenge{};
  for (std::size_t i = 0; i < 32; ++i) challenge[i] = static_cast<std::uint8_t>(0x40 + i);
  // Built directly, without parsing, so the zero `host_key` meets no check.
  CallLink link{.host = "h", .key = counting(0), .host_key = {}, .page = std::nullopt};
  // Python's hmac over the admit key and the host key of 0x00..0x1f.
  auto proofs = sfu_proofs(link, challenge);
  EXPECT_EQ(hex(proofs.proof), "17131c5a9eaa114115a421f6ef0bc1eec4015d821814b1302c8968cd91c43845");
  // The host proof is expected only once the link holds a page secret, which the next step adds.
  EXPECT_FALSE(proofs.host_proof);
  link.page = counting(0);
  proofs = sfu_proofs(link, challenge);
  ASSERT_TRUE(proofs.host_proof);
  EXPECT_EQ(hex(*proofs.host_proof),
            "a4b29fbcd74ab42807b1388887348b971b5fa93621074e2817cb8cac9821e991");
  // Flipping one bit of the challenge must change the proof, so a proof that ignored the challenge
  // would fail here.
  challenge[0] ^= 1;
  EXPECT_NE(hex(sfu_proofs(link, challenge).proof),
            "17131c5a9eaa114115a421f6ef0bc1eec4015d821814b1302c8968cd91c43845");
}

}  // namespace
}  // namespace marvek::stream::link
