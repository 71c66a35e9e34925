/*
 * Exercises the lock against real files in a temporary directory, and the choice of lock target
 * for each kind of configuration. An Errors object stands in for the error descriptor, so the
 * tests can also check when a message is written and when none is.
 */
#include "storage/server/lock/operator_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace marvek::storage::server {
namespace {

using marvek::testing::TempDir;
using State = OperatorLock::State;

// The file is unlinked as soon as it is open, so only the descriptor keeps it alive and nothing
// stays behind in /tmp.
struct Errors {
  UniqueFd fd;
  Errors() {
    char name[] = "/tmp/lock-errors-XXXXXX";
    fd = UniqueFd(::mkostemp(name, O_CLOEXEC));
    ::unlink(name);
  }
  // Reads up to 1024 bytes from the start of the file; an empty file or a failed read gives an
  // empty string.
  std::string text() const {
    ::lseek(fd.get(), 0, SEEK_SET);
    char buffer[1024];
    const auto n = ::read(fd.get(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }
};

TEST(OperatorLock, FileLockStates) {
  TempDir dir;
  Errors errors;
  const auto db = dir / "state.db";
  EXPECT_EQ(lock_path(db), dir / "state.db.lock");
  OperatorLock first = take_file_lock(db, errors.fd.get());
  EXPECT_EQ(first.state(), State::FileLocked);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "state.db.lock").c_str(), &st), 0);
  // The file is only something to lock, so nothing is written into it.
  EXPECT_EQ(st.st_size, 0);
  // flock belongs to the open file: a second open in this process is refused like another
  // process would be.
  EXPECT_EQ(take_file_lock(db, errors.fd.get()).state(), State::HeldElsewhere);
  first.release();
  // This temporary drops its lock at the end of the statement, which lets the later call take it
  // again.
  EXPECT_EQ(take_file_lock(db, errors.fd.get()).state(), State::FileLocked);
  EXPECT_FALSE(std::filesystem::exists(db));  // the lock never creates the database
  EXPECT_TRUE(errors.text().empty());

  // A read-only lock file is opened read-only and locked all the same.
  ::chmod((dir / "state.db.lock").c_str(), 0444);
  // Root ignores the permission bits, so its first open would succeed and the read-only fallback
  // would not be reached.
  if (::geteuid() != 0) {
    EXPECT_EQ(take_file_lock(db, errors.fd.get()).state(), State::FileLocked);
  }

  // O_CREAT makes the file but not its directory, so both opens fail with ENOENT.
  const auto nowhere = dir / "missing" / "state.db";
  EXPECT_EQ(take_file_lock(nowhere, errors.fd.get()).state(), State::Unavailable);
  EXPECT_EQ(errors.text(), "marvek-storage-worker: cannot open " + lock_path(nowhere).string() +
                               ": No such file or directory; continuing without "
                               "the operator lock\n");
}

TEST(OperatorLock, TargetsOfEachConfiguration) {
  TempDir dir;
  Errors errors;
  EXPECT_EQ(take_operator_lock(false, {dir / "a.db", std::nullopt}, errors.fd.get())->state(),
            State::NotRequested);
  // Without the option the function returns before it looks at the configuration.
  EXPECT_FALSE(std::filesystem::exists(dir / "a.db.lock"));
  EXPECT_EQ(take_operator_lock(true, {std::nullopt, "sqlite::memory:"}, errors.fd.get())->state(),
            State::Unavailable);
  EXPECT_EQ(take_operator_lock(true, {std::nullopt, "sqlite:"}, errors.fd.get())->state(),
            State::Unavailable);
  auto by_url = take_operator_lock(true, {std::nullopt, "sqlite://" + (dir / "b.db").string()},
                                   errors.fd.get());
  ASSERT_TRUE(by_url);
  EXPECT_EQ(by_url->state(), State::FileLocked);
  EXPECT_TRUE(std::filesystem::exists(dir / "b.db.lock"));
  EXPECT_TRUE(errors.text().empty());
  // A malformed URL fails the call as a whole instead of giving Unavailable.
  auto refused = take_operator_lock(true, {std::nullopt, "postgres:x"}, errors.fd.get());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "expected a sqlite:, postgres:, or postgresql: database URL");
  // Ties the decimal constant to its bytes: processes using different keys would not exclude each
  // other.
  EXPECT_EQ(kOperatorLockKey, static_cast<std::int64_t>(0x6d61727675'6b6564ULL));
}

}  // namespace
}  // namespace marvek::storage::server
