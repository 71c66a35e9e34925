/*
 * Runs the storage worker from start-up to the end of its input. The database choice is built
 * first, from a path or a URL file, then the operator lock is taken, and the database is opened
 * after that. If another process holds the lock, the database is never opened and requests are
 * answered Held; otherwise each request passes to the operations and its reply is written before
 * the next is read. Failures before or around the loop become a ServeError, while a failed
 * operation becomes a Failed reply.
 */
#include "storage/server/serve.hpp"

#include <limits>

#include "base/files.hpp"
#include "base/secret.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "storage/server/lock/operator_lock.hpp"

namespace marvek::storage::server {

namespace {

using ipc::server::ServerStoreReply;
using ipc::server::ServerStoreRequest;
namespace reply = ipc::server::reply;

// Wipes the text when dropped: the URL can hold a password.
struct WipedText {
  std::string text;
  WipedText() = default;
  WipedText(const WipedText&) = delete;
  ~WipedText() { secure_wipe(text.data(), text.size()); }
};

// The file's bytes, the untrimmed text and the result are separate copies of the URL. The bytes
// are wiped by hand once copied, the other two by WipedText, on the failure path as well.
Result<void, ServeError> read_url_file(const std::filesystem::path& path, WipedText& out) {
  auto bytes = files::read_limited(path, std::numeric_limits<std::size_t>::max());
  if (!bytes) return fail(ServeError::io(std::move(bytes).error()));
  WipedText whole;
  whole.text.assign(bytes->begin(), bytes->end());
  secure_wipe(bytes->data(), bytes->size());
  if (!is_valid_utf8(whole.text)) {
    return fail(
        ServeError::io(IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8")));
  }
  // Trimming lets the file end in a newline, which would otherwise become part of the URL.
  out.text = std::string(unicode::trim_white_space(whole.text));
  return {};
}

// Lock state that the loop answers CheckOperatorLock from.
bool lock_requested(const OperatorLock& lock) {
  return lock.state() != OperatorLock::State::NotRequested;
}

Result<void, ServeError> request_loop(ServerDatabase& database, StoreOperations& operations,
                                      const OperatorLock& lock, const ServeIo& io) {
  for (;;) {
    auto read = ipc::server::read_store_request(io.input_fd);
    if (!read) return fail(ServeError::frame(std::move(read).error()));
    // The input ended between frames, which is the normal way to stop.
    if (!*read) return {};
    const auto& [id, request] = **read;
    // Done stands as the answer to CheckOperatorLock when a lock was requested; other requests
    // overwrite it.
    ServerStoreReply answer = reply::Done{};
    if (std::holds_alternative<ipc::server::request::CheckOperatorLock>(request)) {
      if (!lock_requested(lock)) answer = reply::Failed{"started without --operator-lock"};
    } else {
      auto handled = operations.handle(database, request);
      answer = handled ? std::move(*handled)
                       : ServerStoreReply(reply::Failed{handled.error().message()});
    }
    auto written = ipc::server::write_store_reply(io.output_fd, id, answer);
    // Valid data can make a reply too large for a frame (two 8 MiB profile texts), and a stored
    // text need not be UTF-8: such a request fails, and serving goes on. Only a failed write
    // ends the loop.
    if (!written && written.error().kind() != ipc::WorkerFrameError::Kind::Io) {
      written = ipc::server::write_store_reply(
          io.output_fd, id, reply::Failed{StorageError::invalid_message().message()});
    }
    if (!written) return fail(ServeError::frame(std::move(written).error()));
  }
}

}  // namespace

Result<void, ipc::WorkerFrameError> answer_held(int input_fd, int output_fd) {
  for (;;) {
    auto read = ipc::server::read_store_request(input_fd);
    if (!read) return fail(std::move(read).error());
    if (!*read) return {};
    MARVEK_TRY_VOID(ipc::server::write_store_reply(output_fd, (*read)->id, reply::Held{}));
  }
}

Result<void, ServeError> serve_server_state(const ServeOptions& options,
                                            StoreOperations& operations, const ServeIo& io) {
  DatabaseConfig config;
  config.database = options.database;
  WipedText url;
  if (options.database_url_file) {
    MARVEK_TRY_VOID(read_url_file(*options.database_url_file, url));
    config.url = url.text;
  }
  // config.url is a further copy that WipedText does not cover. This guard is declared after
  // config, so it runs first on each return and wipes the text while config still exists.
  struct WipeConfig {
    DatabaseConfig& c;
    ~WipeConfig() {
      if (c.url) secure_wipe(c.url->data(), c.url->size());
    }
  } wipe_config{config};

  OperatorLock lock = MARVEK_TRY(take_operator_lock(options.operator_lock, config, io.error_fd));
  if (lock.state() == OperatorLock::State::HeldElsewhere) {
    // A check has no requests to answer, so a lock held elsewhere is its failure.
    if (options.check_database) return fail(ServeError::held_elsewhere());
    auto held = answer_held(io.input_fd, io.output_fd);
    if (!held) return fail(ServeError::frame(std::move(held).error()));
    return {};
  }
  auto database = open_server_database(config);
  if (!database) return fail(std::move(database).error());
  if (options.check_database) return {};
  // The result is kept rather than returned at once, so that a loop that failed goes through the
  // same ordered shutdown.
  auto served = request_loop(*database, operations, lock, io);
  // The pool closes before the lock is released, so that no connection outlives the lock.
  { ServerDatabase closing = std::move(*database); }
  lock.release();
  return served;
}

}  // namespace marvek::storage::server
