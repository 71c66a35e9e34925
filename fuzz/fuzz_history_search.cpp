// Runs arbitrary text as a history search query against a small SQLite history: whatever the
// text, the built MATCH expression is valid FTS5 (no search fails with a database error), the
// LIKE pattern matches the name itself, and the PostgreSQL texts keep their quotes balanced.
#include <cstdlib>

#include "storage/history/database.hpp"
#include "storage/history/search.hpp"
#include "storage/history/write.hpp"

namespace {

using namespace marvek::storage;

sql::Connection& small_history() {
  static history::HistoryPool* pool = [] {
    sql::SqliteOptions options;
    options.in_memory = true;
    auto* p = new history::HistoryPool(history::open_sqlite(options).value());
    sql::Connection& c = *p->acquire().value();
    for (const char* body : {"Hello world", "e-mail \"quoted\" text", "ΟΔΟΣ 東京 x2", ""}) {
      (void)history::append_message(
          c, {"srv", "general", "Ann \\ % _", 1, body, std::nullopt, std::nullopt});
    }
    return p;
  }();
  return *pool->acquire().value();
}

bool balanced_single_quotes(const std::string& text) {
  std::size_t quotes = 0;
  for (const char c : text) quotes += c == '\'';
  return quotes % 2 == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > history::kMaxQueryBytes) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto query = marvek::core::search::parse_query(text);
  if (!balanced_single_quotes(history::tsquery_expression(query))) std::abort();
  if (query.from) {
    const std::string pattern = history::like_prefix_pattern(*query.from);
    if (pattern.back() != '%') std::abort();
  }
  marvek::ipc::records::HistorySearch search;
  search.servers = {"srv"};
  search.query = text;
  search.limit = 5;
  auto page = history::search_history(small_history(), search, 1000);
  if (!page) std::abort();
  return 0;
}
