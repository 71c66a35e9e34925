// Writing 200 saved servers with large channel trees in the metadata form: the text must fit
// 8 MiB by dropping the largest trees first, and that should cost about one plain serialisation
// of the same list, not one serialisation of the whole list per dropped tree.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "session/config/servers.hpp"

namespace {

using marvek::session::config::CachedChannel;
using marvek::session::config::ServerBookmark;

// `servers` bookmarks with 4,096 channels each; names differ in length so that the trees differ
// in size and the order of dropping matters.
std::vector<ServerBookmark> bookmarks(std::size_t servers) {
  std::vector<ServerBookmark> list;
  for (std::size_t s = 0; s < servers; ++s) {
    ServerBookmark b;
    b.id = fmt::format("{:08x}-0000-4000-8000-000000000000", s);
    b.name = fmt::format("Server {}", s);
    b.host = "voice.example.org";
    b.port = 64738;
    b.username = "ann";
    b.managed = s % 2 == 1;
    b.cached_channels.reserve(4096);
    for (std::uint32_t c = 0; c < 4096; ++c) {
      b.cached_channels.push_back({c, c == 0 ? std::nullopt : std::optional<std::uint32_t>(c / 8),
                                   "Channel " + std::to_string(c) + std::string(s % 7, 'x'),
                                   static_cast<std::int32_t>(c % 50)});
    }
    list.push_back(std::move(b));
  }
  return list;
}

void BM_MetadataFormWithinLimit(benchmark::State& state) {
  const auto list = bookmarks(static_cast<std::size_t>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    auto text = marvek::session::config::servers_metadata_text(list);
    if (!text) state.SkipWithError(text.error().message().c_str());
    size = text ? text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_MetadataFormWithinLimit)->Arg(200)->Unit(benchmark::kMillisecond);

// One serialisation of the whole list as it stands, trees and all.
void BM_PlainSerialisation_Baseline(benchmark::State& state) {
  const auto list = bookmarks(static_cast<std::size_t>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    auto text = marvek::session::config::bookmarks_full_json(list);
    size = text ? text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_PlainSerialisation_Baseline)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
