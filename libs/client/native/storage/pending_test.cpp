/*
 * Checks the conversation keys and the bounded maps by exact results: which change wins when a
 * copy is merged, and which entry goes when a map is full. The helpers build keys and nonces that
 * differ only in the parts a test cares about.
 */
#include "client/native/storage/pending.hpp"

#include <gtest/gtest.h>

namespace marvek::client::native::storage {
namespace {

MessageKey key(std::int64_t seq) { return {"srv", "12", seq}; }
// Arrays compare from byte 0 on, so first decides the order and last only breaks ties.
Nonce nonce(std::uint8_t first, std::uint8_t last) {
  Nonce n{};
  n[0] = first;
  n[15] = last;
  return n;
}

TEST(StorageKey, EveryTargetKind) {
  std::array<std::uint8_t, 16> id{};
  id[0] = 0xAB;
  id[15] = 0x01;
  EXPECT_EQ(storage_key(ChannelTarget{12}), "12");
  EXPECT_EQ(storage_key(DirectTarget{"k3y", "bob", 4, 9}), "direct:k3y");
  EXPECT_EQ(storage_key(DirectTarget{std::nullopt, "bob", 4, 9}), "direct:bob:4:9");
  EXPECT_EQ(storage_key(DirectTarget{std::nullopt, "bob", 4, std::nullopt}), "direct:bob:4:0");
  // Each byte gives two lower-case hex digits with zeros kept, so 16 bytes make 32 digits.
  EXPECT_EQ(storage_key(GroupTarget{id}), "conversation:ab000000000000000000000000000001");
}

TEST(PendingChanges, LatestEditAndDeletionAreMergedIntoOlderCopies) {
  PendingChanges changes;
  changes.remember({key(5), "second", 200});
  changes.remember({key(5), "first", 100});  // older: ignored
  changes.remember({key(6), "new", 300});
  changes.remember({key(7), std::nullopt, 400});

  ServerHistoryMessage unedited{
      {"srv", "12", "a", 1, "orig", std::nullopt, std::nullopt}, 5, std::nullopt, std::nullopt};
  changes.merge(unedited);
  EXPECT_EQ(unedited.message.body, "second");
  EXPECT_EQ(unedited.message.format, ipc::records::kMarkdownBody);
  EXPECT_EQ(unedited.edited_ms, 200);

  // This copy was edited at 500, after the remembered edit at 300, so its own body stays.
  ServerHistoryMessage newer{
      {"srv", "12", "a", 1, "server's", std::nullopt, std::nullopt}, 6, 500, std::nullopt};
  changes.merge(newer);
  EXPECT_EQ(newer.message.body, "server's");

  ServerHistoryMessage deleted{
      {"srv", "12", "a", 1, "gone", std::nullopt, std::nullopt}, 7, std::nullopt, std::nullopt};
  changes.merge(deleted);
  EXPECT_EQ(deleted.deleted_ms, 400);
  EXPECT_EQ(deleted.message.body, "");

  // Same server and sequence number as the first entry but channel 13, so no key matches.
  ServerHistoryMessage other{
      {"srv", "13", "a", 1, "kept", std::nullopt, std::nullopt}, 5, std::nullopt, std::nullopt};
  changes.merge(other);
  EXPECT_EQ(other.message.body, "kept");
  EXPECT_NE(changes.find(key(5)), nullptr);  // entries stay after a merge
}

TEST(PendingChanges, TheOldestChangeGoesPastTheBound) {
  PendingChanges changes;
  for (std::int64_t i = 0; i < 1'024; ++i) changes.remember({key(i), std::nullopt, i});
  changes.remember({key(0), "again", 1});  // not a new key: nothing goes
  EXPECT_EQ(changes.size(), 1'024U);
  // Key 0 was changed last but added first, so it goes and key 1 stays.
  changes.remember({key(1'024), std::nullopt, 1});
  EXPECT_EQ(changes.size(), 1'024U);
  EXPECT_EQ(changes.find(key(0)), nullptr);
  EXPECT_NE(changes.find(key(1)), nullptr);
  EXPECT_NE(changes.find(key(1'024)), nullptr);
}

TEST(NonceMap, TheSmallestNonceMakesRoom) {
  NonceMap map;
  // First bytes run from 255 down to 0, so the smallest nonce is also the newest: dropping by age
  // would remove 255 instead.
  for (int i = 0; i < 256; ++i) map.insert(nonce(static_cast<std::uint8_t>(255 - i), 7), i);
  map.insert(nonce(3, 7), 99);  // present: replaced, nothing goes
  EXPECT_EQ(map.size(), 256U);
  // Room is made before the insert, so 0,7 goes, and 0,8, which sorts just above it, comes in.
  map.insert(nonce(0, 8), 1);  // smaller than every entry, yet the smallest old one goes
  EXPECT_EQ(map.size(), 256U);
  EXPECT_FALSE(map.contains(nonce(0, 7)));
  EXPECT_TRUE(map.contains(nonce(0, 8)));
  // The value is the replacement 99, not the 252 stored by the loop; the second take finds
  // nothing.
  EXPECT_EQ(map.take(nonce(3, 7)), 99);
  EXPECT_FALSE(map.take(nonce(3, 7)));
}

}  // namespace
}  // namespace marvek::client::native::storage
