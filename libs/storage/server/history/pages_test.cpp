// The parts of a page that need no database: clipping the reader's ranges and the byte budget.
#include "storage/server/history/pages.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "storage/server/history/markers.hpp"

namespace marvek::storage::server {
namespace {

using ipc::server::HistoryRow;
using ipc::server::SeqRange;
// The open end of a range, which a signed comparison would see as -1.
constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

TEST(HistoryRanges, ClipAsUnsignedNumbersAndReverseForDescendingFetches) {
  // Covers a start below the window, a single number, an open end and an inverted range.
  const std::vector<SeqRange> ranges = {{0, 5}, {8, 8}, {10, kTop}, {30, 20}};
  EXPECT_EQ(clip_ranges(ranges, 1, kTop, FetchOrder::Ascending),
            (std::vector<SeqRange>{{1, 5}, {8, 8}, {10, kTop}}));
  // {0, 5} is cut to {4, 5} and {10, kTop} to {10, 12}; the list is then reversed.
  EXPECT_EQ(clip_ranges(ranges, 4, 12, FetchOrder::Descending),
            (std::vector<SeqRange>{{10, 12}, {8, 8}, {4, 5}}));
  // The window read_page uses when nothing can lie before the anchor.
  EXPECT_TRUE(clip_ranges(ranges, 1, 0, FetchOrder::Ascending).empty());
  EXPECT_EQ(clip_ranges(ranges, kTop, kTop, FetchOrder::Ascending),
            (std::vector<SeqRange>{{kTop, kTop}}));
}

HistoryRow row(std::uint64_t seq, std::size_t bytes) {
  HistoryRow r;
  r.seq = seq;
  r.content = std::string(bytes, 'x');
  return r;
}

// Numbers run on from the older list into the newer one; trimming looks only at sizes and
// positions, so their order does not matter here.
PageParts parts_of(const std::vector<std::size_t>& older, const std::vector<std::size_t>& newer) {
  PageParts parts;
  std::uint64_t seq = 0;
  for (std::size_t n : older) parts.older.push_back(row(++seq, n));
  for (std::size_t n : newer) parts.newer.push_back(row(++seq, n));
  return parts;
}

// In the first case 500 bytes must fall to 250: the older part goes from 3 rows to 2, the tie then
// costs the newer part one, and the older part, larger again, loses another, leaving 1 and 1 with
// 200 bytes.
TEST(HistoryPageBudget, TheNewerPartLosesOnlyWhileItIsAtLeastAsLarge) {
  const struct {
    std::vector<std::size_t> older, newer;
    std::uint64_t budget;
    std::size_t older_left, newer_left;
    bool has_older, has_newer;
  } cases[] = {
      {{100, 100, 100}, {100, 100}, 250, 1, 1, true, true},
      {{100, 100, 100}, {100, 100}, 500, 3, 2, false, false},
      {{100, 100}, {100, 100}, 399, 2, 1, false, true},
      {{}, {10, 10, 10}, 0, 0, 1, false, true},
      {{10, 10}, {}, 0, 1, 0, true, false},
      {{5000}, {}, 0, 1, 0, false, false},  // one row stays, whatever its size
      {{}, {}, 0, 0, 0, false, false},
  };
  // The budget is printed on failure to help tell the cases apart.
  for (const auto& c : cases) {
    PageParts parts = parts_of(c.older, c.newer);
    trim_to_budget(parts, c.budget);
    EXPECT_EQ(parts.older.size(), c.older_left) << c.budget;
    EXPECT_EQ(parts.newer.size(), c.newer_left) << c.budget;
    EXPECT_EQ(parts.has_older, c.has_older) << c.budget;
    EXPECT_EQ(parts.has_newer, c.has_newer) << c.budget;
  }
}

// Covers both directions, policy to columns and columns to policy, with 1 and 36,500 days as the
// bounds.
TEST(HistoryRetention, DaysAreClampedBothWays) {
  namespace retention = ipc::server::retention;
  EXPECT_EQ(retention_columns(retention::Days{0}), (RetentionColumns{"days", 1}));
  EXPECT_EQ(retention_columns(retention::Days{4294967295u}), (RetentionColumns{"days", 36'500}));
  EXPECT_EQ(retention_columns(retention::Off{}), (RetentionColumns{"none", std::nullopt}));
  EXPECT_EQ(retention_columns(retention::Forever{}), (RetentionColumns{"forever", std::nullopt}));
  // 2^40 does not fit 32 bits and would narrow to 0, so the clamp has to act on the 64-bit value.
  EXPECT_EQ(retention_policy("days", std::int64_t{1} << 40),
            ipc::server::RetentionPolicy(retention::Days{36'500}));
  // The trailing space makes the text differ from "days", and the expected result is Forever, with
  // the count of 3 ignored.
  EXPECT_EQ(retention_policy("days ", 3), ipc::server::RetentionPolicy(retention::Forever{}));
  EXPECT_EQ(retention_policy("none", 3), ipc::server::RetentionPolicy(retention::Off{}));
}

}  // namespace
}  // namespace marvek::storage::server
