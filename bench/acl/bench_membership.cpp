// The permissions editor's membership test on the deepest chain it walks (4,096 channels),
// beside building that chain (`BM_ChannelChain_Baseline/<depth>`): a named group inherited
// through every level should cost at most about twice the plain walk.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "acl/membership.hpp"

namespace {

using namespace marvek::acl_editor;

// A straight line of channels, each holding an inheritable "admin" group that inherits; the
// subject is added at the root and nowhere else, so the walk goes all the way up.
ChannelTable line(std::uint32_t depth) {
  ChannelTable t;
  for (std::uint32_t i = 0; i < depth; ++i) {
    ChannelEntry& e = t[i];
    if (i > 0) e.parent = i - 1;
    e.groups["admin"];
  }
  t[0].groups["admin"].add.insert(7);
  return t;
}

void BM_ChannelChain_Baseline(benchmark::State& state) {
  const auto depth = static_cast<std::uint32_t>(state.range(0));
  const ChannelTable t = line(depth);
  for (auto _ : state) benchmark::DoNotOptimize(channel_chain(t, depth - 1));
}

void BM_IsGroupMember(benchmark::State& state) {
  const auto depth = static_cast<std::uint32_t>(state.range(0));
  const ChannelTable t = line(depth);
  MembershipSubject s;
  s.account_id = 7;
  s.channel = depth - 1;
  for (auto _ : state)
    benchmark::DoNotOptimize(is_group_member(t, depth - 1, depth - 1, "admin", s));
}

BENCHMARK(BM_ChannelChain_Baseline)->Arg(64)->Arg(4096);
BENCHMARK(BM_IsGroupMember)->Arg(64)->Arg(4096);

}  // namespace
