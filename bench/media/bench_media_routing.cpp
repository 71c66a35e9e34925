// One microphone packet routed to every server that takes the microphone, against copying its
// bytes that many times: the routing's own share is the table scan and the channel offers.

#include <benchmark/benchmark.h>

#include <vector>

#include "client/media/route_fixture.hpp"

namespace {

using namespace marvek;
using namespace marvek::client::media;

constexpr std::size_t kOpusBytes = 120;  // a 20 ms frame at about 48 kbit/s

void BM_RoutePacket(benchmark::State& state) {
  testing::RouteFixture f;
  std::vector<session::connection::Receiver<VoicePacket>> links;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    links.push_back(f.add_server("server-" + std::to_string(i), 1, 72'000));
  }
  const ipc::media::event::Packet packet{f.task->token, 0, Bytes(kOpusBytes, 0x5A), false};
  std::size_t queued = 0;
  for (auto _ : state) {
    f.task->route_packet(packet);
    // The drivers' side: their packets are taken outside the measured time, in batches, so
    // the links never fill.
    if (++queued == client::native::kVoiceLinkCapacity) {
      state.PauseTiming();
      for (auto& link : links) {
        while (link.try_receive()) {
        }
      }
      queued = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_RoutePacket)->Arg(8);

void BM_CopyPacket_Baseline(benchmark::State& state) {
  const Bytes opus(kOpusBytes, 0x5A);
  for (auto _ : state) {
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      Bytes copy = opus;
      benchmark::DoNotOptimize(copy.data());
      benchmark::ClobberMemory();
    }
  }
}
BENCHMARK(BM_CopyPacket_Baseline)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
