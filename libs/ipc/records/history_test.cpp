/*
 * Pins the bytes of the history records and checks how much memory a list decoder takes for a
 * large claimed count. The golden test reuses one message and its bytes inside the larger records,
 * so a change to the message has to be made in both constants. The allocation test decodes into a
 * vector with a tracking allocator and then reads the largest request from it.
 */
#include "ipc/records/history.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "ipc/framing_test_support.hpp"

namespace marvek::ipc::records {
namespace {

using framing::from_bytes;
using framing::to_bytes;
using framing::testing::expect_golden;

// Text goes in without a length, so the count has to be written before it, as in 3, "srv".
Bytes wire(std::initializer_list<std::variant<int, std::string_view>> parts) {
  Bytes out;
  for (const auto& part : parts) {
    if (const int* byte = std::get_if<int>(&part))
      out.push_back(static_cast<std::uint8_t>(*byte));
    else
      out.insert(out.end(), std::get<1>(part).begin(), std::get<1>(part).end());
  }
  return out;
}

const HistoryMessage kMessage{"srv", "#a", "bo", -1, "hi", kMarkupBody, true};
// The 0x01 after "bo" is the time -1 in zigzag form. The closing 1, 1, 1, 1 is the format, present
// and markup, then the own flag, present and true.
const Bytes kMessageBytes = wire({3, "srv", 2, "#a", 2, "bo", 0x01, 2, "hi", 1, 1, 1, 1});

TEST(HistoryRecords, GoldenBytes) {
  expect_golden(kMessage, kMessageBytes, "history message");
  expect_golden(HistoryMessage{"srv", "#a", "bo", -1, "hi", std::nullopt, std::nullopt},
                wire({3, "srv", 2, "#a", 2, "bo", 0x01, 2, "hi", 0, 0}),
                "message without a format or an own flag");
  // Markdown and false are both zero but present, so they are 1, 0 each, unlike the bare zeros
  // above.
  expect_golden(HistoryMessage{"srv", "#a", "bo", -1, "hi", kMarkdownBody, false},
                wire({3, "srv", 2, "#a", 2, "bo", 0x01, 2, "hi", 1, 0, 1, 0}),
                "someone else's message");
  Bytes server = kMessageBytes;
  // Zigzag doubles 300 to 600, which is 0xD8 0x04 (88 + 4 * 128). The edit time 5 is 1 and then
  // 0x0A, and the absent delete time is 0.
  for (int b : {0xD8, 0x04, 0x01, 0x0A, 0x00}) server.push_back(static_cast<std::uint8_t>(b));
  expect_golden(ServerHistoryMessage{kMessage, 300, 5, std::nullopt}, server,
                "server history message");
  expect_golden(SearchCursor{1, -2, 3}, wire({0x02, 0x03, 0x06}), "search cursor");
  // The limit is unsigned and not doubled: 500 is 0xF4 0x03 (116 + 3 * 128).
  expect_golden(HistorySearch{{"a", "b"}, std::nullopt, "q", SearchCursor{1, -2, 3}, 500},
                wire({2, 1, "a", 1, "b", 0, 1, "q", 1, 0x02, 0x03, 0x06, 0xF4, 0x03}),
                "history search");
  expect_golden(HistorySearch{{}, "#a", "", std::nullopt, 0}, wire({0, 1, 2, "#a", 0, 0, 0}),
                "search of one channel");

  // A present seq is a zigzag varint after its tag: -1 is 0x01, 1 is 0x02.
  Bytes stored = wire({0x0E});
  stored.insert(stored.end(), kMessageBytes.begin(), kMessageBytes.end());
  for (int b : {0x01, 0x01, 0x00, 0x01, 0x02}) stored.push_back(static_cast<std::uint8_t>(b));
  expect_golden(StoredMessage{7, kMessage, -1, std::nullopt, 1}, stored, "stored message");
}

// Remembers the largest allocation made through it.
template <class T>
struct TrackingAllocator {
  using value_type = T;
  // Counted in bytes, one counter per T, and never reset, so it holds the maximum over all uses
  // with that T.
  static inline std::size_t largest = 0;
  TrackingAllocator() = default;
  // Containers need this conversion to rebind the allocator to another type.
  template <class U>
  TrackingAllocator(const TrackingAllocator<U>&) {}  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t n) {
    largest = std::max(largest, n * sizeof(T));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }
  friend bool operator==(const TrackingAllocator&, const TrackingAllocator&) = default;
};

TEST(HistoryRecords, ForgedListCountNeverAllocatesAhead) {
  // A page whose count claims as many rows as there are bytes left, each far larger in memory
  // than one byte, and as many as the lists' allowance holds: at most 1 MiB is taken in
  // advance, and the first row fails.
  constexpr std::uint64_t kCount = framing::kMaxDecodedListBytes / sizeof(StoredMessage);
  Bytes page = *to_bytes(kCount);
  // Adds one byte per claimed row. 0xFF has the continuation bit set, so the first row's id never
  // ends, hence BadVarint.
  page.resize(page.size() + kCount, 0xFF);
  using Rows = std::vector<StoredMessage, TrackingAllocator<StoredMessage>>;
  auto got = from_bytes<Rows>(page);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), framing::CodecFailure::BadVarint);
  // Shows that the decoder did allocate through this type; otherwise the upper bound would hold
  // trivially.
  EXPECT_GT(TrackingAllocator<StoredMessage>::largest, 0u);
  EXPECT_LE(TrackingAllocator<StoredMessage>::largest, std::size_t{1} << 20);
}

}  // namespace
}  // namespace marvek::ipc::records
