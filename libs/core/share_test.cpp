/*
 * Tests parse_link and the link writers from both sides. Two tables list links with the invite or
 * the error kind they must give, a third test fixes the exact text of written links, and the last
 * sends random invites through both link forms and back. The tables hold many limit cases, so a
 * changed limit or rule in share.cpp usually needs a change here too.
 */
#include "core/share.hpp"

#include <gtest/gtest.h>

// Tables name only the fields that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <random>

#include "base/unicode.hpp"
#include "core/connect.hpp"

namespace marvek::core::share {
namespace {

using Kind = ShareLinkError::Kind;

// The shortest token accepted, so kToken.substr(1), with 15 characters, serves as the one that is
// too short.
const std::string kToken = "AbCdEfGhIjKlMnOp";  // 16 characters
// Already in lower case, so parsing returns it unchanged and it can be compared directly. Without
// its first digit it has 63 and is refused.
const std::string kDigits = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

TEST(ShareLink, Parses) {
  struct Case {
    std::string link;
    ShareInvite want;
  };
  // Three different blocks show which part survives the cut to 100 characters: all of 'a' and 'b',
  // none of 'c'.
  const std::string name150 = std::string(50, 'a') + std::string(50, 'b') + std::string(50, 'c');
  const Case cases[] = {
      {"marvek://join#s=voice", {.host = "voice"}},
      {"MARVEK://join/#s=voice", {.host = "voice"}},
      {"https:///join/" + kToken + "#s=h", {.host = "h", .token = kToken}},
      {"marvek://join/" + kToken + "///?q=1#s=h", {.host = "h", .token = kToken}},
      {"marvek://join#s=h&x=1&x=2", {.host = "h"}},
      {"marvek://join#s=h&policy=marvek+marvek", {.host = "h", .requires_policy = true}},
      {"marvek://join#s=h&policy=", {.host = "h"}},
      {"marvek://join#s=[::1]", {.host = "::1"}},
      {"marvek://join#s=[::1]x", {.host = "::1"}},
      {"marvek://join#s=[::1]:5000", {.host = "::1", .port = 5000}},
      {"marvek://join#s=Voice.Example:%2B42", {.host = "voice.example", .port = 42}},
      {"marvek://join#s=h&n=%20%20", {.host = "h"}},
      {"marvek://join#s=h&n=" + name150, {.host = "h", .name = name150.substr(0, 100)}},
      {"marvek://join#s=h&n=%C3%A4+b", {.host = "h", .name = "ä b"}},
      {"marvek://join#s=h&c=a//b/", {.host = "h", .channel_path = {"a", "b"}}},
      {"marvek://join#s=h&c=a%2Fb/c", {.host = "h", .channel_path = {"a/b", "c"}}},
      {"marvek://join#s=h&fp=sha256:" + std::string(64, 'A'),
       {.host = "h", .certificate_sha256 = std::string(64, 'a')}},
      // Bidirectional controls are dropped from names; channels keep them, as their names do.
      {"marvek://join#s=h&n=%E2%80%AEevil&c=x%E2%81%A6y/%E2%80%AA",
       {.host = "h", .channel_path = {"x\u2066y", "\u202A"}, .name = "evil"}},
      {"marvek://join#s=h&c=a%E2%81%A7", {.host = "h", .channel_path = {"a\u2067"}}},
  };
  for (const auto& c : cases) {
    auto invite = parse_link(c.link);
    ASSERT_TRUE(invite) << c.link << ": " << invite.error().debug();
    // The whole invite is compared, so a field that a case does not name must come back with its
    // default, such as port 64738 or no token.
    EXPECT_EQ(*invite, c.want) << c.link;
  }
}

TEST(ShareLink, Refuses) {
  struct Case {
    std::string link;
    Kind kind;
  };
  std::string many = "marvek://join#s=h&c=";
  // Gives 65 segments, one over the limit; the empty piece after the last slash is not counted.
  for (int i = 0; i < 65; ++i) many += "x/";
  std::string quoted = "marvek://join#s=h&c=";
  // 60 segments of 100 bytes stay within both channel limits, and the link has 6,080 bytes. Each
  // apostrophe is written back as "%27", which takes the rewritten link past 18,000 bytes, so only
  // the final size check can refuse it.
  for (int i = 0; i < 60; ++i) quoted += std::string(100, '\'') + "/";
  const Case cases[] = {
      {"marvek://join#s=h" + std::string(8192, 'x'), Kind::NotShareLink},
      {"marvek:join#s=h", Kind::NotShareLink},
      {"ftp://h/join#s=h", Kind::NotShareLink},
      {"https://h/other#s=h", Kind::NotShareLink},
      {"https://h#join#s=h", Kind::NotShareLink},
      {"https://h?/join#s=h", Kind::NotShareLink},
      {"marvek://join", Kind::NotShareLink},
      {"marvek://Join#s=h", Kind::NotShareLink},
      {"marvek://joinx#s=h", Kind::NotShareLink},
      {"marvek://join/" + kToken.substr(1) + "#s=h", Kind::MalformedToken},
      {"marvek://join/AbCdEfGhIjKlMnO.#s=h", Kind::MalformedToken},
      {"marvek://join/" + std::string(65, 'a') + "#s=h", Kind::MalformedToken},
      {"marvek://join#s=h&&s=h", Kind::RepeatedOption},
      {"marvek://join#s=h&n=a&n=b", Kind::RepeatedOption},
      {"marvek://join#s=h&policy=&policy=", Kind::RepeatedOption},
      {"marvek://join#s=h&policy=marvuke", Kind::UnsupportedPolicy},
      {"marvek://join#s=h&policy=marvek+Marvek", Kind::UnsupportedPolicy},
      {"marvek://join#s=::1", Kind::MalformedServer},
      {"marvek://join#s=h:0", Kind::MalformedServer},
      {"marvek://join#s=h:65536", Kind::MalformedServer},
      {"marvek://join#s=h:", Kind::MalformedServer},
      {"marvek://join#s=h:-1", Kind::MalformedServer},
      {"marvek://join#s=[::1", Kind::MalformedServer},
      {"marvek://join#s=", Kind::MalformedServer},
      {"marvek://join#s=h%2Fx", Kind::MalformedServer},
      {"marvek://join#s=" + std::string(254, 'a'), Kind::MalformedServer},
      {"marvek://join#c=a", Kind::NoServer},
      {many, Kind::ChannelPathTooLong},
      {"marvek://join#s=h&c=" + std::string(513, 'x'), Kind::ChannelPathTooLong},
      {"marvek://join#s=h&fp=sha256:" + kDigits.substr(1), Kind::MalformedFingerprint},
      {"marvek://join#s=h&fp=SHA256:" + kDigits, Kind::MalformedFingerprint},
      {"marvek://join#s=h&n=%4", Kind::InvalidPercentEncoding},
      {"marvek://join#s=h&n=%zz", Kind::InvalidPercentEncoding},
      {"marvek://join#s=h&n=%FF", Kind::NotUtf8},
      {"marvek://join#s=h&n=%0A", Kind::ControlCharacters},
      {"marvek://join#s=h&x%C2%85=1", Kind::ControlCharacters},
      // Within 8,192 bytes as given, too long once every byte is percent-encoded again.
      {quoted, Kind::TooLong},
  };
  for (const auto& c : cases) {
    auto invite = parse_link(c.link);
    // ASSERT, not EXPECT, because error() on the next line is only meaningful when parsing failed.
    ASSERT_FALSE(invite) << c.link;
    EXPECT_EQ(invite.error().kind(), c.kind) << c.link << ": " << invite.error().debug();
  }
  EXPECT_EQ(ShareLinkError(Kind::MalformedFingerprint).message(),
            "the share link's fp= must be sha256: and 64 hex digits");
}

TEST(ShareLink, Formats) {
  // Fills every option, so one string checks their order, the brackets round an IPv6 host, the
  // port and the space written as "%20".
  ShareInvite invite{.host = "::1",
                     .channel_path = {"a b"},
                     .certificate_sha256 = kDigits,
                     .name = "N",
                     .port = 5000,
                     .requires_policy = true};
  const std::string fragment = "s=[::1]:5000&c=a%20b&fp=sha256:" + kDigits + "&policy=marvek&n=N";
  EXPECT_EQ(link_fragment(invite), fragment);
  // Without a token the slash after "join" is still written.
  EXPECT_EQ(app_link(invite), "marvek://join/#" + fragment);
  invite.token = kToken;
  EXPECT_EQ(web_link(invite, "share.example"),
            "https://share.example/join/" + kToken + "#" + fragment);
  // Only the slash inside the name is escaped, the separator stays bare, and the default port is
  // not written.
  EXPECT_EQ(link_fragment(ShareInvite{.host = "h", .channel_path = {"x/y", "ä"}}),
            "s=h&c=x%2Fy/%C3%A4");
}

// Seeded random invites survive formatting and parsing in both forms.
TEST(ShareLink, RoundTrips) {
  // The fixed seed makes a failure repeatable with the same standard library; the distribution's
  // results may differ between libraries.
  std::mt19937 rng(20240611);
  // Holds the characters that delimit a link, such as '/', '&', '=', '#', '%' and '+', so a writer
  // that failed to escape one would break the round trip.
  const std::string alphabet =
      "abcXYZ019-._~ /+&=#%?:[]'\"<>\\\xC3\xA4\xE2\x80\x94\xE2\x81\xA7\xF0\x9F\x93\x8E";
  // Both bounds are included: pick(0, 1) is an even choice, and pick(0, 2) is non-zero two times
  // in three.
  const auto pick = [&](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
  };
  const auto random_text = [&](std::size_t max_chars) {
    // Whole characters of the alphabet: ASCII ones, then the four multi-byte ones.
    static const std::vector<std::string> chars = [&] {
      std::vector<std::string> out;
      for (std::size_t i = 0; i < alphabet.size();) {
        // The lead byte gives the length of the character: 0xC3 starts two bytes, 0xE2 three and
        // 0xF0 four. Cutting elsewhere would produce invalid UTF-8, which parse_link refuses.
        const std::size_t n = static_cast<unsigned char>(alphabet[i]) < 0x80   ? 1
                              : static_cast<unsigned char>(alphabet[i]) < 0xE0 ? 2
                              : static_cast<unsigned char>(alphabet[i]) < 0xF0 ? 3
                                                                               : 4;
        out.push_back(alphabet.substr(i, n));
        i += n;
      }
      return out;
    }();
    std::string out;
    const std::size_t n = pick(1, max_chars);
    // The count is in characters, not bytes. The calls below ask for at most 12 or 30, well inside
    // the segment and name limits.
    for (std::size_t i = 0; i < n; ++i) out += chars[pick(0, chars.size() - 1)];
    return out;
  };
  for (int round = 0; round < 300; ++round) {
    ShareInvite invite;
    // The second form holds colons and so takes the path through the brackets.
    invite.host = pick(0, 1) ? "voice" + std::to_string(round) + ".example"
                             : "fe80::" + std::to_string(round);
    // Random ports start at 1 because parse_server refuses 0. One round in three uses the default
    // port, which is left out of the link.
    invite.port = static_cast<std::uint16_t>(pick(0, 2) ? pick(1, 65535) : kDefaultPort);
    const std::size_t segments = pick(0, 4);
    for (std::size_t i = 0; i < segments; ++i) {
      std::string segment = random_text(12);
      // A channel name that is only white space or slashes cannot be written in a path.
      std::erase(segment, '/');
      // parse_link skips empty segments, so an invite holding one would not come back equal.
      if (!segment.empty()) invite.channel_path.push_back(segment);
    }
    // One allowed character repeated 16 to 64 times, which covers the full range of token lengths.
    if (pick(0, 1)) invite.token = std::string(pick(16, 64), "aZ0-_"[pick(0, 4)]);
    if (pick(0, 1)) invite.certificate_sha256 = kDigits;
    if (pick(0, 1)) {
      std::string name = random_text(30);
      // Names drop the isolate that channel names keep.
      for (std::size_t at; (at = name.find("\xE2\x81\xA7")) != std::string::npos;) {
        // The isolate U+2067 takes three bytes in UTF-8.
        name.erase(at, 3);
      }
      // A blank name is read back as no name, so it must not be put into the invite.
      if (!unicode::trim_white_space(name).empty()) invite.name = name;
    }
    invite.requires_policy = pick(0, 1) == 1;

    for (const std::string& link : {app_link(invite), web_link(invite, "w.example")}) {
      auto parsed = parse_link(link);
      ASSERT_TRUE(parsed) << link << ": " << parsed.error().debug();
      EXPECT_EQ(*parsed, invite) << link;
      // Both forms must lead to the same app link, so nothing of the web host may enter the
      // invite.
      EXPECT_EQ(app_link(*parsed), app_link(invite));
    }
  }
}

}  // namespace
}  // namespace marvek::core::share
