// The checks the ACL editor runs on every server reply, beside a plain copy of the same ACL
// (`BM_CopyAcl_Baseline/<case>`): the editor's work on a reply should stay within a small factor
// of copying it, and within a UI frame (16 ms).
//
// The largest ACL the editor ever compares is bounded twice. Its limits allow 4,096 rules,
// 1,024 groups with 256-byte names and 8,192 member ids per group, but every ACL it compares
// arrived from the server in one control frame, whose body is at most 8,388,607 bytes. The
// connection's decoder takes a group's id lists packed or unpacked; packed costs one varint per
// id (unpacked adds a key byte to each), so the densest reply is packed, and since member ids are
// what the comparisons spend their time on, it spends its bytes on ids: full lists of 8,192 ids
// in as many groups as fit (with names of a few bytes and no rules), then one shorter group in
// the bytes that are left. How many ids that is depends on the ids' varint lengths, one case per
// layout:
//   frame/repeated  ids below 128, one byte each, repeats allowed: the most ids a frame holds
//                   (1,022 groups, 8,371,310 ids);
//   frame/close     each group's ids 0 to 8,191 (two bytes for most), as registered user ids
//                   are (516 groups, 4,222,960 ids);
//   frame/spread    ids spread over the whole 32-bit range, five bytes for most (208 groups,
//                   1,698,360 ids).
// (The counters `groups`, `ids` and `body_bytes` show them for each run.)
// These are built as packed wire bodies and decoded by the connection's own ACL decoder, so each
// case is a reply that one frame can carry. Ids are in random order, and the comparisons read the
// second ACL with every list and the group order shuffled again: the most work a comparison can
// have. frame/close_sorted is the usual case of lists already in order.
//
// The other cases fill the editor's limits instead (4,096 rules, 1,024 groups, 256-byte names);
// with 64 or 1,024 ids per group they fit a frame. beyond_frame/8192x1024/... is the limits'
// theoretical worst case (about 32 MB of ids), which no single reply can carry; it shows the
// scaling only.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/admin.hpp"
#include "session/connection/acl.hpp"
#include "session/proto/control.hpp"

namespace {

namespace admin = marvek::core::admin;
namespace proto = marvek::session::proto;
using admin::AclGroup;
using admin::AclSnapshot;

enum class Layout { Repeated, Close, Spread };

struct Case {
  std::string name;
  bool frame = false;  // the densest reply one frame can carry; else filled to the limits
  Layout layout = Layout::Close;
  std::size_t ids_per_group = admin::kMaxGroupMemberIds;  // limits cases
  bool shuffled = true;
};

// ---- the densest reply in one frame ----------------------------------------------------------

void put_varint(std::vector<std::uint8_t>& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_delimited(std::vector<std::uint8_t>& out, std::uint32_t field,
                   const std::vector<std::uint8_t>& bytes) {
  put_varint(out, (field << 3) | 2);
  put_varint(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Group g's ids: the same set in every reply; `order` decides only the order of each list.
std::vector<std::vector<std::uint32_t>> group_ids(Layout layout, std::size_t g, std::size_t n,
                                                  std::uint32_t order) {
  std::mt19937 content(static_cast<std::uint32_t>(g) + 1);
  std::vector<std::uint32_t> ids(n);
  switch (layout) {
    case Layout::Repeated:
      for (std::uint32_t& id : ids) id = content() % 128;
      break;
    case Layout::Close:
      std::iota(ids.begin(), ids.end(), 0u);
      std::shuffle(ids.begin(), ids.end(), content);
      break;
    case Layout::Spread:
      for (std::uint32_t& id : ids) id = static_cast<std::uint32_t>(content());
      break;
  }
  std::vector<std::vector<std::uint32_t>> lists(3);
  const std::size_t third = n / 3;
  lists[0].assign(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(third));
  lists[1].assign(ids.begin() + static_cast<std::ptrdiff_t>(third),
                  ids.begin() + static_cast<std::ptrdiff_t>(2 * third));
  lists[2].assign(ids.begin() + static_cast<std::ptrdiff_t>(2 * third), ids.end());
  std::mt19937 shuffle(order * 7919 + static_cast<std::uint32_t>(g));
  for (auto& list : lists) {
    if (order == 0) {
      std::sort(list.begin(), list.end());
    } else {
      std::shuffle(list.begin(), list.end(), shuffle);
    }
  }
  return lists;
}

// One ChanGroup field of the Acl message: name, then add, remove and inherited_members packed.
std::vector<std::uint8_t> group_field(Layout layout, std::size_t g, std::size_t n,
                                      std::uint32_t order) {
  std::vector<std::uint8_t> group;
  std::string name = std::to_string(g * 7919 % 1031);  // distinct, not in name order
  put_delimited(group, 1, std::vector<std::uint8_t>(name.begin(), name.end()));
  const auto lists = group_ids(layout, g, n, order);
  for (std::uint32_t field = 5; field <= 7; ++field) {
    std::vector<std::uint8_t> packed;
    for (const std::uint32_t id : lists[field - 5]) put_varint(packed, id);
    put_delimited(group, field, packed);
  }
  std::vector<std::uint8_t> out;
  put_delimited(out, 3, group);
  return out;
}

// The body of the densest Acl reply: channel 1, then groups while they fit; the same groups and
// sizes for every `order`.
std::vector<std::uint8_t> frame_body(Layout layout, std::uint32_t order) {
  std::vector<std::uint8_t> body = {0x08, 0x01};
  std::vector<std::size_t> sizes;
  const auto fits = [&body](const std::vector<std::uint8_t>& more) {
    return body.size() + more.size() <= proto::kMaxControlBody;
  };
  for (std::size_t g = 0; g < admin::kMaxGroups; ++g) {
    std::vector<std::uint8_t> group = group_field(layout, g, admin::kMaxGroupMemberIds, 0);
    if (!fits(group)) {
      // The longest shorter group that still fits.
      std::size_t lo = 0;
      std::size_t hi = admin::kMaxGroupMemberIds;
      while (lo + 1 < hi) {
        const std::size_t mid = (lo + hi) / 2;
        (fits(group_field(layout, g, mid, 0)) ? lo : hi) = mid;
      }
      if (lo > 0) sizes.push_back(lo);
      break;
    }
    sizes.push_back(admin::kMaxGroupMemberIds);
    body.insert(body.end(), group.begin(), group.end());
  }
  body.resize(2);
  for (std::size_t g = 0; g < sizes.size(); ++g) {
    const std::vector<std::uint8_t> group = group_field(layout, g, sizes[g], order);
    body.insert(body.end(), group.begin(), group.end());
  }
  return body;
}

std::optional<AclSnapshot> frame_acl(Layout layout, std::uint32_t order, std::size_t& bytes) {
  const std::vector<std::uint8_t> body = frame_body(layout, order);
  bytes = body.size();
  if (body.size() > proto::kMaxControlBody) return std::nullopt;
  auto decoded = proto::decode_control<proto::Acl>(marvek::ByteView(body));
  if (!decoded) return std::nullopt;
  return marvek::session::connection::acl_snapshot(*decoded);
}

// ---- filled to the editor's limits -----------------------------------------------------------

AclSnapshot limits_acl(std::size_t ids_per_group, bool shuffled, bool spread, std::uint32_t seed) {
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
    group.add.assign(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(third));
    group.remove.assign(ids.begin() + static_cast<std::ptrdiff_t>(third),
                        ids.begin() + static_cast<std::ptrdiff_t>(2 * third));
    group.inherited_members.assign(ids.begin() + static_cast<std::ptrdiff_t>(2 * third), ids.end());
    if (shuffled) {
      for (auto* list : {&group.add, &group.remove, &group.inherited_members}) {
        std::shuffle(list->begin(), list->end(), random);
      }
    }
    group.inherited = g % 2 == 0;
    acl.groups.push_back(std::move(group));
  }
  if (seed != 1) std::reverse(acl.groups.begin(), acl.groups.end());
  return acl;
}

// ---- the benchmarks --------------------------------------------------------------------------

// The ACL as it first arrived and the same ACL in another order. Benchmarks run case by case, so
// only the current case is kept.
struct Pair {
  const Case* of = nullptr;
  AclSnapshot a, b;
  std::size_t ids = 0, bytes = 0;
  bool ok = false;
};

const Pair& pair_for(const Case& c) {
  static Pair pair;
  if (pair.of == &c) return pair;
  pair = Pair{};
  pair.of = &c;
  if (c.frame) {
    const std::uint32_t other = c.shuffled ? 2 : 0;
    std::size_t other_bytes = 0;
    auto a = frame_acl(c.layout, c.shuffled ? 1 : 0, pair.bytes);
    auto b = frame_acl(c.layout, other, other_bytes);
    if (!a || !b) return pair;
    pair.a = std::move(*a);
    pair.b = std::move(*b);
    std::reverse(pair.b.groups.begin(), pair.b.groups.end());
  } else {
    const bool spread = c.layout == Layout::Spread;
    pair.a = limits_acl(c.ids_per_group, c.shuffled, spread, 1);
    pair.b = limits_acl(c.ids_per_group, c.shuffled, spread, 2);
  }
  for (const AclGroup& g : pair.a.groups) {
    pair.ids += g.add.size() + g.remove.size() + g.inherited_members.size();
  }
  pair.ok = static_cast<bool>(admin::check_server_acl(pair.a)) &&
            static_cast<bool>(admin::check_server_acl(pair.b));
  return pair;
}

bool ready(benchmark::State& state, const Pair& p) {
  if (!p.ok) {
    state.SkipWithError("not a reply within the limits");
    return false;
  }
  state.counters["groups"] = static_cast<double>(p.a.groups.size());
  state.counters["ids"] = static_cast<double>(p.ids);
  if (p.bytes != 0) state.counters["body_bytes"] = static_cast<double>(p.bytes);
  return true;
}

void check_server_acl(benchmark::State& state, const Case& c) {
  const Pair& p = pair_for(c);
  if (!ready(state, p)) return;
  for (auto _ : state) {
    auto checked = admin::check_server_acl(p.a);
    benchmark::DoNotOptimize(checked);
  }
}

void normalize_acl(benchmark::State& state, const Case& c) {
  const Pair& p = pair_for(c);
  if (!ready(state, p)) return;
  for (auto _ : state) {
    AclSnapshot normal = admin::normalize_acl(p.a);
    benchmark::DoNotOptimize(normal);
  }
}

// The save check: the draft's base against a fresh reply holding the same ACL in another order.
void same_server_acl(benchmark::State& state, const Case& c) {
  const Pair& p = pair_for(c);
  if (!ready(state, p)) return;
  if (!admin::same_server_acl(p.a, p.b)) return state.SkipWithError("ACLs differ");
  for (auto _ : state) benchmark::DoNotOptimize(admin::same_server_acl(p.a, p.b));
}

// The save confirmation: what was sent against what was read back.
void same_local_settings(benchmark::State& state, const Case& c) {
  const Pair& p = pair_for(c);
  if (!ready(state, p)) return;
  if (!admin::same_local_settings(p.a, p.b)) return state.SkipWithError("ACLs differ");
  for (auto _ : state) benchmark::DoNotOptimize(admin::same_local_settings(p.a, p.b));
}

void copy_acl(benchmark::State& state, const Case& c) {
  const Pair& p = pair_for(c);
  if (!ready(state, p)) return;
  for (auto _ : state) {
    AclSnapshot copy = p.a;
    benchmark::DoNotOptimize(copy);
  }
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"frame/repeated", true, Layout::Repeated},
      {"frame/close", true, Layout::Close},
      {"frame/close_sorted", true, Layout::Close, admin::kMaxGroupMemberIds, false},
      {"frame/spread", true, Layout::Spread},
      {"limits/ids:64/sorted", false, Layout::Close, 64, false},
      {"limits/ids:64/shuffled", false, Layout::Close, 64, true},
      {"limits/ids:1024/sorted", false, Layout::Close, 1024, false},
      {"limits/ids:1024/shuffled", false, Layout::Close, 1024, true},
      {"beyond_frame/8192x1024/close_sorted", false, Layout::Close, 8192, false},
      {"beyond_frame/8192x1024/close", false, Layout::Close, 8192, true},
      {"beyond_frame/8192x1024/spread", false, Layout::Spread, 8192, true},
  };
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  using Fn = void (*)(benchmark::State&, const Case&);
  const std::pair<const char*, Fn> benchmarks[] = {
      {"BM_CheckServerAcl", check_server_acl}, {"BM_NormalizeAcl", normalize_acl},
      {"BM_SameServerAcl", same_server_acl},   {"BM_SameLocalSettings", same_local_settings},
      {"BM_CopyAcl_Baseline", copy_acl},
  };
  // Case by case, so that each case's ACLs are built once.
  for (const Case& c : cases()) {
    for (const auto& [name, fn] : benchmarks) {
      benchmark::RegisterBenchmark((std::string(name) + "/" + c.name).c_str(),
                                   [fn = fn, &c](benchmark::State& s) { fn(s, c); })
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
