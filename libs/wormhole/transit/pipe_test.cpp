#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <random>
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
  const std::vector<Bytes> records = {pattern(0, 1),        pattern(3, 2),  pattern(1000, 3),
                                      pattern(3u << 20, 4), pattern(17, 5), pattern(300'000, 6),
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

// Finishing ends our direction and returns once the peer has read it all and ended its own, also
// when the peer still sends first; a peer that never ends costs the patience, no more.
TEST(RecordPipe, FinishWaitsForThePeerToEndItsSide) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  RecordPipe a{UniqueFd(pair[0]), key(1), key(2)};
  RecordPipe b{UniqueFd(pair[1]), key(2), key(1)};
  ASSERT_TRUE(a.send(as_bytes("ack")).has_value());
  std::thread peer([&] {
    const auto got = b.receive();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::string(got->begin(), got->end()), "ack");
    ASSERT_TRUE(b.send(as_bytes("late words")).has_value());  // dropped by the finishing side
    const auto end = b.receive();                             // our shutdown: the end of stream
    EXPECT_FALSE(end.has_value());
    b = RecordPipe{UniqueFd(), key(2), key(1)};  // closes the peer's end
  });
  a.finish(std::chrono::minutes(1));  // would hang the test if the peer's end went unseen
  peer.join();

  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  RecordPipe c{UniqueFd(pair[0]), key(1), key(2)};
  const UniqueFd silent(pair[1]);
  c.finish(std::chrono::milliseconds(20));
  RecordPipe{UniqueFd(), key(1), key(2)}.finish(std::chrono::minutes(1));  // no connection
}

// A peer that neither reads nor sends fails a receive, and a send larger than the connection
// holds, once the idle limit has passed without a byte moving; a peer that reads slowly but
// steadily keeps a long send going well past the limit.
TEST(RecordPipe, AWaitPastTheIdleLimitFailsWithPeerSilent) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  RecordPipe a{UniqueFd(pair[0]), key(1), key(2), 200ms};
  UniqueFd peer(pair[1]);

  auto start = Clock::now();
  const auto got = a.receive();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), WormholeError::Kind::PeerSilent) << got.error().debug();
  EXPECT_GE(Clock::now() - start, 150ms);
  EXPECT_LT(Clock::now() - start, 10s);

  start = Clock::now();
  const auto sent = a.send(pattern(8u << 20, 1));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().kind(), WormholeError::Kind::PeerSilent) << sent.error().debug();
  EXPECT_LT(Clock::now() - start, 10s);

  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  std::optional<RecordPipe> b{std::in_place, UniqueFd(pair[0]), key(1), key(2), 200ms};
  peer = UniqueFd(pair[1]);
  const Bytes record = pattern(2u << 20, 2);
  std::thread reader([&] {
    std::uint8_t buffer[64 * 1024];
    for (;;) {
      std::this_thread::sleep_for(20ms);
      if (::read(peer.get(), buffer, sizeof buffer) <= 0) return;  // until the pipe closes
    }
  });
  start = Clock::now();
  const auto steady = b->send(record);
  const auto took = Clock::now() - start;
  b.reset();
  reader.join();
  ASSERT_TRUE(steady.has_value()) << steady.error().debug();
  EXPECT_GT(took, 200ms);  // the limit bounds each wait, not the whole send
}

// Sizes from empty to larger than a batch, so batches hold one record or many.
std::vector<Bytes> random_records(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t pick = random() % 4;
    const std::size_t size = pick == 0   ? random() % 64
                             : pick == 1 ? random() % 4096
                             : pick == 2 ? 256 * 1024
                                         : random() % (1600 * 1024);
    out.push_back(pattern(size, static_cast<std::uint8_t>(random())));
  }
  return out;
}

Bytes read_to_end(int fd) {
  Bytes out;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return out;
    out.insert(out.end(), buffer, buffer + n);
  }
}

// Batches sealed side by side on the crew give the very bytes of sealing one record after the
// other.
TEST(RecordPipe, BatchesSealedTogetherMatchSealingOneByOne) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    const std::vector<Bytes> records = random_records(60, seed);
    RecordSealer one_by_one(key(9));
    Bytes expected;
    for (const Bytes& r : records) one_by_one.seal(r, expected);

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd theirs(pair[1]);
    std::thread writer([&, fd = UniqueFd(pair[0])]() mutable {
      RecordPipe pipe{std::move(fd), key(9), key(8)};
      for (std::size_t i = 0; i < records.size(); ++i) {
        const Bytes& r = records[i];
        if (i % 7 == 3) {
          ASSERT_TRUE(pipe.send(r).has_value());
          continue;
        }
        const auto room = pipe.begin_record(r.size());
        std::copy(r.begin(), r.end(), room.begin());
        ASSERT_TRUE(pipe.end_record(r.size()).has_value());
      }
      ASSERT_TRUE(pipe.flush().has_value());
    });
    const Bytes got = read_to_end(theirs.get());
    writer.join();
    EXPECT_TRUE(got == expected) << "seed " << seed << ": " << got.size() << " bytes against "
                                 << expected.size();
  }
}

// Records opened side by side come out whole and in order; a broken one ends the connection
// just where it lies, after every record before it, however many one read brought.
TEST(RecordPipe, RecordsOpenedTogetherStopAtTheFirstBrokenOne) {
  struct Case {
    const char* name;
    void (*breaks)(Bytes& stream, std::size_t at);  // `at`: where the broken record starts
    const char* error;
  };
  const Case cases[] = {
      {"intact", nullptr, nullptr},
      {"flipped byte", [](Bytes& s, std::size_t at) { s[at + 4 + kRecordOverhead] ^= 1; },
       "transit record does not open"},
      {"wrong number", [](Bytes& s, std::size_t at) { s[at + 4 + 23] ^= 1; },
       "transit record out of order"},
      {"oversized length", [](Bytes& s, std::size_t at) { s[at] = 0x7f; },
       "transit record too large"},
  };
  const std::vector<Bytes> records = random_records(40, 7);
  for (const Case& c : cases) {
    const std::size_t broken = c.breaks ? 25 : records.size();
    RecordSealer sealer(key(5));
    Bytes stream;
    std::size_t at = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (i == broken) at = stream.size();
      sealer.seal(records[i], stream);
    }
    if (c.breaks) c.breaks(stream, at);

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::optional<RecordPipe> pipe{std::in_place, UniqueFd(pair[1]), key(6), key(5)};
    // The writer stops when the pipe, having ended, closes its side.
    std::thread writer([&, fd = UniqueFd(pair[0])] {
      for (std::size_t sent = 0; sent < stream.size();) {
        const ssize_t n =
            ::send(fd.get(), stream.data() + sent, stream.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
    });
    for (std::size_t i = 0; i < broken; ++i) {
      const auto got = pipe->receive_in_place();
      ASSERT_TRUE(got.has_value()) << c.name << " " << i << ": " << got.error().debug();
      EXPECT_TRUE(std::equal(got->begin(), got->end(), records[i].begin(), records[i].end()))
          << c.name << " " << i;
    }
    if (c.error) {
      for (int again = 0; again < 2; ++again) {  // and it stays ended
        const auto got = pipe->receive_in_place();
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error().text(), c.error) << c.name;
      }
    }
    pipe.reset();
    writer.join();
  }
}

}  // namespace
}  // namespace marvek::wormhole::transit
