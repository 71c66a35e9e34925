#pragma once

// The words of a search text as the SQLite index cuts it: its own tokenizer (FTS5's unicode61,
// diacritics kept, as `message_fts` is made) run on the text, each word in the case-folded form
// the index keeps. PostgreSQL's parser would keep a host name, an address or a decimal as one
// word ("github.com", "a@b.org", "1.5"), so its documents and queries are made of these words
// instead, and both backends find the same messages.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/search.hpp"
#include "storage/sql/sql_error.hpp"

namespace marvek::storage::search_text {

// The words in text order, repeated ones each time.
Result<std::vector<std::string>, sql::SqlError> index_words(std::string_view text);

// The words joined by single spaces: what PostgreSQL's `to_tsvector('simple', …)` is given, so
// that each word becomes one lexeme at its own position.
Result<std::string, sql::SqlError> document_words(std::string_view text);

// The query with each term's words cut as the index cuts them, as SQLite does with a phrase. A
// term left without a word is dropped, as SQLite ignores an empty phrase; the last word stays a
// prefix only when its term is kept.
Result<core::search::SearchQuery, sql::SqlError> index_query(
    const core::search::SearchQuery& query);

}  // namespace marvek::storage::search_text
