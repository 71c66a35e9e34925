#pragma once

// The history search checked the same way on both backends: the SQLite unit tests and the
// PostgreSQL peer tests run these cases on a freshly migrated database.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "storage/history/search.hpp"
#include "storage/history/write.hpp"
#include "storage/history_cases.hpp"

namespace marvek::storage::testing {

using ipc::records::HistorySearch;
using ipc::records::SearchCursor;
using ipc::storage::reply::SearchPage;

inline constexpr std::int64_t kNow = 100'000'000'000;

inline HistorySearch search_for(std::string query, std::uint16_t limit = 100,
                                std::vector<std::string> servers = {"srv"}) {
  HistorySearch s;
  s.servers = std::move(servers);
  s.query = std::move(query);
  s.limit = limit;
  return s;
}

inline SearchPage run_search(sql::Connection& c, const HistorySearch& s) {
  auto page = history::search_history(c, s, kNow);
  EXPECT_TRUE(page) << s.query << ": " << page.error().debug();
  return page ? *page : SearchPage{};
}

inline std::vector<std::int64_t> hit_ids(const SearchPage& page) {
  std::vector<std::int64_t> out;
  for (const auto& h : page.hits) out.push_back(h.id);
  return out;
}

inline std::int64_t append(sql::Connection& c, std::string author, std::string body,
                           std::int64_t time = kNow, std::string server = "srv",
                           std::string channel = "general") {
  return history::append_message(
             c, HistoryMessage{std::move(server), std::move(channel), std::move(author), time,
                               std::move(body), std::nullopt, std::nullopt})
      .value();
}

// Words, prefixes, phrases, the author filter and the server and channel filters.
inline void search_matches_words_phrases_and_authors(sql::Connection& c) {
  const std::int64_t hw = append(c, "Ann", "Hello World");
  const std::int64_t wh = append(c, "ANNA", "world, hello!");
  const std::int64_t helper = append(c, "bob", "a helper says hello" + kMark + "IMG" + kMark);
  const std::int64_t pct = append(c, "an%x", "percent hello");
  const std::int64_t under = append(c, "a_b", "under hello");
  const std::int64_t plain = append(c, "aXb", "plain hello");
  const std::int64_t other_server = append(c, "Ann", "hello world", kNow, "other");
  const std::int64_t other_channel = append(c, "Ann", "hello world", kNow, "srv", "random");
  const std::int64_t greek = append(c, "Ζωή", "ΟΔΟΣ ΣΑ");
  const std::int64_t gone = append(c, "Dora", "hello world");
  ASSERT_TRUE(
      c.execute("UPDATE messages SET seq = 7 WHERE id = $1", std::vector<sql::Value>{gone}));
  ASSERT_TRUE(history::delete_message(c, "srv", "general", 7, 5).value());

  struct Case {
    std::string query;
    std::vector<std::int64_t> ids;  // any order
  };
  const Case cases[] = {
      {"hello wor", {hw, wh, other_channel}},
      {"hello wor ", {}},
      {"HELLO WORLD", {hw, wh, other_channel}},
      {"\"hello world\"", {hw, other_channel}},
      {"\"world hello\"", {wh}},
      {"\"hello wor", {hw, other_channel}},
      {"hel", {hw, wh, helper, pct, under, plain, other_channel}},
      {"img", {}},  // inline image data is not searched
      {"from:ann", {hw, wh, other_channel}},
      {"from:ANNA", {wh}},
      {"From:ann world", {hw, wh, other_channel}},
      {"from:an%", {pct}},
      {"from:a_", {under}},
      {"from:dora", {}},  // a deleted message is found neither by author
      {"from:zz", {}},
      {"οδος σα", {greek}},
      {"\"ΟΔΟΣ σ", {greek}},
      {"from:ζω", {greek}},
      {"   ", {}},
  };
  for (const auto& k : cases) {
    auto ids = hit_ids(run_search(c, search_for(k.query)));
    std::ranges::sort(ids);
    auto want = k.ids;
    std::ranges::sort(want);
    EXPECT_EQ(ids, want) << k.query;
  }

  // Exact server and channel filters.
  HistorySearch two = search_for("hello world", 100, {"other", "srv"});
  auto both = hit_ids(run_search(c, two));
  std::ranges::sort(both);
  EXPECT_EQ(both, (std::vector<std::int64_t>{hw, wh, other_server, other_channel}));
  HistorySearch in_channel = search_for("hello", 100);
  in_channel.channel = "random";
  EXPECT_EQ(hit_ids(run_search(c, in_channel)), std::vector<std::int64_t>{other_channel});
  in_channel.query = "from:ann";
  EXPECT_EQ(hit_ids(run_search(c, in_channel)), std::vector<std::int64_t>{other_channel});
  EXPECT_TRUE(run_search(c, search_for("hello", 100, {})).hits.empty());

  // Hits carry the visible text and the stored author.
  const SearchPage page = run_search(c, search_for("helper"));
  ASSERT_EQ(page.hits.size(), 1u);
  EXPECT_EQ(page.hits[0].message.body, "a helper says hello\n");
  EXPECT_EQ(page.hits[0].message.author, "bob");
  EXPECT_FALSE(page.indexing);
  EXPECT_FALSE(page.next);
}

// Ranking: shorter and newer first; equal scores by descending id; the cursor continues exactly
// after the last hit without repeats, and the author-only search pages by id.
inline void search_ranks_and_continues(sql::Connection& c) {
  const std::int64_t old = append(c, "Ann", "rank me", kNow - 2'592'000'000);
  const std::int64_t longer = append(c, "Ann", "rank me " + std::string(1000, 'x'));
  std::vector<std::int64_t> equal;
  for (int i = 0; i < 5; ++i) equal.push_back(append(c, "Ann", "rank me"));
  const std::int64_t future = append(c, "Ann", "rank me", kNow + 1'000'000'000);

  SearchPage first = run_search(c, search_for("rank"));
  // The 1,000 extra characters weigh less than 30 days.
  const std::vector<std::int64_t> want = {future,   equal[4], equal[3], equal[2],
                                          equal[1], equal[0], longer,   old};
  EXPECT_EQ(hit_ids(first), want);

  std::vector<std::int64_t> paged;
  HistorySearch s = search_for("rank", 3);
  for (int round = 0; round < 10; ++round) {
    const SearchPage page = run_search(c, s);
    for (const auto id : hit_ids(page)) paged.push_back(id);
    if (!page.next) break;
    EXPECT_EQ(page.next->now_ms, kNow);
    EXPECT_EQ(page.next->id, page.hits.back().id);
    s.cursor = page.next;
  }
  EXPECT_EQ(paged, want);

  std::vector<std::int64_t> by_author;
  s = search_for("from:an", 4);
  for (int round = 0; round < 10; ++round) {
    const SearchPage page = run_search(c, s);
    for (const auto& h : page.hits) by_author.push_back(h.id);
    if (!page.next) break;
    EXPECT_EQ(page.next->score, 0);
    s.cursor = page.next;
  }
  EXPECT_EQ(by_author.size(), 8u);
  EXPECT_TRUE(std::ranges::is_sorted(by_author, std::greater<>()));

  // limit 0 is one hit.
  EXPECT_EQ(run_search(c, search_for("rank", 0)).hits.size(), 1u);
}

// The limits are checked before anything runs; the page size is capped at 100 and the text
// budget ends a page early, the first hit always taken.
inline void search_limits_and_budget(sql::Connection& c) {
  const auto refused = [&](const HistorySearch& s) {
    auto page = history::search_history(c, s, kNow);
    return !page && page.error().kind() == StorageError::Kind::InvalidSearch &&
           page.error().message() == "the search exceeds the storage limits";
  };
  EXPECT_TRUE(refused(search_for(std::string(513, 'a'))));
  EXPECT_FALSE(refused(search_for(std::string(512, 'a'))));
  EXPECT_TRUE(refused(search_for("a", 10, std::vector<std::string>(65, "srv"))));
  EXPECT_FALSE(refused(search_for("a", 10, std::vector<std::string>(64, "srv"))));
  EXPECT_TRUE(refused(search_for("a", 10, {std::string(513, 's')})));
  EXPECT_FALSE(refused(search_for("a", 10, {std::string(512, 's')})));
  HistorySearch channel = search_for("a", 10, {"srv", "other"});
  channel.channel = "general";
  EXPECT_TRUE(refused(channel));
  channel.servers = {"srv"};
  channel.channel = std::string(513, 'c');
  EXPECT_TRUE(refused(channel));

  for (int i = 0; i < 105; ++i) append(c, "Ann", "many");
  const SearchPage capped = run_search(c, search_for("many", 500));
  EXPECT_EQ(capped.hits.size(), 100u);
  EXPECT_TRUE(capped.next);

  // Hits of 40,000 bytes: two fit in the budget, the third ends the page.
  for (int i = 0; i < 3; ++i) append(c, "Ann", "big " + std::string(40'000, 'y'));
  const SearchPage budget = run_search(c, search_for("big"));
  EXPECT_EQ(budget.hits.size(), 2u);
  ASSERT_TRUE(budget.next);
  // A hit larger than the budget is a page of its own.
  const std::int64_t huge = append(c, "Ann", "huge " + std::string(200'000, 'z'));
  append(c, "Ann", "huge " + std::string(200'000, 'z'));
  HistorySearch one_huge = search_for("huge");
  const SearchPage alone = run_search(c, one_huge);
  ASSERT_EQ(alone.hits.size(), 1u);
  ASSERT_TRUE(alone.next);
  one_huge.cursor = alone.next;
  EXPECT_EQ(hit_ids(run_search(c, one_huge)), std::vector<std::int64_t>{huge});
}

// A hostile server's extreme timestamps neither fail the search nor rank past age 0.
inline void search_survives_extreme_times(sql::Connection& c) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t ancient = append(c, "Ann", "edge", kMin);
  const std::int64_t late = append(c, "Ann", "edge", kMax);
  const std::int64_t now = append(c, "Ann", "edge", kNow);
  const SearchPage page = run_search(c, search_for("edge"));
  EXPECT_EQ(hit_ids(page), (std::vector<std::int64_t>{now, late, ancient}));
  HistorySearch with_cursor = search_for("edge");
  with_cursor.cursor = SearchCursor{kMin, kMax, kMax};
  EXPECT_EQ(run_search(c, with_cursor).hits.size(), 3u);
  with_cursor.cursor = SearchCursor{kMax, kMax, kMax};
  EXPECT_EQ(run_search(c, with_cursor).hits.size(), 3u);
}

// Both backends cut a text into the same words, runs of letters and digits: the words inside a
// host name, an address or a decimal are found one by one and as the whole, and a NUL is only a
// break between words. PostgreSQL's text holds no NUL: there a stored one reads back as U+FFFD,
// with the rest of the message whole, also in a key.
inline void search_finds_the_words_inside_names_and_numbers(sql::Connection& c) {
  const std::string with_nul("before\0after tail", 17);
  const std::string nul_channel("general\0x", 9);
  const std::int64_t host = append(c, "Ann", "See github.com/marvek now");
  const std::int64_t mail = append(c, "Ann", "Write to a.b@Example.org");
  const std::int64_t number = append(c, "Ann", "version 1.5 or 10,000");
  const std::int64_t nul = append(c, "Ann", with_nul);
  const std::int64_t keyed = append(c, "Ann", "keyed", kNow, "srv", nul_channel);
  const std::int64_t turkish = append(c, "Ann", "İSTANBUL");
  const std::int64_t hindi = append(c, "Ann", "हिंदी");

  struct Case {
    std::string query;
    std::vector<std::int64_t> ids;  // any order
  };
  const Case cases[] = {
      {"github ", {host}},
      {"com ", {host}},
      {"marvek ", {host}},
      {"github.com", {host}},
      {"\"github com\"", {host}},
      {"\"com github\"", {}},
      {"example ", {mail}},
      {"b ", {mail}},
      {"a.b@example.org", {mail}},
      {"\"b example\" org", {mail}},
      {"1.5", {number}},
      {"5 ", {number}},
      {"15 ", {}},
      {"000 ", {number}},
      {"10,000", {number}},
      {"after ", {nul}},
      {"\"before after tail\"", {nul}},
      {"keyed", {keyed}},
      // A word the index makes nothing of is no condition, and alone it finds nothing.
      {"github \u24B6", {host}},
      {"\u24B6", {}},
      {"İstanbul", {turkish}},
      {"हिंदी", {hindi}},
  };
  for (const auto& k : cases) {
    auto ids = hit_ids(run_search(c, search_for(k.query)));
    std::ranges::sort(ids);
    auto want = k.ids;
    std::ranges::sort(want);
    EXPECT_EQ(ids, want) << k.query;
  }

  const std::string kept =
      c.backend() == sql::Backend::Sqlite ? with_nul : std::string("before\uFFFDafter tail");
  const SearchPage page = run_search(c, search_for("tail"));
  ASSERT_EQ(page.hits.size(), 1u);
  EXPECT_EQ(page.hits[0].message.body, kept);
  EXPECT_EQ(stored_row(c, nul)->body, kept);
  // The key with a NUL is its own conversation.
  HistorySearch in_channel = search_for("keyed");
  in_channel.channel = "general";
  EXPECT_TRUE(run_search(c, in_channel).hits.empty());
  in_channel.channel = nul_channel;
  EXPECT_EQ(hit_ids(run_search(c, in_channel)), std::vector<std::int64_t>{keyed});
}

#define MARVEK_SEARCH_CASES(X)                \
  X(search_matches_words_phrases_and_authors) \
  X(search_ranks_and_continues)               \
  X(search_limits_and_budget)                 \
  X(search_survives_extreme_times)            \
  X(search_finds_the_words_inside_names_and_numbers)

}  // namespace marvek::storage::testing
