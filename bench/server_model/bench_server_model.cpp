// Syncing a channel tree the way mumble-server sends it (every channel, then the links of each),
// beside a plain copy of the same records. The ratio must stay flat as the tree grows: the
// symmetric-link step may not make a sync quadratic. `BM_SyncFullyLinkedChannels` links every
// channel with every other: the links alone are quadratic, and the far sides of each message must
// not add a copy of every far record (which made it cubic). `BM_ResendLargeUser` resends a user
// holding the largest avatar and comment with states that change one flag: each must cost what
// the flag does, not copies of the held values.

#include <benchmark/benchmark.h>

#include <array>

#include "session/connection/model_test_support.hpp"
#include "session/proto/send.hpp"

namespace marvek::session::connection {
namespace {

constexpr std::uint32_t kNeighbours = 4;

// Channel i links to the next kNeighbours channels (and so, symmetrically, to the previous).
std::set<std::uint32_t> links_of(std::uint32_t id, std::uint32_t count) {
  std::set<std::uint32_t> links;
  for (std::uint32_t d = 1; d <= kNeighbours; ++d) {
    if (id >= d) links.insert(id - d);
    if (id + d < count) links.insert(id + d);
  }
  return links;
}

std::vector<Bytes> sync_frames(std::uint32_t count) {
  std::vector<Bytes> frames;
  for (std::uint32_t id = 0; id < count; ++id) {
    proto::ChannelState c;
    c.channel_id = id;
    if (id != 0) c.parent = 0;
    c.name = "Channel number " + std::to_string(id);
    frames.push_back(proto::encode_channel_state(c));
  }
  for (std::uint32_t id = 0; id < count; ++id) {
    proto::ChannelState c;
    c.channel_id = id;
    const auto links = links_of(id, count);
    c.links.assign(links.begin(), links.end());
    frames.push_back(proto::encode_channel_state(c));
  }
  return frames;
}

// Each iteration hands `frames` (channel states) to a fresh connection; `events` is room for
// the events they make.
void replay_channel_states(benchmark::State& state, const std::vector<Bytes>& frames,
                           std::size_t events, std::uint32_t count) {
  for (auto _ : state) {
    testing::ModelHarness h(events);
    for (const Bytes& body : frames) h.frame(7, body);
    benchmark::DoNotOptimize(h.state.channels.size());
    state.PauseTiming();
    h.events();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_SyncLinkedChannels(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  const std::vector<Bytes> frames = sync_frames(count);
  replay_channel_states(state, frames, frames.size() + 1, count);
}

// The same records built and copied into a map, with their links, and no protocol.
void BM_CopyChannelRecords_Baseline(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  std::vector<ChannelRecord> records;
  for (std::uint32_t id = 0; id < count; ++id) {
    ChannelRecord r;
    r.id = id;
    r.name = "Channel number " + std::to_string(id);
    if (id != 0) r.parent = 0;
    r.links = links_of(id, count);
    records.push_back(std::move(r));
  }
  for (auto _ : state) {
    ChannelMap map;
    for (const ChannelRecord& r : records) map.emplace(r.id, r);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

std::vector<Bytes> fully_linked_frames(std::uint32_t count) {
  std::vector<Bytes> frames;
  for (std::uint32_t id = 0; id < count; ++id) {
    proto::ChannelState c;
    c.channel_id = id;
    if (id != 0) c.parent = 0;
    frames.push_back(proto::encode_channel_state(c));
  }
  for (std::uint32_t id = 0; id < count; ++id) {
    proto::ChannelState c;
    c.channel_id = id;
    for (std::uint32_t other = 0; other < count; ++other) {
      if (other != id) c.links.push_back(other);
    }
    frames.push_back(proto::encode_channel_state(c));
  }
  return frames;
}

void BM_SyncFullyLinkedChannels(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  const std::vector<Bytes> frames = fully_linked_frames(count);
  replay_channel_states(state, frames, 4 * frames.size(), count);
}

void BM_ResendLargeUser(benchmark::State& state) {
  constexpr std::size_t kBatch = 256;
  testing::ModelHarness h(2 * kBatch);
  h.sync();
  proto::UserState full;
  full.session = 2;
  full.name = "large";
  full.channel_id = 0;
  full.texture = Bytes(kMaxAvatarBytes, 7);
  full.comment = std::string(kMaxBlobTextBytes, 'c');
  h.frame(9, proto::encode_user_state(full));
  h.events();
  std::array<Bytes, 2> toggles;
  for (std::size_t i = 0; i < toggles.size(); ++i) {
    proto::UserState flag;
    flag.session = 2;
    flag.self_mute = i == 0;
    toggles[i] = proto::encode_user_state(flag);
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < kBatch; ++i) h.frame(9, toggles[i % 2]);
    state.PauseTiming();
    h.events();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}

BENCHMARK(BM_SyncFullyLinkedChannels)
    ->RangeMultiplier(2)
    ->Range(128, 1024)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResendLargeUser)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SyncLinkedChannels)
    ->RangeMultiplier(2)
    ->Range(512, 4096)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyChannelRecords_Baseline)
    ->RangeMultiplier(2)
    ->Range(512, 4096)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace marvek::session::connection

BENCHMARK_MAIN();
