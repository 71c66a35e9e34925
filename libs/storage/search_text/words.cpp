/*
 * Cuts text into words with SQLite's own FTS5 tokenizer, so that documents and queries made
 * outside SQLite follow the same word rules as its index. One tokenizer is made on first use and
 * shared by the whole process behind a mutex. Texts become word lists or space-joined documents,
 * and queries are cut again phrase by phrase.
 */
#include "storage/search_text/words.hpp"

#include <sqlite3.h>

#include <climits>
#include <memory>
#include <mutex>

#include "storage/sql/sqlite.hpp"

namespace marvek::storage::search_text {

namespace {

// The part of SQLite's FTS5 interface (fts5.h, which the system does not install) used here:
// finding a tokenizer and running it. The layouts are SQLite's public, stable ones.
struct Fts5Tokenizer;
// `find_tokenizer` fills this in, so the order and signatures of the members must stay as they
// are.
struct Fts5TokenizerMethods {
  int (*create)(void* user_data, const char** arguments, int count, Fts5Tokenizer** out);
  void (*destroy)(Fts5Tokenizer* tokenizer);
  int (*tokenize)(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int size,
                  int (*token)(void* context, int flags, const char* token, int size, int start,
                               int end));
};
// The members not called here still hold their places; without them `find_tokenizer` would be read
// from the wrong offset.
struct Fts5Api {
  int version;
  int (*create_tokenizer)(Fts5Api*, const char*, void*, Fts5TokenizerMethods*, void (*)(void*));
  int (*find_tokenizer)(Fts5Api*, const char* name, void** user_data, Fts5TokenizerMethods* out);
  int (*create_function)(Fts5Api*, const char*, void*, void (*)(), void (*)(void*));
};
// Tells the tokenizer that the text is being indexed, not queried.
constexpr int kTokenizeDocument = 0x0004;
// Marks a token that shares the position of the one before it, such as a synonym.
constexpr int kTokenColocated = 0x0001;

// The tokenizer of `message_fts`, with its arguments, on a private in-memory database that lives
// as long as the process. It keeps its folding buffer between calls: one caller at a time.
class IndexTokenizer {
 public:
  static Result<std::unique_ptr<IndexTokenizer>, sql::SqlError> make() {
    sql::SqliteOptions options;
    options.in_memory = true;
    auto db = MARVEK_TRY(sql::SqliteConnection::open(options));
    Fts5Api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db->handle(), "SELECT fts5(?1)", -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
      // FTS5 hands out its interface by writing to a pointer bound under this type name. `api`
      // stays null when that does not happen, which is what the check below relies on.
      rc = sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    }
    if (rc == SQLITE_OK) sqlite3_step(statement);
    // Finalizing a null statement does nothing, so this also covers a failed prepare.
    sqlite3_finalize(statement);
    if (api == nullptr || api->version < 2) {
      return fail(sql::SqlError::sqlite(rc == SQLITE_OK ? SQLITE_ERROR : rc,
                                        "the full-text extension is missing"));
    }
    // The object takes the connection before the tokenizer is made, so the error returns below
    // release both.
    std::unique_ptr<IndexTokenizer> out(new IndexTokenizer(std::move(db)));
    void* user_data = nullptr;
    rc = api->find_tokenizer(api, "unicode61", &user_data, &out->methods_);
    // A name and its value. With 0, accents count: "é" and "e" make different words.
    const char* arguments[] = {"remove_diacritics", "0"};
    if (rc == SQLITE_OK) rc = out->methods_.create(user_data, arguments, 2, &out->tokenizer_);
    if (rc != SQLITE_OK || out->tokenizer_ == nullptr) {
      return fail(sql::SqlError::sqlite(rc, "the full-text tokenizer cannot be made"));
    }
    return out;
  }

  // The body runs before the members are destroyed, so the tokenizer goes while its connection is
  // still open.
  ~IndexTokenizer() {
    if (tokenizer_ != nullptr) methods_.destroy(tokenizer_);
  }
  IndexTokenizer(const IndexTokenizer&) = delete;
  IndexTokenizer& operator=(const IndexTokenizer&) = delete;

  // Appends to `out` without clearing it, which `index_query` uses to gather the words of a
  // phrase.
  Result<void, sql::SqlError> words(std::string_view text, std::vector<std::string>& out) {
    // FTS5 takes the size as an int, so a longer text is refused before the cast.
    if (text.size() > INT_MAX) return fail(sql::SqlError::sqlite(SQLITE_TOOBIG, "text too long"));
    const std::lock_guard lock(mutex_);
    const int rc = methods_.tokenize(tokenizer_, &out, kTokenizeDocument, text.data(),
                                     static_cast<int>(text.size()), &take);
    if (rc != SQLITE_OK) return fail(sql::SqlError::sqlite(rc, sqlite3_errstr(rc)));
    return {};
  }

 private:
  explicit IndexTokenizer(std::unique_ptr<sql::SqliteConnection> db) : db_(std::move(db)) {}

  // Called once for each token. The token is copied because its buffer belongs to the tokenizer,
  // and any result but SQLITE_OK would stop the run.
  static int take(void* context, int flags, const char* token, int size, int, int) {
    if ((flags & kTokenColocated) == 0) {
      static_cast<std::vector<std::string>*>(context)->emplace_back(token,
                                                                    static_cast<std::size_t>(size));
    }
    return SQLITE_OK;
  }

  std::unique_ptr<sql::SqliteConnection> db_;
  Fts5TokenizerMethods methods_{};
  Fts5Tokenizer* tokenizer_ = nullptr;
  std::mutex mutex_;
};

Result<IndexTokenizer*, sql::SqlError> tokenizer() {
  // Initialized once even when threads race. A failure is kept too, so later calls return the same
  // error without another try.
  static const auto made = IndexTokenizer::make();
  if (!made) return fail(made.error());
  return made->get();
}

}  // namespace

Result<std::vector<std::string>, sql::SqlError> index_words(std::string_view text) {
  IndexTokenizer* words = MARVEK_TRY(tokenizer());
  std::vector<std::string> out;
  MARVEK_TRY_VOID(words->words(text, out));
  return out;
}

// "Red, Fox!" becomes "red fox", and a text of punctuation alone becomes an empty string.
Result<std::string, sql::SqlError> document_words(std::string_view text) {
  const auto words = MARVEK_TRY(index_words(text));
  std::string out;
  out.reserve(text.size());
  for (const auto& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

Result<core::search::SearchQuery, sql::SqlError> index_query(
    const core::search::SearchQuery& query) {
  core::search::SearchQuery out;
  out.from = query.from;
  IndexTokenizer* words = MARVEK_TRY(tokenizer());
  for (const auto& phrase : query.phrases) {
    std::vector<std::string> cut;
    // One query word may yield several: "foo-bar" adds "foo" and "bar" to the same phrase.
    for (const auto& word : phrase) MARVEK_TRY_VOID(words->words(word, cut));
    // The last phrase decides. If it has no words left, as with "!!" after "red", the flag is
    // cleared, so that "red" is not taken for an unfinished word. This must be read before `cut`
    // is moved from.
    out.last_is_prefix = query.last_is_prefix && !cut.empty();
    if (!cut.empty()) out.phrases.push_back(std::move(cut));
  }
  return out;
}

}  // namespace marvek::storage::search_text
