/*
 * Checks a started worker's claim to be confined against what the kernel says, and later sees that
 * worker gone. take_from moves the worker's stderr into a Confinement; await_receipt reads one
 * line from it, parses it into a Receipt and has verify_confinement compare it with /proc;
 * shutdown stops the sandbox, polls the confined process and drains the stream. The stat
 * descriptor opened during verification is kept in the Confinement, so shutdown watches the very
 * process that was checked. A Confinement gives its receipt once, and shutdown consumes it.
 */
#include "ipc/host/preview_lifecycle.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <charconv>

#include "base/clock.hpp"
#include "base/json.hpp"

namespace marvek::ipc::host::preview_lifecycle {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// ---- The receipt reader -------------------------------------------------------------------

using ReceiptMembers = boost::describe::describe_members<Receipt, boost::describe::mod_public>;
constexpr std::size_t kReceiptFields = boost::mp11::mp_size<ReceiptMembers>::value;

// Field `index` in declaration order, read by the record codec's rules for its type.
Result<void, JsonError> read_receipt_field(const json::Reader& reader, std::size_t index,
                                           json::Node node, Receipt& out) {
  // mp_with_index turns the run-time index into a compile-time one, so each field is read by its
  // own type. The index must be below kReceiptFields, which parse_receipt checks before each call.
  return boost::mp11::mp_with_index<kReceiptFields>(index, [&](auto I) {
    using D = boost::mp11::mp_at_c<ReceiptMembers, I>;
    return json::read(reader, node, out.*D::pointer);
  });
}

// ---- /proc ----------------------------------------------------------------------------------

constexpr std::size_t kProcFileCap = 16'385;

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Calls f for each word until f returns false; runs of spaces yield no empty words, so " 1  22 "
// gives "1" and "22".
template <class F>
void for_each_word(std::string_view text, F&& f) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_ascii_space(text[i])) ++i;
    if (i > start && !f(text.substr(start, i - start))) return;
  }
}

// The whole text must be the number and fit T: "", "12x" and "+5" give nothing, and so does
// 4294967296 for a 32-bit type.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Result<UniqueFd, WorkerError> open_read(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(WorkerError::io(IoError::last_os_error()));
  return UniqueFd(fd);
}

Result<std::uint64_t, WorkerError> namespace_inode(const std::string& link) {
  struct stat st {};
  // stat follows the link, so this is the inode of the namespace itself, the same for two
  // processes that share it.
  if (::stat(link.c_str(), &st) != 0) return fail(WorkerError::io(IoError::last_os_error()));
  return static_cast<std::uint64_t>(st.st_ino);
}

bool same_process(const ProcessStat& stat, std::int64_t pid, std::int64_t parent) {
  return stat.pid == pid && stat.ppid == parent;
}

// ---- Waiting on a descriptor we do not own ----------------------------------------------------

Result<void, IoError> set_nonblocking(int fd) {
  // The read loops rely on EAGAIN to notice an empty stream; a blocking read could hold the thread
  // past the deadline. The other status flags are kept.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return fail(IoError::last_os_error());
  }
  return {};
}

class Watch {
 public:
  Watch(const asio::any_io_executor& ex, int fd) : descriptor_(ex, fd) {}
  // The Confinement owns the descriptor; without the release, descriptor_ would close it here and
  // its owner would close it again.
  ~Watch() { (void)descriptor_.release(); }

  // Until the descriptor is readable or the deadline passes, whichever comes first.
  asio::awaitable<void> readable_or(Clock::time_point deadline) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(descriptor_.get_executor(), deadline);
    // Which side won is not reported: the callers read again and look at the clock themselves.
    // as_tuple makes an error end the wait too, rather than throw.
    co_await (descriptor_.async_wait(asio::posix::descriptor_base::wait_read,
                                     asio::as_tuple(asio::use_awaitable)) ||
              timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  }

 private:
  asio::posix::stream_descriptor descriptor_;
};

// The first line of the status stream, newline included. Reads one byte per call, so nothing
// after the line is taken from the stream.
asio::awaitable<Result<std::string, WorkerError>> read_status_line(int fd,
                                                                   Clock::time_point deadline) {
  if (auto nb = set_nonblocking(fd); !nb) co_return fail(WorkerError::io(nb.error()));
  Watch watch(co_await asio::this_coro::executor, fd);
  std::string line;
  line.reserve(detail::kReceiptLineLimit);
  for (;;) {
    char byte;
    const ssize_t n = ::read(fd, &byte, 1);
    if (n == 1) {
      line.push_back(byte);
      if (byte == '\n') co_return line;
      // Tested after the newline, so the newline may be the last byte allowed: with a limit of 8,
      // seven characters and a newline pass, eight characters without one fail.
      if (line.size() == detail::kReceiptLineLimit) co_return fail(WorkerError::invalid_response());
      continue;
    }
    if (n == 0) {
      co_return fail(
          WorkerError::io(IoError(IoErrorKind::UnexpectedEnd, "unexpected end of file")));
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      co_return fail(WorkerError::io(IoError::last_os_error()));
    }
    // The deadline is checked only when the stream is empty, so bytes that have already arrived
    // are still read; the line limit bounds that.
    if (clock::steady_now() >= deadline) co_return fail(WorkerError::timeout());
    co_await watch.readable_or(deadline);
  }
}

}  // namespace

Result<Receipt, JsonError> parse_receipt(std::string_view text) {
  auto document = json::parse_document(text);
  if (!document) return fail(std::move(document).error());
  if (!document->value.is_array()) return json::from_document<Receipt>(*document);
  // The array form has exactly seven values, the optional ones as null; the record codec would
  // let missing trailing values default.
  const json::Reader reader(&*document);
  const json::Node root{&document->value, &document->located};
  const auto& array = document->value.get_ref<const json::Array&>();
  Receipt receipt;
  for (std::size_t i = 0; i < array.size(); ++i) {
    const json::Node element{&array[i], &document->located.elements[i]};
    // This check comes before the field read, which has no field for index 7: an eighth value is
    // reported at its own place.
    if (i == kReceiptFields) {
      return fail(reader.error("trailing characters", json::Reader::value_offset(element)));
    }
    MARVEK_TRY_VOID(read_receipt_field(reader, i, element, receipt));
  }
  if (array.size() < kReceiptFields) {
    return fail(reader.invalid_length(
        root, array.size(), fmt::format("struct Receipt with {} elements", kReceiptFields)));
  }
  return receipt;
}

// The command name in parentheses may itself hold spaces and parentheses, so the pid ends at the
// first " (" and the fields begin after the last ") ". From "42 (a) b) S 7 ..." come pid 42, state
// S and parent 7.
Result<ProcessStat, WorkerError> parse_process_stat(std::string_view text) {
  const auto bad = [] { return fail(WorkerError::invalid_response()); };
  if (!is_valid_utf8(text)) return bad();
  const std::size_t open = text.find(" (");
  if (open == std::string_view::npos) return bad();
  const std::string_view after = text.substr(open + 2);
  const std::size_t close = after.rfind(") ");
  if (close == std::string_view::npos) return bad();

  // Words are counted from the state, field 3 of the stat line, so values[19] is field 22, the
  // start time. Stopping at 20 words keeps the writes inside the array.
  std::array<std::string_view, 20> values;
  std::size_t count = 0;
  for_each_word(after.substr(close + 2), [&](std::string_view word) {
    values[count++] = word;
    return count < values.size();
  });
  if (count < values.size() || values[0].size() != 1) return bad();
  const auto pid = parse_decimal<std::int32_t>(text.substr(0, open));
  const auto ppid = parse_decimal<std::int32_t>(values[1]);
  const auto start_time = parse_decimal<std::uint64_t>(values[19]);
  if (!pid || !ppid || !start_time) return bad();
  return ProcessStat{*pid, values[0][0], *ppid, *start_time};
}

Result<std::string, WorkerError> read_proc_file(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return fail(WorkerError::io(IoError::last_os_error()));
  std::string bytes(kProcFileCap, '\0');
  std::size_t size = 0;
  while (size < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + size, bytes.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(WorkerError::io(IoError::last_os_error()));
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  // A full buffer may mean a cut-off file, so 16,384 bytes are the most that is accepted.
  if (size == 0 || size == kProcFileCap) return fail(WorkerError::invalid_response());
  bytes.resize(size);
  return bytes;
}

Result<ProcessStat, WorkerError> read_process_stat(int fd) {
  const std::string text = MARVEK_TRY(read_proc_file(fd));
  return parse_process_stat(text);
}

// The NSpid line lists the process's pid in each nested pid namespace, innermost last. "NSpid:
// 4321 1" is true, "NSpid: 4321" false, and so is a text without the line.
bool nspid_is_one(std::string_view text) {
  if (!is_valid_utf8(text)) return false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("NSpid:")) {
      std::string_view last;
      for_each_word(line.substr(6), [&](std::string_view word) {
        last = word;
        return true;
      });
      return last == "1";
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

std::optional<Confinement> Confinement::take_from(sandbox::ChildProcess& child) {
  if (!child.has_stderr()) return std::nullopt;
  Confinement confinement;
  confinement.status = child.take_stderr();
  // A missing pid does not fail here; await_receipt refuses a record without one.
  if (const auto pid = child.id()) confinement.child_pid = static_cast<std::uint32_t>(*pid);
  return confinement;
}

Result<UniqueFd, WorkerError> verify_confinement(std::uint32_t child_pid, const Receipt& receipt) {
  const auto bad = [] { return fail(WorkerError::invalid_response()); };
  // "child-pid" as the signed number the kernel uses for pids.
  const auto confined = static_cast<std::int32_t>(receipt.child_pid);
  // A receipt pid of 4294967295, for example, becomes -1 and is refused before a path is built
  // from it.
  if (confined <= 0 || receipt.pid_namespace == 0) return bad();

  const std::string dir = fmt::format("/proc/{}", confined);
  UniqueFd stat_fd = MARVEK_TRY(open_read(dir + "/stat"));
  const ProcessStat first = MARVEK_TRY(read_process_stat(stat_fd.get()));
  // The confined process must be a direct child of the sandbox process that was started.
  if (first.start_time == 0 || !same_process(first, confined, child_pid)) return bad();

  if (MARVEK_TRY(namespace_inode(dir + "/ns/pid")) != receipt.pid_namespace) return bad();
  // A child left in this program's own namespace could match its receipt above, so that namespace
  // is ruled out here.
  if (MARVEK_TRY(namespace_inode("/proc/self/ns/pid")) == receipt.pid_namespace) return bad();

  {
    const UniqueFd status_fd = MARVEK_TRY(open_read(dir + "/status"));
    const std::string status = MARVEK_TRY(read_proc_file(status_fd.get()));
    if (!nspid_is_one(status)) return bad();
  }

  // Still the same process, read through the same descriptor: a pid reused in between would
  // show another start time or no process at all.
  const ProcessStat second = MARVEK_TRY(read_process_stat(stat_fd.get()));
  if (second.start_time != first.start_time || !same_process(second, confined, child_pid)) {
    return bad();
  }
  return stat_fd;
}

asio::awaitable<Result<void, WorkerError>> await_receipt(Confinement& confinement,
                                                         Timings timings) {
  if (confinement.receipt_taken) co_return fail(WorkerError::invalid_response());
  // Set before the first wait and never cleared: the line is taken from the stream by reading, so
  // a failed attempt cannot be repeated.
  confinement.receipt_taken = true;
  if (!confinement.child_pid || !confinement.status) {
    co_return fail(WorkerError::invalid_response());
  }
  const auto deadline = clock::steady_now() + timings.receipt_deadline;
  auto line = co_await read_status_line(confinement.status.get(), deadline);
  if (!line) co_return fail(std::move(line).error());
  auto receipt = parse_receipt(*line);
  if (!receipt) co_return fail(WorkerError::json(std::move(receipt).error()));
  auto fd = verify_confinement(*confinement.child_pid, *receipt);
  if (!fd) co_return fail(std::move(fd).error());
  // Stored only after the checks have passed; without it shutdown skips the wait for the confined
  // process.
  confinement.confined = std::move(*fd);
  co_return Result<void, WorkerError>{};
}

namespace detail {

asio::awaitable<std::size_t> drain_status(int fd, std::chrono::milliseconds limit) {
  const auto deadline = clock::steady_now() + limit;
  if (!set_nonblocking(fd)) co_return 0;
  Watch watch(co_await asio::this_coro::executor, fd);
  std::array<char, 256> buffer;
  std::size_t total = 0;
  while (total < kDrainLimit) {
    const ssize_t n = ::read(fd, buffer.data(), std::min(buffer.size(), kDrainLimit - total));
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
    // A worker that keeps writing may not reach this check; kDrainLimit ends the loop for it.
    if (clock::steady_now() >= deadline) break;
    co_await watch.readable_or(deadline);
  }
  co_return total;
}

}  // namespace detail

asio::awaitable<void> shutdown(Confinement confinement, sandbox::ChildProcess& child,
                               Timings timings) {
  co_await sandbox::stop_child(child);

  if (confinement.confined) {
    const auto give_up = clock::steady_now() + timings.gone_cap;
    for (;;) {
      const auto stat = read_process_stat(confinement.confined.get());
      // A zombie has stopped running and only waits to be reaped, so it counts as gone.
      if (stat && stat->state == 'Z') break;
      // A read through the old descriptor gives ESRCH once the process is reaped, even if its pid
      // is in use again. Other errors prove nothing, so the loop goes on until gone_cap.
      if (!stat && stat.error().kind() == WorkerError::Kind::Io &&
          stat.error().io_error().os_error() == ESRCH) {
        break;
      }
      if (clock::steady_now() >= give_up) {
        spdlog::warn(
            "marvek::ipc::host::preview_lifecycle: confined worker process{} still present {} ms "
            "after its sandbox was stopped; no longer waiting for it",
            stat ? fmt::format(" {}", stat->pid) : std::string(), timings.gone_cap.count());
        break;
      }
      asio::steady_timer pause(co_await asio::this_coro::executor, timings.gone_poll);
      co_await pause.async_wait(asio::use_awaitable);
    }
  }

  // Nothing here depends on how much was drained or whether draining failed: the count is dropped.
  if (confinement.status)
    co_await detail::drain_status(confinement.status.get(), timings.drain_limit);
  // The stream and the stat descriptor close with the record.
}

}  // namespace marvek::ipc::host::preview_lifecycle
