// The checks the ACL editor runs on every server reply, on the largest ACL its limits let
// through (4,096 rules and 1,024 groups with 256-byte names, 8,192 member ids per group), beside
// a plain copy of the same ACL: the editor's work on a reply should stay within a small factor of
// copying it, and within a UI frame. Arguments: member ids per group (8,192 is the most a server
// ACL may carry per group), whether the server sent them out of order, and whether they are
// spread over the whole 32-bit range instead of being the small consecutive numbers that
// registered user ids are. The comparisons read the second ACL in another order where the first
// is shuffled, which is the most work a comparison can have.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>

#include "core/admin.hpp"

namespace {

using marvek::core::admin::AclGroup;
using marvek::core::admin::AclSnapshot;

AclSnapshot largest_acl(std::size_t ids_per_group, bool shuffled, bool spread, std::uint32_t seed) {
  namespace admin = marvek::core::admin;
  std::mt19937 random(seed);
  AclSnapshot acl;
  acl.channel_id = 1;
  for (std::size_t i = 0; i < admin::kMaxRules; ++i) {
    std::string group(admin::kMaxNameBytes, 'r');
    group.replace(0, 5, std::to_string(10000 + i % 1024));
    acl.acls.push_back(admin::group_rule(std::move(group), 0x8, 0x4));
    acl.acls.back().inherited = i < 16;
  }
  for (std::size_t g = 0; g < admin::kMaxGroups; ++g) {
    AclGroup group;
    group.name.assign(admin::kMaxNameBytes, 'g');
    group.name.replace(0, 5, std::to_string(10000 + (g * 7919) % 1024));  // not in name order
    std::vector<std::uint32_t> ids(ids_per_group);
    std::mt19937 values(static_cast<std::uint32_t>(g));  // the same ids in every copy
    for (std::size_t k = 0; k < ids.size(); ++k) {
      ids[k] =
          spread ? static_cast<std::uint32_t>(values()) : static_cast<std::uint32_t>(k * 3 + g);
    }
    if (spread) std::sort(ids.begin(), ids.end());
    const std::size_t third = ids.size() / 3;
    group.add.assign(ids.begin(), ids.begin() + third);
    group.remove.assign(ids.begin() + third, ids.begin() + 2 * third);
    group.inherited_members.assign(ids.begin() + 2 * third, ids.end());
    if (shuffled) {
      for (auto* list : {&group.add, &group.remove, &group.inherited_members}) {
        std::shuffle(list->begin(), list->end(), random);
      }
    }
    group.inherited = g % 2 == 0;
    acl.groups.push_back(std::move(group));
  }
  return acl;
}

AclSnapshot acl_for(const benchmark::State& state, std::uint32_t seed) {
  return largest_acl(static_cast<std::size_t>(state.range(0)), state.range(1) != 0,
                     state.range(2) != 0, seed);
}

void args(benchmark::internal::Benchmark* b) {
  for (std::int64_t ids : {64, 1024, 8192}) {
    for (std::int64_t shuffled : {0, 1}) b->Args({ids, shuffled, 0});
  }
  b->Args({8192, 1, 1});
  b->ArgNames({"ids", "shuffled", "spread"})->Unit(benchmark::kMillisecond);
}

void BM_CheckServerAcl(benchmark::State& state) {
  const AclSnapshot acl = acl_for(state, 1);
  if (!marvek::core::admin::check_server_acl(acl)) state.SkipWithError("not within the limits");
  for (auto _ : state) {
    auto checked = marvek::core::admin::check_server_acl(acl);
    benchmark::DoNotOptimize(checked);
  }
}
BENCHMARK(BM_CheckServerAcl)->Apply(args);

void BM_NormalizeAcl(benchmark::State& state) {
  const AclSnapshot acl = acl_for(state, 1);
  for (auto _ : state) {
    AclSnapshot normal = marvek::core::admin::normalize_acl(acl);
    benchmark::DoNotOptimize(normal);
  }
}
BENCHMARK(BM_NormalizeAcl)->Apply(args);

// The save check: the draft's base against a fresh reply holding the same ACL in another order.
void BM_SameServerAcl(benchmark::State& state) {
  const AclSnapshot a = acl_for(state, 1);
  AclSnapshot b = acl_for(state, 2);
  std::reverse(b.groups.begin(), b.groups.end());
  if (!marvek::core::admin::same_server_acl(a, b)) state.SkipWithError("ACLs differ");
  for (auto _ : state) benchmark::DoNotOptimize(marvek::core::admin::same_server_acl(a, b));
}
BENCHMARK(BM_SameServerAcl)->Apply(args);

// The save confirmation: what was sent against what was read back.
void BM_SameLocalSettings(benchmark::State& state) {
  const AclSnapshot a = acl_for(state, 1);
  AclSnapshot b = acl_for(state, 2);
  std::reverse(b.groups.begin(), b.groups.end());
  if (!marvek::core::admin::same_local_settings(a, b)) state.SkipWithError("ACLs differ");
  for (auto _ : state) benchmark::DoNotOptimize(marvek::core::admin::same_local_settings(a, b));
}
BENCHMARK(BM_SameLocalSettings)->Apply(args);

void BM_CopyAcl_Baseline(benchmark::State& state) {
  const AclSnapshot acl = acl_for(state, 1);
  for (auto _ : state) {
    AclSnapshot copy = acl;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyAcl_Baseline)->Apply(args);

}  // namespace

BENCHMARK_MAIN();
