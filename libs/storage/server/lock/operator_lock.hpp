#pragma once

// The operator lock: one process per server-state database. Beside a SQLite database it is an
// exclusive flock on "<database>.lock"; for PostgreSQL a session advisory lock held by a
// connection of its own, outside the pool.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/fd.hpp"
#include "base/result.hpp"
#include "storage/server/database.hpp"
#include "storage/server/serve_error.hpp"
#include "storage/sql/postgres.hpp"

namespace marvek::storage::server {

// The eight ASCII bytes "marvuked", most significant first.
inline constexpr std::int64_t kOperatorLockKey = 7'881'706'675'976'758'628;

class OperatorLock {
 public:
  enum class State : std::uint8_t {
    NotRequested,   // started without --operator-lock
    FileLocked,     // the lock file is held (kept open)
    SessionLocked,  // the advisory lock is held (its connection kept open)
    Unavailable,    // asked for but not taken, for a reason other than another holder
    HeldElsewhere,  // another process holds it
  };

  static OperatorLock not_requested() { return OperatorLock(State::NotRequested); }
  static OperatorLock unavailable() { return OperatorLock(State::Unavailable); }
  static OperatorLock held_elsewhere() { return OperatorLock(State::HeldElsewhere); }
  static OperatorLock file_locked(UniqueFd file) {
    OperatorLock lock(State::FileLocked);
    lock.file_ = std::move(file);
    return lock;
  }
  static OperatorLock session_locked(std::unique_ptr<sql::PostgresConnection> session) {
    OperatorLock lock(State::SessionLocked);
    lock.session_ = std::move(session);
    return lock;
  }

  State state() const noexcept { return state_; }
  // Closes the file or the session, which drops the lock.
  void release() noexcept {
    file_.reset();
    session_.reset();
  }

 private:
  explicit OperatorLock(State state) : state_(state) {}
  State state_;
  UniqueFd file_;
  std::unique_ptr<sql::PostgresConnection> session_;
};

// "<database>.lock": the path's bytes with ".lock" appended.
std::filesystem::path lock_path(const std::filesystem::path& database);

// Never fails: a lock file that cannot be opened or locked (other than by another holder) gives
// Unavailable and one line on `error_fd`.
OperatorLock take_file_lock(const std::filesystem::path& database, int error_fd);

// NotRequested without the option; otherwise the lock of the configured database. Fails with
// the configuration errors, or the SQL error of the PostgreSQL lock connection.
Result<OperatorLock, ServeError> take_operator_lock(bool operator_lock,
                                                    const DatabaseConfig& config, int error_fd);

}  // namespace marvek::storage::server
