// History pages and server batches on a large history file. The file (1,000,000 messages by
// default, MARVEK_BENCH_MESSAGES to change it; 3 servers, 200 conversations, a Zipf-like word mix)
// is generated once per run into a temporary folder and removed at exit.
//
// Goals: BM_Page/50 (the newest page and a page before a mid-history id) within 3x of
// BM_IndexedSelect_Baseline/50 (two plain id-range selects of 50 rows); BM_StoreServer/128 (one
// batch, one commit) within 0.5x of BM_SingleInsert_Baseline/128 (128 rows, one commit each).
// BM_Search/<kind>/<messages> (a first page of 100 hits over all three servers for a rare word,
// a common word, a 3-letter prefix, a phrase and an author alone): the median over the kinds
// within 4x of BM_FtsMatchIds_Baseline/<messages> (a plain MATCH of the common word giving 101
// ids, no ranking). BM_SearchTwoLetterPrefix/<messages> is reported on its own: it must stay far
// below the desktop's 5 s call deadline.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "storage/history/database.hpp"
#include "storage/history/pages.hpp"
#include "storage/history/search.hpp"
#include "storage/history/write.hpp"
#include "storage/search_text/index.hpp"
#include "storage/search_text/text.hpp"

namespace {

using namespace marvek::storage;
using marvek::ipc::records::HistoryMessage;
using marvek::ipc::records::ServerHistoryMessage;

// Conversation numbers run from 0 to kConversations - 1 and belong to server number % kServers, so
// conversation 5 is #room-5 on server-2. Servers 0 and 1 get 67 conversations each and server 2
// gets 66. search_once names the three servers one by one, so a change of kServers must be carried
// over there.
constexpr int kServers = 3;
constexpr int kConversations = 200;

// Owns a fresh temporary directory: the constructor creates it and the destructor deletes it with
// its contents. An empty path_ means that no directory was created.
class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "marvek-bench-XXXXXX").string();
    // mkdtemp writes the name it picked over the six X characters, so pattern has to be a writable
    // string and is kept only after success.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Folder() {
    // With an error_code argument remove_all reports file system errors there instead of throwing,
    // and an exception leaving a destructor would end the program.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Words of 2 to 9 letters, drawn with a Zipf-like weight so a few are everywhere.
class Words {
 public:
  // Stores the reference without drawing from rng, so the word list is the same for any generator.
  // rng must outlive this object, and sentence() advances it along with the caller's own draws.
  explicit Words(std::mt19937_64& rng) : rng_(rng) {
    static constexpr const char* kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to",
                                                 "vi", "de", "an", "or", "el", "qu", "zy"};
    for (int i = 0; i < 5000; ++i) {
      std::string word;
      const int n = 1 + i % 4;
      // Writes i in base 14, lowest digit first, and shifts the syllable by 5 per position. Entry
      // 1 has two digits, 1 and 0, which pick syllables 1 and 5: "losa". Entry 4999 has four and
      // becomes "loquvimi". Digits beyond n are dropped, so short spellings repeat: entries 0 and
      // 28 are both "ka".
      for (int s = 0, v = i; s < n; ++s, v /= 14) word += kSyllables[(v + s * 5) % 14];
      words_.push_back(word);
      // The weights sum to about 9.1, so entry 1 (weight 1/2) comes up about once in 18 draws and
      // entry 4999 (weight 1/5000) about once in 45,000.
      weights_.push_back(1.0 / (i + 1));
    }
    pick_ = std::discrete_distribution<std::size_t>(weights_.begin(), weights_.end());
  }
  const std::string& word(std::size_t i) const { return words_.at(i); }
  std::string sentence() {
    std::uniform_int_distribution<int> length(3, 30);
    std::string out;
    const int n = length(rng_);
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += ' ';
      std::string word = words_[pick_(rng_)];
      // Subtracting 32 makes an ASCII capital of a lower-case letter, k (107) to K (75). The word
      // is a copy, so the list entry keeps its spelling.
      if (i == 0) word[0] = static_cast<char>(word[0] - 32);
      out += word;
    }
    out += '.';
    return out;
  }

 private:
  std::mt19937_64& rng_;
  std::vector<std::string> words_;
  std::vector<double> weights_;
  std::discrete_distribution<std::size_t> pick_;
};

// Accepts any result that tests as a bool and whose error() offers debug(). A failed step ends the
// program, because timings on a half-filled file would mean nothing.
template <class R>
void must(const R& result) {
  if (!result) {
    std::fprintf(stderr, "generating the history failed: %s\n", result.error().debug().c_str());
    std::abort();
  }
}

std::string server_name(int s) { return "server-" + std::to_string(s) + ".example.org"; }
std::string channel_name(int c) { return "#room-" + std::to_string(c); }

// Members are destroyed in reverse order, so the pool goes before the folder that holds its
// database file. connection comes from the pool and is shared by the benchmarks that read this
// file.
struct History {
  Folder folder;
  std::optional<history::HistoryPool> pool;
  sql::Connection* connection = nullptr;
  std::int64_t messages = 0;
  // A conversation and an id in the middle of its history.
  std::string server, channel;
  std::int64_t mid_id = 0;
};

// Read when the search benchmarks are registered, before main, and again when the file is
// generated. Both must see the same value, or the count in the benchmark names would not be the
// size of the file.
std::int64_t history_size() {
  const char* env = std::getenv("MARVEK_BENCH_MESSAGES");
  return env != nullptr ? std::atoll(env) : 1'000'000;
}

// The function-local static makes the first caller generate the file and hands the same one to
// later callers. Benchmarks call this ahead of their timing loop, so the generation is not
// measured.
History& big_history() {
  static History* h = [] {
    auto* out = new History();
    out->messages = history_size();
    sql::SqliteOptions options;
    options.path = out->folder.path() / "history.sqlite3";
    options.create_if_missing = true;
    options.journal_mode = "wal";
    out->pool.emplace(history::open_sqlite(options).value());
    sql::Connection& c = *out->pool->acquire().value();
    out->connection = &c;
    const auto started = std::chrono::steady_clock::now();
    // The fixed seed repeats the same draws on each run. Conversation, author, sentence and time
    // jitter share this one generator, so adding or reordering a draw changes all the messages
    // after it.
    std::mt19937_64 rng(7);
    Words words(rng);
    std::uniform_int_distribution<int> conversation(0, kConversations - 1);
    std::uniform_int_distribution<int> authors(0, 499);
    // One transaction spans all inserts and the indexing, which spares a commit per message.
    auto t = sql::Transaction::begin(c).value();
    for (std::int64_t i = 0; i < out->messages; ++i) {
      const int conv = conversation(rng);
      const std::string server = server_name(conv % kServers);
      const std::string channel = channel_name(conv);
      const std::string author = "User" + std::to_string(authors(rng));
      const std::string body = words.sentence();
      // Time runs on with some jitter, so ids and times mostly agree but not always.
      const std::int64_t time =
          1'700'000'000'000 + i * 1000 + static_cast<std::int64_t>(rng() % 5000);
      const sql::Value row[] = {server, channel, author, time, body};
      // RETURNING hands back the new row's id, which the search row below needs to point at the
      // same message.
      auto id = c.query(
                     "INSERT INTO messages (server, channel, author, observed_at_ms, body) VALUES "
                     "($1, $2, $3, $4, $5) RETURNING id",
                     row)
                    .value()[0][0];
      must(search_text::insert_search_row(c, *sql::as_int(id), server, search_text::lower(author),
                                          search_text::search_text(body)));
    }
    // The bounds rely on a new file, where ids run from 1 to messages. This comes after the loop
    // because the rows must exist, and before the commit so that it belongs to the same
    // transaction.
    must(search_text::index_id_range(c, 1, out->messages + 1));
    must(t.commit());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Goes to stderr to stay out of the benchmark report on stdout.
    std::fprintf(stderr, "generated %lld messages in %.1f s\n",
                 static_cast<long long>(out->messages), seconds);
    // The busiest conversation of server 0 and an id half way through it.
    const auto rows =
        c.query(
             "SELECT server, channel, COUNT(*) FROM messages GROUP BY server, channel "
             "ORDER BY 3 DESC LIMIT 1")
            .value();
    // rows[0] exists only if at least one message was generated.
    out->server = std::get<std::string>(rows[0][0]);
    out->channel = std::get<std::string>(rows[0][1]);
    // Half the conversation's row count serves as OFFSET: with 5,000 rows the query skips 2,500
    // and returns the 2,501st id.
    const sql::Value key[] = {out->server, out->channel, *sql::as_int(rows[0][2]) / 2};
    out->mid_id = *sql::as_int(c.query("SELECT id FROM messages WHERE server = $1 AND channel = "
                                       "$2 ORDER BY id LIMIT 1 OFFSET $3",
                                       key)
                                   .value()[0][0]);
    return out;
  }();
  return *h;
}

void BM_Page(benchmark::State& state) {
  History& h = big_history();
  const auto limit = static_cast<std::uint16_t>(state.range(0));
  for (auto _ : state) {
    auto newest = history::older_page(*h.connection, h.server, h.channel, std::nullopt, limit);
    auto before = history::older_page(*h.connection, h.server, h.channel, h.mid_id, limit);
    // The newest page must be full, so the chosen conversation needs at least limit messages; a
    // very small history size fails here.
    if (!newest || !before || newest->messages.size() != limit) state.SkipWithError("page");
    benchmark::DoNotOptimize(newest);
    benchmark::DoNotOptimize(before);
  }
}
BENCHMARK(BM_Page)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_IndexedSelect_Baseline(benchmark::State& state) {
  History& h = big_history();
  const std::int64_t n = state.range(0);
  // With 1,000,000 messages and n = 50 the two ranges are ids 999,951 to 1,000,000 and 500,000 to
  // 500,049, one at the end and one in the middle, like the two pages of BM_Page.
  const std::int64_t ranges[] = {h.messages - n + 1, h.messages / 2};
  for (auto _ : state) {
    for (const std::int64_t first : ranges) {
      const sql::Value params[] = {first, first + n - 1};
      auto rows = h.connection->query(
          "SELECT id, server, channel, author, observed_at_ms, body, seq, edited_ms, deleted_ms "
          "FROM messages WHERE id BETWEEN $1 AND $2",
          params);
      // BETWEEN includes both ends, so exactly n rows come back as long as the ids have no gaps.
      if (!rows || std::ssize(*rows) != n) state.SkipWithError("select");
      benchmark::DoNotOptimize(rows);
    }
  }
}
BENCHMARK(BM_IndexedSelect_Baseline)->Arg(50)->Unit(benchmark::kMicrosecond);

void search_once(benchmark::State& state, const History& h, const std::string& query) {
  marvek::ipc::records::HistorySearch search;
  search.servers = {server_name(0), server_name(1), server_name(2)};
  search.query = query;
  search.limit = 100;
  // Taken from the generated time scale, one second per message, and not from the clock, so the
  // search does not depend on the day of the run.
  const std::int64_t now = 1'700'000'000'000 + h.messages * 1000;
  auto page = history::search_history(*h.connection, search, now);
  // An empty page counts as an error, so each query must match something in the generated text.
  if (!page || page->hits.empty()) state.SkipWithError("search");
  benchmark::DoNotOptimize(page);
}

// The query is bound at registration. The numeric argument is not read here; it puts the history
// size into the benchmark's name.
void BM_Search(benchmark::State& state, const std::string& query) {
  History& h = big_history();
  for (auto _ : state) search_once(state, h, query);
}

void BM_FtsMatchIds_Baseline(benchmark::State& state, const std::string& word) {
  History& h = big_history();
  // The double quotes make the word a string in the full-text query language, so it cannot be read
  // as an operator.
  const sql::Value params[] = {"\"" + word + "\""};
  for (auto _ : state) {
    auto rows = h.connection->query(
        "SELECT rowid FROM message_fts WHERE message_fts MATCH $1 LIMIT 101", params);
    if (!rows || rows->size() != 101) state.SkipWithError("match");
    benchmark::DoNotOptimize(rows);
  }
}

// The kinds of query, from the generator's word list: word 1 is among the most frequent ones,
// word 4999 among the rarest.
const int kSearchBenchmarks = [] {
  std::mt19937_64 unused;
  // The constructor takes no numbers from the generator, so these spellings equal those in the
  // generated messages.
  const Words words(unused);
  const std::string common = words.word(1), rare = words.word(4999);
  const std::string second = words.word(2);
  const std::int64_t n = history_size();
  // The queries come out as "loquvimi " and "losa " with a closing space, the bare prefix "los",
  // the quoted phrase "losa misaor" and an author filter. The space sets the whole-word kinds
  // apart from the prefixes.
  const std::pair<const char*, std::string> kinds[] = {
      {"rare_word", rare + " "},        {"common_word", common + " "},
      {"prefix3", common.substr(0, 3)}, {"phrase", "\"" + common + " " + second + "\""},
      {"author_only", "from:user4"},
  };
  for (const auto& [name, query] : kinds) {
    benchmark::RegisterBenchmark((std::string("BM_Search/") + name).c_str(), BM_Search, query)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_FtsMatchIds_Baseline", BM_FtsMatchIds_Baseline, common)
      ->Arg(n)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_SearchTwoLetterPrefix", BM_Search, common.substr(0, 2))
      ->Arg(n)
      ->Unit(benchmark::kMillisecond);
  // The value is unused; the constant exists so that its initializer runs.
  return 0;
}();

// A small desktop history file for the write benchmarks.
struct SmallHistory {
  Folder folder;
  std::optional<history::HistoryPool> pool;
  sql::Connection* connection = nullptr;
  // Shared by both write benchmarks and never reset, so no two generated messages carry the same
  // seq.
  std::int64_t next_seq = 1;
  std::mt19937_64 rng{11};
  // Words keeps a reference to rng, so rng must be declared, and thus built, first, and the struct
  // must stay at one address.
  std::unique_ptr<Words> words = std::make_unique<Words>(rng);
};

SmallHistory& small_history() {
  static SmallHistory* h = [] {
    auto* out = new SmallHistory();
    sql::SqliteOptions options;
    options.path = out->folder.path() / "history.sqlite3";
    options.create_if_missing = true;
    options.journal_mode = "wal";
    out->pool.emplace(history::open_sqlite(options).value());
    out->connection = out->pool->acquire().value();
    return out;
  }();
  return *h;
}

// Takes n fresh sequence numbers from h; the observed time follows from them, seq 3 giving 3000.
std::vector<ServerHistoryMessage> batch(SmallHistory& h, std::int64_t n) {
  std::vector<ServerHistoryMessage> out;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t seq = h.next_seq++;
    out.push_back(
        ServerHistoryMessage{HistoryMessage{"server-0.example.org", "#room-1", "User1", seq * 1000,
                                            h.words->sentence(), std::nullopt, std::nullopt},
                             seq, std::nullopt, std::nullopt});
  }
  return out;
}

void BM_StoreServer(benchmark::State& state) {
  SmallHistory& h = small_history();
  for (auto _ : state) {
    // Building the sentences is kept out of the measured time. A new batch is needed per iteration
    // because stored sequence numbers must not come back.
    state.PauseTiming();
    const auto items = batch(h, state.range(0));
    state.ResumeTiming();
    auto ids = history::store_server_messages(*h.connection, items);
    if (!ids) state.SkipWithError("store");
    benchmark::DoNotOptimize(ids);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StoreServer)->Arg(128)->Unit(benchmark::kMillisecond);

void BM_SingleInsert_Baseline(benchmark::State& state) {
  SmallHistory& h = small_history();
  for (auto _ : state) {
    state.PauseTiming();
    const auto items = batch(h, state.range(0));
    state.ResumeTiming();
    for (const auto& item : items) {
      auto t = sql::Transaction::begin(*h.connection);
      const HistoryMessage& m = item.message;
      const sql::Value row[] = {m.server, m.channel, m.author, m.observed_at_ms, m.body, item.seq};
      auto done = h.connection->execute(
          "INSERT INTO messages (server, channel, author, observed_at_ms, body, seq) VALUES ($1, "
          "$2, $3, $4, $5, $6)",
          row);
      // The checks run left to right, so commit is reached only when both the begin and the insert
      // succeeded. One commit per row is the cost this baseline measures.
      if (!t || !done || !t->commit()) state.SkipWithError("insert");
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SingleInsert_Baseline)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
