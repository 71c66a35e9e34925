/*
 * Holds the SQL that builds the server-state schema in numbered steps, once per dialect, and hands
 * out the list for a given backend. Later steps lean on earlier ones: step 2 alters users and step
 * 6 alters bans, both made in step 1, and step 4 refers to users and channels. The order of the
 * entries therefore matters, and a schema change belongs in a new step added to both lists.
 */
#include "storage/server/migrations.hpp"

// The released texts of the server schema. A text must never change once released: its
// checksum is stored in every database it was applied to. The two dialects differ only in
// column types and in the key-transparency table's WITHOUT ROWID; migration 6 is one text for
// both.

namespace marvek::storage::server {

namespace {
// Deleting a channel cascades to its subchannels, ACLs, groups and links, and through
// channel_groups to the group members; SQLite does this only on connections with foreign keys
// switched on. users.last_channel has no foreign key, so it can name a channel that is gone. The
// key of channel_links is ordered: (1, 2) and (2, 1) are two different rows to the database, so
// code that wants one row per pair must fix the order itself.
constexpr std::string_view kSqlite1 = R"sql(CREATE TABLE channels (
    id INTEGER PRIMARY KEY,
    parent INTEGER REFERENCES channels (id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    position INTEGER NOT NULL DEFAULT 0,
    max_users INTEGER NOT NULL DEFAULT 0,
    inherit_acl INTEGER NOT NULL DEFAULT 1,
    conversation_id TEXT NOT NULL UNIQUE,
    history_visibility TEXT NOT NULL DEFAULT 'all'
);
CREATE TABLE channel_acls (
    channel INTEGER NOT NULL REFERENCES channels (id) ON DELETE CASCADE,
    priority INTEGER NOT NULL,
    apply_here INTEGER NOT NULL,
    apply_subs INTEGER NOT NULL,
    user_id INTEGER,
    group_name TEXT,
    grant_flags INTEGER NOT NULL,
    deny_flags INTEGER NOT NULL,
    PRIMARY KEY (channel, priority)
);
CREATE TABLE channel_groups (
    channel INTEGER NOT NULL REFERENCES channels (id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    inherit INTEGER NOT NULL,
    inheritable INTEGER NOT NULL,
    PRIMARY KEY (channel, name)
);
CREATE TABLE channel_group_members (
    channel INTEGER NOT NULL,
    name TEXT NOT NULL,
    user_id INTEGER NOT NULL,
    added INTEGER NOT NULL,
    PRIMARY KEY (channel, name, user_id, added),
    FOREIGN KEY (channel, name) REFERENCES channel_groups (channel, name) ON DELETE CASCADE
);
CREATE TABLE channel_links (
    a INTEGER NOT NULL REFERENCES channels (id) ON DELETE CASCADE,
    b INTEGER NOT NULL REFERENCES channels (id) ON DELETE CASCADE,
    PRIMARY KEY (a, b)
);
CREATE TABLE users (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    name_key TEXT NOT NULL UNIQUE,
    password_hash TEXT,
    certificate_hash TEXT,
    comment TEXT NOT NULL DEFAULT '',
    texture TEXT NOT NULL DEFAULT '',
    last_channel INTEGER,
    last_active INTEGER
);
CREATE INDEX users_certificate ON users (certificate_hash);
CREATE TABLE bans (
    address TEXT,
    mask INTEGER NOT NULL,
    name TEXT NOT NULL,
    hash TEXT NOT NULL,
    reason TEXT NOT NULL,
    start INTEGER NOT NULL,
    duration INTEGER NOT NULL
);
CREATE TABLE server_meta (
    key TEXT PRIMARY KEY,
    value INTEGER NOT NULL
);
)sql";
// BIGINT stands where SQLite has INTEGER, because PostgreSQL's INTEGER is 32 bits wide while
// SQLite's holds 64. Flags such as apply_here stay integers too, so both dialects carry the same
// kind of value. Unlike SQLite's INTEGER PRIMARY KEY, which picks an id when none is given, a
// plain BIGINT key has no default, so inserts must supply the id.
constexpr std::string_view kPostgres1 = R"sql(CREATE TABLE channels (
    id BIGINT PRIMARY KEY,
    parent BIGINT REFERENCES channels (id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    position BIGINT NOT NULL DEFAULT 0,
    max_users BIGINT NOT NULL DEFAULT 0,
    inherit_acl BIGINT NOT NULL DEFAULT 1,
    conversation_id TEXT NOT NULL UNIQUE,
    history_visibility TEXT NOT NULL DEFAULT 'all'
);
CREATE TABLE channel_acls (
    channel BIGINT NOT NULL REFERENCES channels (id) ON DELETE CASCADE,
    priority BIGINT NOT NULL,
    apply_here BIGINT NOT NULL,
    apply_subs BIGINT NOT NULL,
    user_id BIGINT,
    group_name TEXT,
    grant_flags BIGINT NOT NULL,
    deny_flags BIGINT NOT NULL,
    PRIMARY KEY (channel, priority)
);
CREATE TABLE channel_groups (
    channel BIGINT NOT NULL REFERENCES channels (id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    inherit BIGINT NOT NULL,
    inheritable BIGINT NOT NULL,
    PRIMARY KEY (channel, name)
);
CREATE TABLE channel_group_members (
    channel BIGINT NOT NULL,
    name TEXT NOT NULL,
    user_id BIGINT NOT NULL,
    added BIGINT NOT NULL,
    PRIMARY KEY (channel, name, user_id, added),
    FOREIGN KEY (channel, name) REFERENCES channel_groups (channel, name) ON DELETE CASCADE
);
CREATE TABLE channel_links (
    a BIGINT NOT NULL REFERENCES channels (id) ON DELETE CASCADE,
    b BIGINT NOT NULL REFERENCES channels (id) ON DELETE CASCADE,
    PRIMARY KEY (a, b)
);
CREATE TABLE users (
    id BIGINT PRIMARY KEY,
    name TEXT NOT NULL,
    name_key TEXT NOT NULL UNIQUE,
    password_hash TEXT,
    certificate_hash TEXT,
    comment TEXT NOT NULL DEFAULT '',
    texture TEXT NOT NULL DEFAULT '',
    last_channel BIGINT,
    last_active BIGINT
);
CREATE INDEX users_certificate ON users (certificate_hash);
CREATE TABLE bans (
    address TEXT,
    mask BIGINT NOT NULL,
    name TEXT NOT NULL,
    hash TEXT NOT NULL,
    reason TEXT NOT NULL,
    start BIGINT NOT NULL,
    duration BIGINT NOT NULL
);
CREATE TABLE server_meta (
    key TEXT PRIMARY KEY,
    value BIGINT NOT NULL
);
)sql";
// The unique account index is a separate statement because SQLite can't add a UNIQUE column with
// ALTER TABLE. Unique indexes treat NULLs as distinct, so many users may lack an account. The same
// holds for history_idempotency: two messages with the same conversation and author and a NULL key
// both fit, while a second one with key "k1" is refused. The history tables have no foreign keys,
// so deleting a user or channel row leaves their rows in place.
constexpr std::string_view kSqlite2 = R"sql(ALTER TABLE users ADD COLUMN account TEXT;
CREATE UNIQUE INDEX users_account ON users (account);
CREATE TABLE history_messages (
    conversation TEXT NOT NULL,
    seq INTEGER NOT NULL,
    kind INTEGER NOT NULL,
    target INTEGER,
    author_account TEXT,
    author_user_id INTEGER,
    author_name TEXT NOT NULL,
    format INTEGER NOT NULL,
    content TEXT NOT NULL,
    reply_to INTEGER,
    sent_ms INTEGER NOT NULL,
    edited_ms INTEGER,
    edits INTEGER NOT NULL DEFAULT 0,
    deleted_ms INTEGER,
    delete_reason INTEGER,
    idempotency_key TEXT,
    body_hash TEXT,
    PRIMARY KEY (conversation, seq)
);
CREATE UNIQUE INDEX history_idempotency
    ON history_messages (conversation, author_account, idempotency_key);
CREATE INDEX history_author ON history_messages (author_account);
CREATE INDEX history_sent ON history_messages (sent_ms);
CREATE TABLE history_directs (
    conversation TEXT PRIMARY KEY,
    account_a TEXT NOT NULL,
    account_b TEXT NOT NULL,
    UNIQUE (account_a, account_b)
);
CREATE TABLE history_access (
    conversation TEXT NOT NULL,
    account TEXT NOT NULL,
    start_seq INTEGER NOT NULL,
    end_seq INTEGER,
    PRIMARY KEY (conversation, account, start_seq)
);
CREATE TABLE history_read_markers (
    account TEXT NOT NULL,
    conversation TEXT NOT NULL,
    seq INTEGER NOT NULL,
    PRIMARY KEY (account, conversation)
);
)sql";
// The _ms columns need the 64 bits: a Unix time in milliseconds such as 1700000000000 is far above
// the 32-bit limit of 2147483647. In history_access the start is part of the key, so one account
// can hold several ranges in a conversation, and end_seq may be NULL. The unique pair in
// history_directs is ordered, so (x, y) and (y, x) would both be accepted.
constexpr std::string_view kPostgres2 = R"sql(ALTER TABLE users ADD COLUMN account TEXT;
CREATE UNIQUE INDEX users_account ON users (account);
CREATE TABLE history_messages (
    conversation TEXT NOT NULL,
    seq BIGINT NOT NULL,
    kind BIGINT NOT NULL,
    target BIGINT,
    author_account TEXT,
    author_user_id BIGINT,
    author_name TEXT NOT NULL,
    format BIGINT NOT NULL,
    content TEXT NOT NULL,
    reply_to BIGINT,
    sent_ms BIGINT NOT NULL,
    edited_ms BIGINT,
    edits BIGINT NOT NULL DEFAULT 0,
    deleted_ms BIGINT,
    delete_reason BIGINT,
    idempotency_key TEXT,
    body_hash TEXT,
    PRIMARY KEY (conversation, seq)
);
CREATE UNIQUE INDEX history_idempotency
    ON history_messages (conversation, author_account, idempotency_key);
CREATE INDEX history_author ON history_messages (author_account);
CREATE INDEX history_sent ON history_messages (sent_ms);
CREATE TABLE history_directs (
    conversation TEXT PRIMARY KEY,
    account_a TEXT NOT NULL,
    account_b TEXT NOT NULL,
    UNIQUE (account_a, account_b)
);
CREATE TABLE history_access (
    conversation TEXT NOT NULL,
    account TEXT NOT NULL,
    start_seq BIGINT NOT NULL,
    end_seq BIGINT,
    PRIMARY KEY (conversation, account, start_seq)
);
CREATE TABLE history_read_markers (
    account TEXT NOT NULL,
    conversation TEXT NOT NULL,
    seq BIGINT NOT NULL,
    PRIMARY KEY (account, conversation)
);
)sql";
// WITHOUT ROWID keeps each row inside the primary key's own tree, so a lookup by key takes one
// search instead of an index search followed by a table search. BLOB keys compare byte by byte,
// which keeps keys with a common prefix next to each other.
constexpr std::string_view kSqlite3 = R"sql(CREATE TABLE kt_records (
    key BLOB PRIMARY KEY NOT NULL,
    value BLOB NOT NULL
) WITHOUT ROWID;
)sql";
// PRIMARY KEY already implies NOT NULL here. BYTEA also compares byte by byte, so keys sort as
// they do in SQLite.
constexpr std::string_view kPostgres3 = R"sql(CREATE TABLE kt_records (
    key BYTEA PRIMARY KEY,
    value BYTEA NOT NULL
);
)sql";
// The key allows one row per user and channel, and since it starts with user_id it also serves
// lookups of all the channels of one user. Deleting either the user or the channel removes the
// row.
constexpr std::string_view kSqlite4 = R"sql(CREATE TABLE channel_listeners (
    user_id INTEGER NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    channel INTEGER NOT NULL REFERENCES channels (id) ON DELETE CASCADE,
    volume REAL NOT NULL DEFAULT 1,
    PRIMARY KEY (user_id, channel)
);
)sql";
// PostgreSQL's REAL has only 4 bytes, so DOUBLE PRECISION is what matches SQLite's 8-byte REAL.
constexpr std::string_view kPostgres4 = R"sql(CREATE TABLE channel_listeners (
    user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    channel BIGINT NOT NULL REFERENCES channels (id) ON DELETE CASCADE,
    volume DOUBLE PRECISION NOT NULL DEFAULT 1,
    PRIMARY KEY (user_id, channel)
);
)sql";
// days may be NULL, so a mode can be stored without a number of days. history_heads keeps its
// number apart from history_messages, so it doesn't depend on which message rows still exist.
constexpr std::string_view kSqlite5 = R"sql(CREATE TABLE history_retention (
    conversation TEXT PRIMARY KEY,
    mode TEXT NOT NULL,
    days INTEGER
);
CREATE TABLE history_heads (
    conversation TEXT PRIMARY KEY,
    head INTEGER NOT NULL
);
)sql";
// head is as wide as history_messages.seq, so any sequence number fits.
constexpr std::string_view kPostgres5 = R"sql(CREATE TABLE history_retention (
    conversation TEXT PRIMARY KEY,
    mode TEXT NOT NULL,
    days BIGINT
);
CREATE TABLE history_heads (
    conversation TEXT PRIMARY KEY,
    head BIGINT NOT NULL
);
)sql";
// The default is needed for bans that already exist: they get FALSE, and without it a NOT NULL
// column could not be added to a filled table. SQLite has no separate boolean type and stores
// FALSE as 0, while PostgreSQL makes a true BOOLEAN column.
constexpr std::string_view kAddressPrivacy =
    R"sql(ALTER TABLE bans ADD COLUMN private_address BOOLEAN NOT NULL DEFAULT FALSE;)sql";

// Versions run upwards from 1 in the order in which the steps depend on each other.
constexpr sql::Migration kSqlite[] = {
    {1, "server state", kSqlite1},      {2, "history", kSqlite2},
    {3, "key transparency", kSqlite3},  {4, "channel listeners", kSqlite4},
    {5, "history retention", kSqlite5}, {6, "address privacy", kAddressPrivacy},
};
// Numbers and names match kSqlite entry by entry, so a version means the same step in either
// dialect. A step added to one list only would break that.
constexpr sql::Migration kPostgres[] = {
    {1, "server state", kPostgres1},      {2, "history", kPostgres2},
    {3, "key transparency", kPostgres3},  {4, "channel listeners", kPostgres4},
    {5, "history retention", kPostgres5}, {6, "address privacy", kAddressPrivacy},
};

}  // namespace

// The span owns nothing, but both arrays have static storage, so it stays valid for the whole run.
// Each backend other than Sqlite gets the PostgreSQL list.
std::span<const sql::Migration> server_migrations(sql::Backend backend) {
  return backend == sql::Backend::Sqlite ? std::span<const sql::Migration>(kSqlite)
                                         : std::span<const sql::Migration>(kPostgres);
}

}  // namespace marvek::storage::server
