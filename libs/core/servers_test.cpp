/*
 * Tests new_server_entry from both sides, with inputs it must refuse and inputs it must tidy, then
 * the identifiers that go with a server. Accepted entries are passed back through
 * check_server_entry, which ties the two functions together: what the first builds, the second has
 * to take. The last test compares digests with fixed texts, so a change to the hashed bytes shows
 * up there.
 */
#include "core/servers.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>

#include "core/ids.hpp"

namespace marvek::core::servers {
namespace {

using Kind = ServerEntryError::Kind;

TEST(ServerEntry, RefusesBadPartsInOrder) {
  struct Case {
    std::string name, host;
    std::uint16_t port;
    std::string user;
    Kind kind;
  };
  // One byte over the limit of 128.
  const std::string long_user(129, 'u');
  // Host and port are checked before the username, and that before the name, so a row for a later
  // kind needs valid earlier parts. "[]" fails because nothing is left once the brackets are
  // stripped.
  const Case cases[] = {
      {"", "[]", 1, "u", Kind::Address},
      {"", "   ", 1, "u", Kind::Address},
      {"", "a b", 1, "u", Kind::Address},
      {"", "user@h", 1, "u", Kind::Address},
      {"", "h/x", 1, "u", Kind::Address},
      {"", "h\\x", 1, "u", Kind::Address},
      {"", "h\x7F", 1, "u", Kind::Address},
      {"", "h\xC2\x85x", 1, "u", Kind::Address},  // U+0085: control and white space
      {"", "h\xFF", 1, "u", Kind::Address},
      {"", std::string(254, 'a'), 1, "u", Kind::Address},
      {"", "h", 0, "u", Kind::Address},
      {"", "127.0.0.1:64380", 64738, "u", Kind::Address},  // a port typed with the host
      {"", "[voice.example:1]", 1, "u", Kind::Address},
      {"", "h", 0, "", Kind::Address},  // the host check comes first
      {"", "h", 1, "   ", Kind::Username},
      {"", "h", 1, "", Kind::Username},
      {"", "h", 1, "a\tb", Kind::Username},
      // Measured before trimming.
      {"", "h", 1, " " + std::string(127, 'u') + "  ", Kind::Username},
      {"", "h", 1, long_user, Kind::Username},
      {std::string(129, 'n'), "h", 1, "u", Kind::Name},
      {"a\nb", "h", 1, "u", Kind::Name},
  };
  for (const auto& c : cases) {
    auto entry = new_server_entry(c.name, c.host, c.port, c.user);
    // Stops the test here on an accepted entry, since error() is read next and needs a refused
    // one.
    ASSERT_FALSE(entry) << c.host << "/" << c.user;
    EXPECT_EQ(entry.error().kind(), c.kind) << c.host << "/" << c.user << "/" << c.name;
  }
  EXPECT_EQ(ServerEntryError::address().message(),
            "Enter a hostname or IP address and a port from 1 to 65535.");
  EXPECT_EQ(ServerEntryError::username().message(),
            "Enter a username of at most 128 bytes without control characters.");
  EXPECT_EQ(ServerEntryError::name().message(),
            "The server name must be at most 128 bytes without control characters.");
}

std::string repeated(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}
std::string cyrillic(int count) { return repeated("\xD0\xB6", count); }  // two bytes each
std::string cjk(int count) { return repeated("\xE4\xB8\xAD", count); }   // three bytes each

TEST(ServerEntry, NormalisesAcceptedParts) {
  struct Case {
    std::string name, host, user;
    std::string want_name, want_host, want_user;
  };
  // A blank name takes the trimmed host before lowering, so "Voice.Example" stays in the name
  // while the host becomes "voice.example". For the cuts at 128 bytes: 65 two-byte letters are 130
  // bytes and keep 64; 43 three-byte ones are 129 and keep 42, or 126 bytes, as a 43rd would not
  // fit.
  const Case cases[] = {
      {"", "  [::1]  ", "u", "::1", "::1", "u"},
      {"", "[[h]]", "u", "h", "h", "u"},
      {"", " Voice.Example ", " alice ", "Voice.Example", "voice.example", "alice"},
      {" Lobby ", "h", "u", "Lobby", "h", "u"},
      {"\xE3\x80\x80", "Ünï.example", "u", "Ünï.example", "Ünï.example",
       "u"},  // ASCII lowering only
      // A long host names the entry only as far as a saved name may go, cut between characters.
      {"", std::string(253, 'a'), "u", std::string(128, 'a'), std::string(253, 'a'), "u"},
      {"", cyrillic(65), "u", cyrillic(64), cyrillic(65), "u"},
      {"", cjk(43), "u", cjk(42), cjk(43), "u"},
  };
  for (const auto& c : cases) {
    auto entry = new_server_entry(c.name, c.host, 64738, c.user);
    ASSERT_TRUE(entry) << c.host << ": " << entry.error().debug();
    EXPECT_EQ(entry->name, c.want_name);
    EXPECT_EQ(entry->host, c.want_host);
    EXPECT_EQ(entry->username, c.want_user);
    EXPECT_EQ(entry->port, 64738);
    EXPECT_TRUE(entry->auto_connect);
    EXPECT_FALSE(entry->managed);
    EXPECT_FALSE(entry->certificate_sha256);
    EXPECT_TRUE(entry->tokens.empty() && entry->cached_channels.empty());
    // What is saved is read back: the stored values pass the rules as they stand.
    EXPECT_TRUE(check_server_entry(entry->name, entry->host, entry->port, entry->username));
  }
}

TEST(ServerEntry, FreshVersion4Identifiers) {
  auto a = new_server_entry("", "h", 1, "u");
  auto b = new_server_entry("", "h", 1, "u");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id, b->id);
  // The 4 is the UUID version, and [89ab] is the digit that holds the variant bits 10.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(a->id, form)) << a->id;
}

TEST(ServerIds, DigestsOfAddressAndPinnedCertificate) {
  // printf 'marvek.history.webpki.v1\0voice.example:64738' | sha256sum
  const std::string id = "e6ddebce26f70defdc5657f8fd94e20bbc61aaa685eb7755edf4dbe50e8a3c5c";
  EXPECT_EQ(ids::server_id("voice.example", 64738), id);
  EXPECT_EQ(ids::server_id("Voice.Example", 64738), id);
  EXPECT_NE(ids::server_id("voice.example", 64739), id);

  // Filled in by hand, because new_server_entry would lower the host and the last digest needs its
  // capitals.
  ServerBookmark bookmark;
  bookmark.host = "Voice.Example";
  bookmark.port = 64738;
  // With no certificate in the bookmark the second argument has no effect, and the key equals
  // server_id.
  EXPECT_EQ(ids::server_key(bookmark, "whatever"), id);
  // A stored certificate switches to the other digest, but the text hashed is the argument, not
  // this value.
  bookmark.certificate_sha256 = "ignored";
  // printf 'Voice.Example:64738:abc' | sha256sum: host as stored, certificate as given.
  EXPECT_EQ(ids::server_key(bookmark, "abc"),
            "467bd2e1f51e2dcff095ca27021a0464089695094995911279334b57e37d6b62");
}

}  // namespace
}  // namespace marvek::core::servers
