// The call-audio mode's two recurring costs. The link decision re-runs over the whole mirror
// after every change of the PipeWire graph: `BM_Relink/4095` on a mirror at the object limit with
// 512 wanted links that are all made already, beside one walk of the same four maps; goal within
// 10x. The mixing of remote shared streams: `BM_MixPass/16`, sixteen streams of 20 ms stereo
// packets mixed into one 10 ms block at their volumes, beside copying the block's 960 samples;
// goal within 20x.

#include <benchmark/benchmark.h>
#include <opus.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "media-worker/call_audio/pipewire/mirror.hpp"
#include "media-worker/call_audio/policy/policy.hpp"
#include "media-worker/call_audio/session.hpp"

namespace {

using namespace marvek;
using namespace media_worker;
using namespace media_worker::call_audio::pipewire;

class NullServer final : public Server {
 public:
  std::uint32_t node = 20;
  ProxyPtr bind(std::uint32_t, ObjectType, InfoListener) override {
    return std::make_unique<Proxy>();
  }
  void destroy_global(std::uint32_t) override {}
  ProxyPtr create_link(Props) override { return std::make_unique<Proxy>(); }
  std::uint32_t capture_node() override { return node; }
};

// Our client 10 with the capture node 20 (inputs 21, 22); 16 players with 16 mono ports each
// (512 wanted links, announced back as links of our client); a sink with input ports up to
// `objects`.
ShareGraph mirror(std::size_t objects) {
  ShareGraph g;
  g.clients[10] = {"Marvek", "worker", "4242", true};
  g.nodes[20] = {"Stream/Input/Audio", "Marvek", "worker", std::nullopt, 10, true};
  g.ports[21] = {"FL", 20, false, false};
  g.ports[22] = {"FR", 20, false, false};
  std::uint32_t id = 100;
  for (int player = 0; player < 16; ++player) {
    const auto client = id++;
    const auto node = id++;
    g.clients[client] = {"player", "pw-play", "900", true};
    g.nodes[node] = {"Stream/Output/Audio", "player", "pw-play", std::nullopt, client, true};
    for (int p = 0; p < 16; ++p) g.ports[id++] = {"MONO", node, true, false};
  }
  std::vector<std::pair<std::uint32_t, GraphPort>> outputs;
  for (const auto& [port_id, port] : g.ports) {
    if (port.is_output) outputs.emplace_back(port_id, port);
  }
  for (const auto& [port_id, port] : outputs) {
    for (const std::uint32_t input : {21U, 22U}) {
      g.links[id] = {10, port.node, 20};
      g.link_ports[id++] = {port_id, input};
    }
  }
  const auto sink = id++;
  g.nodes[sink] = {"Audio/Sink", "", "", std::nullopt, std::nullopt, true};
  while (g.object_count() < objects) g.ports[id++] = {"FL", sink, false, false};
  return g;
}

void BM_Relink(benchmark::State& state) {
  auto g = mirror(static_cast<std::size_t>(state.range(0)));
  NullServer server;
  (void)relink(g, server);  // makes the 512 links once
  if (g.own_links.size() != 512 || g.stop_reason) state.SkipWithError("unexpected mirror");
  for (auto _ : state) {
    const bool stop = relink(g, server);
    benchmark::DoNotOptimize(stop);
  }
}
BENCHMARK(BM_Relink)->Arg(4'095);

void BM_MapWalk_Baseline(benchmark::State& state) {
  const auto g = mirror(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const auto& [id, n] : g.nodes) sum += id + n.info_seen;
    for (const auto& [id, c] : g.clients) sum += id + c.info_seen;
    for (const auto& [id, p] : g.ports) sum += id + p.node;
    for (const auto& [id, l] : g.links) sum += id + l.input_node;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_MapWalk_Baseline)->Arg(4'095);

std::vector<Bytes> stereo_packets(std::size_t count) {
  int error = 0;
  ::OpusEncoder* encoder = opus_encoder_create(48'000, 2, OPUS_APPLICATION_AUDIO, &error);
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(128'000));
  std::vector<Bytes> out;
  std::array<float, 1'920> pcm{};
  std::array<unsigned char, 1'000> buffer{};
  for (std::size_t p = 0; p < count; ++p) {
    for (std::size_t i = 0; i < 960; ++i) {
      const double t = static_cast<double>(p * 960 + i) / 48'000.0;
      pcm[2 * i] = static_cast<float>(0.3 * std::sin(2764.6 * t));
      pcm[2 * i + 1] = static_cast<float>(0.3 * std::sin(4146.9 * t));
    }
    const int n = opus_encode_float(encoder, pcm.data(), 960, buffer.data(), buffer.size());
    out.emplace_back(buffer.begin(), buffer.begin() + std::max(n, 0));
  }
  opus_encoder_destroy(encoder);
  return out;
}

// Steady state: every stream gets its next 20 ms packet every other block.
void BM_MixPass(benchmark::State& state) {
  const auto packets = stereo_packets(100);
  const auto count = static_cast<std::uint64_t>(state.range(0));
  std::map<std::uint64_t, mixer::MixerStream> streams;
  std::map<std::uint64_t, float> volumes;
  for (std::uint64_t id = 1; id <= count; ++id) {
    streams.try_emplace(id, 0);
    volumes[id] = 0.5F;
  }
  auto now = std::chrono::steady_clock::now();
  std::uint64_t block_index = 0;
  auto feed = [&] {
    const auto& packet = packets[(block_index / 2) % packets.size()];
    for (auto& [id, s] : streams) {
      mixer::push_packet(s, {packet, block_index, 0, 1.0F, false}, now);
    }
  };
  std::array<playback::StereoFrame, mixer::kBlockFrames> block{};
  for (int warm = 0; warm < 20; ++warm, ++block_index, now += std::chrono::milliseconds(10)) {
    if (block_index % 2 == 0) feed();
    block.fill({});
    call_audio::mix_streams(streams, volumes, now, block);
  }
  for (auto _ : state) {
    if (block_index % 2 == 0) feed();
    block.fill({});
    call_audio::mix_streams(streams, volumes, now, block);
    benchmark::DoNotOptimize(block.data());
    ++block_index;
    now += std::chrono::milliseconds(10);
  }
}
BENCHMARK(BM_MixPass)->Arg(16);

void BM_Memcpy_Baseline(benchmark::State& state) {
  std::vector<double> from(static_cast<std::size_t>(state.range(0)), 0.25);
  std::vector<double> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * sizeof(double));
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Memcpy_Baseline)->Arg(960);

}  // namespace
BENCHMARK_MAIN();
