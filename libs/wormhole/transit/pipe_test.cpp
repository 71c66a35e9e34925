#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "wormhole/transit/connect.hpp"

namespace marvek::wormhole::transit {
namespace {

SecretBytes key(std::uint8_t fill) {
  SecretBytes k(32);
  for (auto& b : k.mutable_view()) b = fill;
  return k;
}

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return out;
}

// Records queued in batches, bulk ones larger than one read, and a small answer: each arrives
// whole and in order, and queued records go out before their sender waits for the answer.
TEST(RecordPipe, BatchedAndLargeRecordsArriveWholeAndInOrder) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  RecordPipe a{UniqueFd(pair[0]), key(1), key(2)};
  RecordPipe b{UniqueFd(pair[1]), key(2), key(1)};
  const std::vector<Bytes> records = {pattern(0, 1),       pattern(3, 2),     pattern(1000, 3),
                                      pattern(3u << 20, 4), pattern(17, 5),    pattern(300'000, 6),
                                      pattern(1, 7)};
  std::optional<Bytes> answer;
  std::thread sender([&] {
    for (const Bytes& r : records) {
      const auto room = a.begin_record(r.size() + 10);  // room for more than is used
      std::copy(r.begin(), r.end(), room.begin());
      ASSERT_TRUE(a.end_record(r.size()).has_value());
    }
    auto got = a.receive();  // no flush: the wait itself sends what is queued
    if (got) answer = std::move(*got);
  });
  for (const Bytes& r : records) {
    const auto got = b.receive_in_place();
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_TRUE(std::equal(got->begin(), got->end(), r.begin(), r.end())) << r.size();
  }
  ASSERT_TRUE(b.send(as_bytes("ack")).has_value());
  sender.join();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(std::string(answer->begin(), answer->end()), "ack");
}

}  // namespace
}  // namespace marvek::wormhole::transit
