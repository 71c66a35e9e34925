// One live message into a full conversation, with the trim the open view applies, against a
// binary-search insert into a sorted vector of rows.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "client/timeline/timeline.hpp"

namespace {

using marvek::client::client::ConversationRecord;
using marvek::client::timeline::MessageRecord;
using marvek::client::timeline::MessageRow;

// The timestamp follows n, so a message made from a larger n is newer than all earlier ones: n =
// 999 gives 9,990 and n = 1,000 gives 10,000.
MessageRecord message(std::int64_t n) {
  MessageRecord m;
  m.seq = n;
  m.message_id = n;
  m.timestamp = n * 10;
  m.author = "someone";
  m.text = "a message of an ordinary length, about one line of chat";
  return m;
}

void BM_InsertRow(benchmark::State& state) {
  const auto n = static_cast<std::int64_t>(state.range(0));
  ConversationRecord conversation;
  for (std::int64_t i = 0; i < n; ++i) {
    marvek::client::timeline::insert_row(conversation, message(i));
  }
  // The set-up used 0 to n - 1, so the first timed message is n and each later one is the newest
  // so far.
  std::int64_t next = n;
  for (auto _ : state) {
    marvek::client::timeline::insert_row(conversation, message(next++));
    // The trim is timed together with the insert. Without it the conversation would grow with the
    // iteration count, and the result would depend on how long the run lasts.
    marvek::client::timeline::keep_newest_rows(conversation, static_cast<std::size_t>(n));
    benchmark::DoNotOptimize(conversation.rows.data());
  }
}
BENCHMARK(BM_InsertRow)->Arg(1'000);

void BM_VectorInsertSorted_Baseline(benchmark::State& state) {
  const auto n = static_cast<std::int64_t>(state.range(0));
  std::vector<MessageRow> rows;
  for (std::int64_t i = 0; i < n; ++i)
    rows.push_back(marvek::client::timeline::message_row(message(i)));
  std::int64_t next = n;
  const auto key = [](const MessageRow& r) { return r.timestamp; };
  for (auto _ : state) {
    auto row = marvek::client::timeline::message_row(message(next++));
    // The new timestamp is the largest, so the search ends at rows.end() and the insert shifts no
    // row. The erase at the front then moves the other n rows down by one.
    auto at = std::ranges::upper_bound(rows, row.timestamp, {}, key);
    rows.insert(at, std::move(row));
    rows.erase(rows.begin());
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_VectorInsertSorted_Baseline)->Arg(1'000);

}  // namespace

BENCHMARK_MAIN();
