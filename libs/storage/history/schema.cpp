#include "storage/history/schema.hpp"

#include <array>

namespace marvek::storage::history {

namespace {

// AUTOINCREMENT keeps SQLite from handing out the id of a removed last row again: a reused id
// would fall below the search backfill's mark and its new text would never be indexed, while
// the old one stayed findable.
constexpr std::string_view kSqliteHistory = R"(CREATE TABLE messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    server TEXT NOT NULL,
    channel TEXT NOT NULL,
    author TEXT NOT NULL,
    observed_at_ms BIGINT NOT NULL,
    body TEXT NOT NULL
);
CREATE INDEX messages_channel ON messages (server, channel, id DESC);
)";

constexpr std::string_view kPostgresHistory = R"(CREATE TABLE messages (
    id BIGSERIAL PRIMARY KEY,
    server TEXT NOT NULL,
    channel TEXT NOT NULL,
    author TEXT NOT NULL,
    observed_at_ms BIGINT NOT NULL,
    body TEXT NOT NULL
);
CREATE INDEX messages_channel ON messages (server, channel, id DESC);
)";

constexpr std::string_view kSqliteSearch = R"(CREATE TABLE message_search (
    id INTEGER PRIMARY KEY REFERENCES messages (id),
    server TEXT NOT NULL,
    author TEXT NOT NULL,
    visible TEXT NOT NULL
);
CREATE INDEX message_search_server ON message_search (server, id DESC);
)";

constexpr std::string_view kPostgresSearch = R"(CREATE TABLE message_search (
    id BIGINT PRIMARY KEY REFERENCES messages (id),
    server TEXT NOT NULL,
    author TEXT NOT NULL,
    visible TEXT NOT NULL
);
CREATE INDEX message_search_server ON message_search (server, id DESC);
)";

constexpr std::string_view kSqliteFullText = R"(CREATE VIRTUAL TABLE message_fts USING fts5(
    visible,
    content = 'message_search',
    content_rowid = 'id',
    tokenize = 'unicode61 remove_diacritics 0',
    prefix = '2 3'
);
CREATE TABLE search_backfill (below INTEGER NOT NULL);
INSERT INTO search_backfill SELECT COALESCE(MAX(id), 0) + 1 FROM message_search;
)";

constexpr std::string_view kPostgresFullText =
    R"(ALTER TABLE message_search ADD COLUMN document tsvector;
CREATE INDEX message_search_document ON message_search USING GIN (document);
CREATE TABLE search_backfill (below BIGINT NOT NULL);
INSERT INTO search_backfill SELECT COALESCE(MAX(id), 0) + 1 FROM message_search;
)";

constexpr std::string_view kServerMessages = R"(ALTER TABLE messages ADD COLUMN seq BIGINT;
ALTER TABLE messages ADD COLUMN edited_ms BIGINT;
ALTER TABLE messages ADD COLUMN deleted_ms BIGINT;
CREATE UNIQUE INDEX messages_seq ON messages (server, channel, seq) WHERE seq IS NOT NULL;
CREATE INDEX messages_time ON messages (server, channel, observed_at_ms, id);
)";

// Nullable, so older rows keep reading as before (their format is told by their `seq`) and adding
// it rewrites nothing.
constexpr std::string_view kMessageFormat = R"(ALTER TABLE messages ADD COLUMN format SMALLINT;
)";

// The search rows below this mark may hold a markup body's tags and entities; the backfill's
// last phase gives them the body's plain text, walking the mark down.
constexpr std::string_view kSqliteMarkupSearch =
    R"(CREATE TABLE search_refresh (below INTEGER NOT NULL);
INSERT INTO search_refresh SELECT COALESCE(MAX(id), 0) + 1 FROM message_search;
)";

constexpr std::string_view kPostgresMarkupSearch =
    R"(CREATE TABLE search_refresh (below BIGINT NOT NULL);
INSERT INTO search_refresh SELECT COALESCE(MAX(id), 0) + 1 FROM message_search;
)";

// Whether the row is one the user sent, as the live message said; the author is only a name.
// Nullable like the format: rows kept before it read as not own, as they did.
constexpr std::string_view kOwnMessage = R"(ALTER TABLE messages ADD COLUMN own SMALLINT;
)";

// PostgreSQL only: the documents of the search rows below this mark were made by its own parser,
// which keeps a host name, an address or a decimal as one word; the backfill's last phase makes
// them again from the words SQLite's index makes of the same text, walking the mark down.
constexpr std::string_view kPostgresSearchWords =
    R"(CREATE TABLE search_reindex (below BIGINT NOT NULL);
INSERT INTO search_reindex SELECT COALESCE(MAX(id), 0) + 1 FROM message_search;
)";

// The markup rows' search texts are made again from the top: they now decode every character
// reference ("&eacute;" as "é"), as the rows show them.
constexpr std::string_view kMarkupReferences =
    R"(UPDATE search_refresh SET below = (SELECT COALESCE(MAX(id), 0) + 1 FROM message_search);
)";

constexpr std::array kSqlite = {
    sql::Migration{1, "history", kSqliteHistory},
    sql::Migration{2, "search", kSqliteSearch},
    sql::Migration{3, "full text", kSqliteFullText},
    sql::Migration{4, "server messages", kServerMessages},
    sql::Migration{5, "message format", kMessageFormat},
    sql::Migration{6, "markup search text", kSqliteMarkupSearch},
    sql::Migration{7, "own message", kOwnMessage},
    sql::Migration{8, "markup references", kMarkupReferences},
};

constexpr std::array kPostgres = {
    sql::Migration{1, "history", kPostgresHistory},
    sql::Migration{2, "search", kPostgresSearch},
    sql::Migration{3, "full text", kPostgresFullText},
    sql::Migration{4, "server messages", kServerMessages},
    sql::Migration{5, "message format", kMessageFormat},
    sql::Migration{6, "markup search text", kPostgresMarkupSearch},
    sql::Migration{7, "own message", kOwnMessage},
    sql::Migration{8, "search words", kPostgresSearchWords},
    sql::Migration{9, "markup references", kMarkupReferences},
};

}  // namespace

std::span<const sql::Migration> sqlite_migrations() { return kSqlite; }
std::span<const sql::Migration> postgres_migrations() { return kPostgres; }

}  // namespace marvek::storage::history
