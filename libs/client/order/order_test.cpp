/*
 * Checks the saved order on small hand-built clients, without a runtime. The tests compare both
 * the ids and the positions, because the snapshot is built from the positions and would show a
 * mismatch between the two.
 */
#include "client/order/order.hpp"

#include <gtest/gtest.h>

namespace marvek::client::order {
namespace {

// Sets the id on the entry and on its bookmark: ordering matches the entry's id, while ids_of
// reads the bookmark's.
client::Client with_entries(std::vector<std::string> ids) {
  client::Client c;
  for (auto& id : ids) {
    client::ServerEntry e;
    e.id = id;
    e.bookmark.id = id;
    c.servers.push_back(std::move(e));
  }
  return c;
}

std::vector<std::string> ids_of(const std::vector<core::servers::ServerBookmark>& list) {
  std::vector<std::string> out;
  for (const auto& b : list) out.push_back(b.id);
  return out;
}

TEST(SavedOrder, NormalizeDropsUnknownAndRepeatedIdsAndAppendsNewOnes) {
  auto c = with_entries({"a", "b", "c"});
  c.saved_order = {"b", "x", "b", "a"};
  normalize_saved_order(c);
  EXPECT_EQ(c.saved_order, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(c.order_index, (std::vector<std::size_t>{1, 0, 2}));
  EXPECT_EQ(ids_of(client::saved_servers_snapshot(c)), c.saved_order);
}

TEST(SavedOrder, ReorderChecksTheListAndChangesNothingOnFailure) {
  auto c = with_entries({"a", "b", "c"});
  normalize_saved_order(c);
  struct Case {
    std::vector<std::string> ids;
    std::string error;
  };
  // The first case fails on its length; the other two have the right length and fail at their
  // third id, one repeated and one unknown.
  const std::vector<Case> refused = {
      {{"a", "b"}, "The saved server list changed. Try reordering it again."},
      {{"a", "b", "b"}, "Server order must contain each current saved server exactly once."},
      {{"a", "b", "z"}, "Server order must contain each current saved server exactly once."},
  };
  for (const auto& k : refused) {
    auto r = reorder_servers(c, k.ids);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), k.error);
    EXPECT_EQ(c.saved_order, (std::vector<std::string>{"a", "b", "c"}));
  }
  // Equality with a bool holds only for a result that carries a value, so this also proves the
  // request was not refused.
  EXPECT_EQ(reorder_servers(c, {"a", "b", "c"}), false);
  EXPECT_EQ(reorder_servers(c, {"c", "a", "b"}), true);
  EXPECT_EQ(c.order_index, (std::vector<std::size_t>{2, 0, 1}));
  EXPECT_EQ(ids_of(client::saved_servers_snapshot(c)), (std::vector<std::string>{"c", "a", "b"}));
}

TEST(SavedOrder, BookmarksSortByTheSavedOrderUnknownLast) {
  client::Client c;
  c.saved_order = {"b", "a"};
  std::vector<core::servers::ServerBookmark> list;
  // z and y are both unknown and stand in reverse alphabetical order, so the expected tail shows
  // that incoming order is kept.
  for (const auto* id : {"z", "a", "y", "b"}) {
    core::servers::ServerBookmark b;
    b.id = id;
    list.push_back(std::move(b));
  }
  EXPECT_EQ(ids_of(bookmarks_in_saved_order(c, list)),
            (std::vector<std::string>{"b", "a", "z", "y"}));
}

}  // namespace
}  // namespace marvek::client::order
