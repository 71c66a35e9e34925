/*
 * Checks FlatTable against std::map as the model, with text keys and a hash that forces
 * collisions. The first test applies one random operation to both containers per step and compares
 * their whole contents after it; the second pins down the order after a bulk drop and the use of a
 * table that was emptied. The generator's seed is fixed, so a failing step comes back on the next
 * run.
 */
#include "math/flat_table.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>

namespace marvek::desktop::math {
namespace {

// Few distinct hashes, so that probe runs are long, wrap around the index and interleave.
struct CrowdedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept {
    // The remainder leaves at most 37 hashes, so the 300 keys used below fall about eight to a
    // hash. The multiplier is odd, which keeps different remainders different.
    return std::hash<std::string_view>{}(key) % 37 * 0x9e3779b97f4a7c15ULL;
  }
};
struct SameText {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};
using Table = FlatTable<std::string, int, CrowdedHash, SameText>;

void expect_same(const Table& table, const std::map<std::string, int>& model) {
  ASSERT_EQ(table.size(), model.size());
  for (const auto& [key, value] : model) {
    const auto it = table.find(std::string_view(key));
    ASSERT_NE(it, table.end()) << key;
    EXPECT_EQ(it->second, value) << key;
  }
  for (const auto& [key, value] : table) EXPECT_TRUE(model.contains(key)) << key;
}

// Inserts, erases, reassignments and bulk drops in a random order agree with an ordered map
// after every step, across the index's growth.
TEST(FlatTable, AgreesWithAMapThroughInsertsErasesAndRetains) {
  std::mt19937 random(11);
  Table table;
  std::map<std::string, int> model;
  for (int step = 0; step < 6000; ++step) {
    const std::string key = "k" + std::to_string(random() % 300);
    const int value = static_cast<int>(random() % 1000);
    switch (random() % 10) {
      case 0:
      case 1:
      case 2:
      case 3: {
        const auto [it, inserted] = table.try_emplace(key, value);
        EXPECT_EQ(inserted, model.emplace(key, value).second);
        EXPECT_EQ(it->second, model.at(key));
        break;
      }
      case 4:
      case 5:
        EXPECT_EQ(table.erase(key), model.erase(key));
        break;
      case 6:
        table.insert_or_assign(key, value);
        model.insert_or_assign(key, value);
        break;
      case 7:
        // A drop removes about half the entries on average, so it runs on few steps and leaves the
        // table room to grow in between.
        if (step % 50 == 0) {
          const int below = static_cast<int>(random() % 1000);
          table.retain([below](const Table::value_type& item) { return item.second >= below; });
          std::erase_if(model, [below](const auto& item) { return item.second < below; });
        }
        break;
      default:
        EXPECT_EQ(table.contains(key), model.contains(key));
        break;
    }
    expect_same(table, model);
    // The ASSERTs in expect_same return from that helper alone, so the loop has to stop itself at
    // the first disagreement.
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(FlatTable, RetainKeepsOrderAndEmptyingItLeavesItUsable) {
  Table table;
  for (int i = 0; i < 40; ++i) table.try_emplace("k" + std::to_string(i), i);
  table.retain([](const Table::value_type& item) { return item.second % 3 == 0; });
  // The multiples of 3 from 0 to 39 are 14 of the 40 values.
  ASSERT_EQ(table.size(), 14u);
  int previous = -1;
  for (const auto& [key, value] : table) {
    EXPECT_GT(value, previous);
    previous = value;
  }
  EXPECT_THROW((void)table.at(std::string_view("k1")), std::out_of_range);
  table.retain([](const Table::value_type&) { return false; });
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.find(std::string_view("k0")), table.end());
  EXPECT_TRUE(table.try_emplace("k0", 5).second);
  EXPECT_EQ(table.at(std::string_view("k0")), 5);
}

}  // namespace
}  // namespace marvek::desktop::math
