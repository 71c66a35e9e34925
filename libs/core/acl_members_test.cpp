#include "core/acl_members.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>

#include "core/admin.hpp"

namespace marvek::core::admin {
namespace {

using Ids = std::vector<std::uint32_t>;

Ids reference_set(Ids ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

AclSnapshot reference_normalize(AclSnapshot s) {
  for (AclGroup& g : s.groups) {
    g.add = reference_set(g.add);
    g.remove = reference_set(g.remove);
    g.inherited_members = reference_set(g.inherited_members);
  }
  std::stable_sort(s.groups.begin(), s.groups.end(),
                   [](const AclGroup& x, const AclGroup& y) { return x.name < y.name; });
  return s;
}

// Ids that a multiplicative hash sends to one slot of a table sized for `n` of them, the shape
// that makes a hash set give up and sort instead.
Ids colliding_ids(std::size_t n) {
  const int shift = 64 - std::countr_zero(std::bit_ceil(std::max<std::size_t>(16, 2 * n)));
  Ids ids;
  for (std::uint64_t x = 1; ids.size() < n; ++x) {
    if (((x * std::uint64_t{0x9E3779B97F4A7C15}) >> shift) == 0) {
      ids.push_back(static_cast<std::uint32_t>(x));
    }
  }
  return ids;
}

// Member lists of the shapes that take different paths: short, close together, spread over 32
// bits, close together but for one far id, with 0 and the largest id, and colliding.
Ids random_list(std::mt19937& random, int shape) {
  const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 3000)(random);
  Ids ids(n);
  switch (shape) {
    case 0:
      ids.resize(n % 70 + 1);
      for (auto& id : ids) id = random() % 50;
      break;
    case 1: {
      const std::uint32_t base = random();
      for (auto& id : ids) id = base + static_cast<std::uint32_t>(random() % (n * 2));
      break;
    }
    case 2:
      for (auto& id : ids) id = random();
      break;
    case 3:
      for (auto& id : ids) id = static_cast<std::uint32_t>(random() % n);
      ids[random() % n] = 0xFFFFFFF0u;
      break;
    case 4:
      for (auto& id : ids)
        id = (random() % 4 == 0) ? (random() % 2 == 0 ? 0 : 0xFFFFFFFFu) : random();
      break;
    default:
      ids = colliding_ids(std::min<std::size_t>(n, 600));
      break;
  }
  return ids;
}

// The same set in another order and with other repeats, or a set that differs by one id in the
// way that is hardest to see: same length, same smallest and largest id where it can.
Ids variant(std::mt19937& random, Ids ids, bool same) {
  std::shuffle(ids.begin(), ids.end(), random);
  if (random() % 2 == 0) ids.push_back(ids[random() % ids.size()]);
  if (same) return ids;
  const Ids set = reference_set(ids);
  switch (random() % 4) {
    case 0: {  // one id replaced by a new one
      std::uint32_t fresh = random();
      while (std::binary_search(set.begin(), set.end(), fresh)) ++fresh;
      if (set.size() > 2) {
        const std::uint32_t gone = set[1 + random() % (set.size() - 2)];
        std::replace(ids.begin(), ids.end(), gone, fresh);
      } else {
        ids.push_back(fresh);
      }
      break;
    }
    case 1: {  // every copy of one id dropped, its place taken by a repeat
      if (set.size() < 2) {
        ids.push_back(set[0] + 1);
        break;
      }
      const std::uint32_t gone = set[random() % set.size()];
      const std::uint32_t keep = gone == set[0] ? set[1] : set[0];
      std::replace(ids.begin(), ids.end(), gone, keep);
      break;
    }
    case 2: {  // one id more, next to an existing one
      std::uint32_t fresh = set[random() % set.size()];
      while (std::binary_search(set.begin(), set.end(), fresh)) ++fresh;
      ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(random() % ids.size()), fresh);
      break;
    }
    default:  // one id past either end
      if (set.back() != 0xFFFFFFFFu) {
        ids.push_back(set.back() + 1);
      } else if (set[0] != 0) {
        ids.push_back(set[0] - 1);
      } else {
        std::uint32_t fresh = 1;
        while (std::binary_search(set.begin(), set.end(), fresh)) ++fresh;
        ids.push_back(fresh);
      }
      break;
  }
  return ids;
}

TEST(AclMembers, MatchSortAndUnique) {
  std::mt19937 random(7);
  MemberScratch scratch;
  for (int round = 0; round < 600; ++round) {
    SCOPED_TRACE(round);
    const int shape = round % 6;
    const Ids a = random_list(random, shape);
    const bool same = random() % 2 == 0;
    const Ids b = variant(random, a, same);
    const bool want = reference_set(a) == reference_set(b);
    EXPECT_EQ(same_member_set(a, b, scratch), want) << "shape " << shape;
    EXPECT_EQ(same_member_set(b, a, scratch), want) << "shape " << shape;
    Ids sorted = b;
    sort_unique_members(sorted, scratch);
    EXPECT_EQ(sorted, reference_set(b)) << "shape " << shape;
    EXPECT_TRUE(same_member_set(sorted, b, scratch));
  }
  // Sorted lists, equal or not, and empty ones.
  EXPECT_TRUE(same_member_set(Ids{1, 2, 3}, Ids{1, 2, 3}, scratch));
  EXPECT_FALSE(same_member_set(Ids{1, 2, 3}, Ids{1, 2, 4}, scratch));
  EXPECT_FALSE(same_member_set(Ids{1, 2, 3}, Ids{1, 1, 2, 3, 3, 4}, scratch));
  EXPECT_TRUE(same_member_set(Ids{}, Ids{}, scratch));
  EXPECT_FALSE(same_member_set(Ids{}, Ids{0}, scratch));
  EXPECT_TRUE(same_member_set(Ids{0, 0}, Ids{0}, scratch));
}

// same_server_acl is equality of the normalised snapshots, and normalize_acl is sort + unique
// with groups in stable name order.
TEST(AclMembers, ServerAclMatchesNormalisedEquality) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    AclSnapshot a;
    a.channel_id = 4;
    const std::size_t groups = random() % 6;
    for (std::size_t g = 0; g < groups; ++g) {
      AclGroup group;
      group.name = std::string(1, static_cast<char>('a' + random() % 4));  // repeats too
      group.add = random_list(random, static_cast<int>(random() % 6));
      if (random() % 2 == 0) group.remove = random_list(random, static_cast<int>(random() % 6));
      if (random() % 3 == 0) group.inherited_members = {static_cast<std::uint32_t>(random() % 9)};
      group.inherited = random() % 2 == 0;
      a.groups.push_back(std::move(group));
    }
    a.acls.push_back(group_rule("all", 0x2, 0));
    EXPECT_EQ(normalize_acl(a), reference_normalize(a));

    AclSnapshot b = a;
    // Groups of equal names keep their order in both, so only distinct names may swap places.
    std::stable_sort(b.groups.begin(), b.groups.end(),
                     [](const AclGroup& x, const AclGroup& y) { return x.name > y.name; });
    for (AclGroup& g : b.groups) {
      g.add = variant(random, g.add, true);
      if (!g.remove.empty()) g.remove = variant(random, g.remove, true);
    }
    if (!b.groups.empty() && random() % 2 == 0) {
      AclGroup& g = b.groups[random() % b.groups.size()];
      switch (random() % 4) {
        case 0:
          g.add = variant(random, g.add, false);
          break;
        case 1:
          g.inherited_members.push_back(100);
          break;
        case 2:
          g.inherit = !g.inherit;
          break;
        default:
          g.name += "x";
          break;
      }
    }
    const bool want = reference_normalize(a) == reference_normalize(b);
    EXPECT_EQ(same_server_acl(a, b), want);
    EXPECT_EQ(same_server_acl(b, a), want);
  }
}

}  // namespace
}  // namespace marvek::core::admin
