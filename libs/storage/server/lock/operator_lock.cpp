/*
 * Takes the lock that keeps a second process off the same server-state database.
 * take_operator_lock picks the target from the configuration: a lock file beside a SQLite
 * database, or an advisory lock in a PostgreSQL session. The returned OperatorLock owns the
 * descriptor or the connection, so the lock lasts as long as that object keeps it.
 */
#include "storage/server/lock/operator_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>

#include <cerrno>

namespace marvek::storage::server {

namespace {

void complain(int error_fd, std::string_view what, const std::filesystem::path& path,
              const IoError& error) {
  const std::string line =
      fmt::format("marvek-storage-worker: {} {}: {}; continuing without the operator lock\n", what,
                  path.string(), error.message());
  (void)write_all(error_fd, as_bytes(line));
}

}  // namespace

std::filesystem::path lock_path(const std::filesystem::path& database) {
  // Appending keeps the extension: state.db gives state.db.lock, where replace_extension would
  // give state.lock.
  return std::filesystem::path(database.native() + ".lock");
}

OperatorLock take_file_lock(const std::filesystem::path& database, int error_fd) {
  const std::filesystem::path path = lock_path(database);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    // An existing lock file on a read-only file system or without write permission still serves.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      complain(error_fd, "cannot open", path, IoError::last_os_error());
      return OperatorLock::unavailable();
    }
  }
  // From here the descriptor is closed on each path that doesn't hand it to file_locked.
  UniqueFd file(fd);
  int rc = 0;
  do {
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting; only an
    // interrupting signal repeats the call.
    rc = ::flock(file.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return OperatorLock::file_locked(std::move(file));
  if (errno == EWOULDBLOCK) return OperatorLock::held_elsewhere();
  complain(error_fd, "cannot lock", path, IoError::last_os_error());
  return OperatorLock::unavailable();
}

Result<OperatorLock, ServeError> take_operator_lock(bool operator_lock,
                                                    const DatabaseConfig& config, int error_fd) {
  if (!operator_lock) return OperatorLock::not_requested();
  auto engine = select_engine(config);
  if (!engine) return fail(std::move(engine).error());
  if (config.database) return take_file_lock(*config.database, error_fd);
  if (const auto* sqlite = std::get_if<sql::SqliteOptions>(&*engine)) {
    // An in-memory or unnamed database has no path to put a lock file beside, so no lock is tried
    // and no message is written.
    if (sqlite->in_memory || sqlite->path.empty() || sqlite->path == ":memory:") {
      return OperatorLock::unavailable();
    }
    return take_file_lock(sqlite->path, error_fd);
  }
  const auto storage = [](sql::SqlError e) { return ServeError::storage(StorageError::sql(e)); };
  // A failed connection is returned as an error, whereas a lock file that can't be opened only
  // gives Unavailable.
  auto session = sql::PostgresConnection::connect(std::get<PostgresUrl>(*engine).text());
  if (!session) return fail(storage(std::move(session).error()));
  const sql::Value key[] = {kOperatorLockKey};
  auto rows = (*session)->query("SELECT pg_try_advisory_lock($1)", key);
  if (!rows) return fail(storage(std::move(rows).error()));
  // Anything but one row with one integer-readable column is an error, not a refusal.
  if (rows->size() != 1 || rows->front().size() != 1 || !sql::as_int(rows->front().front())) {
    return fail(storage(sql::SqlError::postgres("", "the advisory lock gave no result")));
  }
  if (*sql::as_int(rows->front().front()) == 0) return OperatorLock::held_elsewhere();
  // The advisory lock belongs to this session, so the connection must move into the result;
  // closing it would free the lock.
  return OperatorLock::session_locked(std::move(*session));
}

}  // namespace marvek::storage::server
