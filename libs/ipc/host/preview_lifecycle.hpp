#pragma once

// The proof that a confined worker really runs in a pid namespace of its own. For the kinds with
// a status record, bwrap writes one JSON line (the Receipt) on the worker's descriptor 2 naming
// the confined process and its pid namespace. await_receipt reads that line under a deadline and
// checks it against /proc before anything is written to the worker; it keeps the confined
// process's stat file open, and shutdown uses that same descriptor to see the process gone.

#include <boost/asio/awaitable.hpp>
#include <boost/describe.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/fd.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "ipc/host/worker_error.hpp"
#include "sandbox/process.hpp"

namespace marvek::ipc::host::preview_lifecycle {

// bwrap's status line. Read as an object (keys in any order, each once, no others) or as an
// array of exactly seven values in this order.
struct Receipt {
  std::uint32_t child_pid = 0;      // "child-pid", as the desktop sees it
  std::uint64_t pid_namespace = 0;  // "pid-namespace": inode of its pid namespace
  std::optional<std::uint64_t> mnt_namespace;
  std::optional<std::uint64_t> cgroup_namespace;
  std::optional<std::uint64_t> ipc_namespace;
  std::optional<std::uint64_t> net_namespace;
  std::optional<std::uint64_t> uts_namespace;

  friend bool operator==(const Receipt&, const Receipt&) = default;
};
BOOST_DESCRIBE_STRUCT(Receipt, (),
                      (child_pid, pid_namespace, mnt_namespace, cgroup_namespace, ipc_namespace,
                       net_namespace, uts_namespace))

// The object form: the two first keys required, the namespaces optional.
constexpr auto json_record_options(const Receipt*) {
  return json::record<Receipt>(
             json::field(&Receipt::child_pid).named("child-pid").require(),
             json::field(&Receipt::pid_namespace).named("pid-namespace").require(),
             json::field(&Receipt::mnt_namespace).named("mnt-namespace"),
             json::field(&Receipt::cgroup_namespace).named("cgroup-namespace"),
             json::field(&Receipt::ipc_namespace).named("ipc-namespace"),
             json::field(&Receipt::net_namespace).named("net-namespace"),
             json::field(&Receipt::uts_namespace).named("uts-namespace"))
      .named("Receipt");
}

// Strict: one JSON value, then only white space.
Result<Receipt, JsonError> parse_receipt(std::string_view text);

// Four fields of /proc/<pid>/stat.
struct ProcessStat {
  std::int32_t pid = 0;
  char state = 0;
  std::int32_t ppid = 0;
  std::uint64_t start_time = 0;
};

// The text of a stat file; a command name holding spaces or parentheses does not shift fields.
Result<ProcessStat, WorkerError> parse_process_stat(std::string_view text);
// Seeks to 0 and reads the whole file, which must hold 1 to 16,384 bytes.
Result<std::string, WorkerError> read_proc_file(int fd);
Result<ProcessStat, WorkerError> read_process_stat(int fd);
// Whether the "NSpid:" line of a status file ends in 1, i.e. the process is process 1 of its
// innermost pid namespace.
bool nspid_is_one(std::string_view status_text);

// Per worker, from right after the spawn until the worker is stopped.
struct Confinement {
  UniqueFd status;                         // the status stream: the child's descriptor-2 pipe
  std::optional<std::uint32_t> child_pid;  // the started sandbox process
  UniqueFd confined;                       // stat file of the confined process, once verified
  bool receipt_taken = false;

  // Takes the status stream out of the child's handle; nothing when it has none (a kind without
  // the status record).
  static std::optional<Confinement> take_from(sandbox::ChildProcess& child);
};

// The waits of this module; tests shorten them.
struct Timings {
  std::chrono::milliseconds receipt_deadline{5000};
  std::chrono::milliseconds gone_poll{25};
  // How long shutdown waits for the confined process to vanish. It is normally gone at once
  // (bwrap kills it when bwrap dies); a process that lingers is logged and left behind rather
  // than hanging the worker's owner.
  std::chrono::milliseconds gone_cap{5000};
  std::chrono::milliseconds drain_limit{1000};
};

// Reads and checks the receipt; on success `confined` holds the stat descriptor. A record can
// be awaited once.
boost::asio::awaitable<Result<void, WorkerError>> await_receipt(Confinement& confinement,
                                                                Timings timings = {});

// The checks proper: `child_pid` is the started sandbox process. Returns the confined process's
// open stat file.
Result<UniqueFd, WorkerError> verify_confinement(std::uint32_t child_pid, const Receipt& receipt);

// Kills and reaps the child, waits for the confined process to be gone, drains and releases the
// status stream. Never fails.
boost::asio::awaitable<void> shutdown(Confinement confinement, sandbox::ChildProcess& child,
                                      Timings timings = {});

namespace detail {
inline constexpr std::size_t kReceiptLineLimit = 2048;
inline constexpr std::size_t kDrainLimit = 2048;
// Reads and discards up to 2,048 bytes, 256 at a time, until end of stream, an error or the time
// limit. Returns the number of bytes taken.
boost::asio::awaitable<std::size_t> drain_status(int fd, std::chrono::milliseconds limit);
}  // namespace detail

}  // namespace marvek::ipc::host::preview_lifecycle
