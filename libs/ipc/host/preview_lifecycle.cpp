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
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"

namespace marvek::ipc::host::preview_lifecycle {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// ---- The receipt reader -------------------------------------------------------------------

constexpr std::array<std::string_view, 7> kKeys = {
    "child-pid",     "pid-namespace", "mnt-namespace", "cgroup-namespace",
    "ipc-namespace", "net-namespace", "uts-namespace",
};

// Line and column after `consumed` bytes: a consumed newline starts line + 1 at column 0.
JsonPosition position_after(std::string_view text, std::size_t consumed) {
  consumed = std::min(consumed, text.size());
  JsonPosition pos{1, 0};
  for (std::size_t i = 0; i < consumed; ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      pos.column = 0;
    } else {
      ++pos.column;
    }
  }
  return pos;
}

// Hands nlohmann's lexer one byte at a time and records how far it has read, so that refusals
// found by the record rules carry a position too.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p;
  const char** cursor;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    *cursor = ++p;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
    return a.p == b.p;
  }
};

std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// nlohmann's text is "[json.exception.parse_error.101] parse error at line 1, column 2: <what>;
// last read: '<bytes>'; <expected>". The position is given in this reader's own form instead,
// and the raw bytes are dropped: they need not be UTF-8.
std::string lexer_message(std::string_view what, const std::string& last_token) {
  if (what.starts_with("[json.exception.")) {
    if (const auto close = what.find("] "); close != std::string_view::npos) {
      what.remove_prefix(close + 2);
    }
  }
  if (what.starts_with("parse error")) {
    if (const auto colon = what.find(": "); colon != std::string_view::npos) {
      what.remove_prefix(colon + 2);
    }
  }
  std::string text(what);
  const std::string raw = "; last read: '" + last_token + "'";
  if (const auto at = text.find(raw); at != std::string::npos) text.erase(at, raw.size());
  if (!is_valid_utf8(text)) return "invalid JSON text";
  return text;
}

class ReceiptReader {
 public:
  using json = nlohmann::json;
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  ReceiptReader(std::string_view text, const char** cursor) : text_(text), cursor_(cursor) {}

  // What was met, as the refusal messages describe it.
  struct Met {
    enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Map, Seq };
    Kind kind;
    std::uint64_t unsigned_value = 0;
    std::string text;

    std::string describe() const {
      switch (kind) {
        case Kind::Null:
          return "null";
        case Kind::Bool:
          return fmt::format("boolean `{}`", text);
        case Kind::Unsigned:
        case Kind::Negative:
          return fmt::format("integer `{}`", text);
        case Kind::Float:
          return fmt::format("floating point `{}`", text);
        case Kind::String:
          return fmt::format("string \"{}\"", text);
        case Kind::Map:
          return "map";
        case Kind::Seq:
          return "sequence";
      }
      return {};
    }
  };

  bool null() { return value({Met::Kind::Null, 0, {}}); }
  bool boolean(bool v) { return value({Met::Kind::Bool, 0, v ? "true" : "false"}); }
  bool number_integer(number_integer_t v) {
    if (v >= 0) return number_unsigned(static_cast<std::uint64_t>(v));
    return value({Met::Kind::Negative, 0, std::to_string(v)});
  }
  bool number_unsigned(number_unsigned_t v) {
    return value({Met::Kind::Unsigned, v, std::to_string(v)});
  }
  bool number_float(number_float_t v, const string_t&) {
    return value({Met::Kind::Float, 0, float_text(v)});
  }
  bool string(string_t& s) { return value({Met::Kind::String, 0, s}); }
  bool binary(binary_t&) { return refuse("invalid type: byte array, expected struct Receipt"); }

  bool start_object(std::size_t) {
    if (mode_ == Mode::Top) {
      mode_ = Mode::Object;
      return true;
    }
    return value({Met::Kind::Map, 0, {}});
  }
  bool key(string_t& k) {
    const auto it = std::find(kKeys.begin(), kKeys.end(), k);
    if (it == kKeys.end()) {
      std::string expected;
      for (std::string_view name : kKeys) {
        expected += expected.empty() ? "one of " : ", ";
        expected += fmt::format("`{}`", name);
      }
      return refuse(fmt::format("unknown field `{}`, expected {}", k, expected));
    }
    field_ = static_cast<std::size_t>(it - kKeys.begin());
    if (seen_[field_]) return refuse(fmt::format("duplicate field `{}`", k));
    seen_[field_] = true;
    return true;
  }
  bool end_object() {
    for (std::size_t f = 0; f < 2; ++f) {
      if (!seen_[f]) return refuse(fmt::format("missing field `{}`", kKeys[f]));
    }
    mode_ = Mode::Done;
    return true;
  }
  bool start_array(std::size_t) {
    if (mode_ == Mode::Top) {
      mode_ = Mode::Array;
      return true;
    }
    return value({Met::Kind::Seq, 0, {}});
  }
  bool end_array() {
    if (index_ < kKeys.size()) {
      return refuse(
          fmt::format("invalid length {}, expected struct Receipt with 7 elements", index_));
    }
    mode_ = Mode::Done;
    return true;
  }

  bool parse_error(std::size_t, const std::string& last_token,
                   const nlohmann::detail::exception& e) {
    if (mode_ == Mode::Done) return refuse("trailing characters");
    return refuse(lexer_message(e.what(), last_token));
  }

  std::optional<JsonError>& error() { return error_; }
  const Receipt& receipt() const { return receipt_; }

 private:
  enum class Mode : std::uint8_t { Top, Object, Array, Done };

  bool refuse(std::string message) {
    if (!error_) {
      error_.emplace(std::move(message),
                     position_after(text_, static_cast<std::size_t>(*cursor_ - text_.data())));
    }
    return false;
  }

  bool value(const Met& met) {
    std::size_t f = field_;
    switch (mode_) {
      case Mode::Top:
        return refuse(fmt::format("invalid type: {}, expected struct Receipt", met.describe()));
      case Mode::Array:
        // Past the seventh element: the array should have ended.
        if (index_ >= kKeys.size()) return refuse("trailing characters");
        f = index_++;
        break;
      case Mode::Object:
        break;
      case Mode::Done:
        return refuse("trailing characters");
    }
    const bool narrow = f == 0;
    const char* expected = narrow ? "u32" : "u64";
    if (met.kind == Met::Kind::Null && f >= 2) return true;  // optional: absent
    if (met.kind == Met::Kind::Negative ||
        (met.kind == Met::Kind::Unsigned && narrow &&
         met.unsigned_value > std::numeric_limits<std::uint32_t>::max())) {
      return refuse(fmt::format("invalid value: {}, expected {}", met.describe(), expected));
    }
    if (met.kind != Met::Kind::Unsigned) {
      return refuse(fmt::format("invalid type: {}, expected {}", met.describe(), expected));
    }
    switch (f) {
      case 0:
        receipt_.child_pid = static_cast<std::uint32_t>(met.unsigned_value);
        break;
      case 1:
        receipt_.pid_namespace = met.unsigned_value;
        break;
      case 2:
        receipt_.mnt_namespace = met.unsigned_value;
        break;
      case 3:
        receipt_.cgroup_namespace = met.unsigned_value;
        break;
      case 4:
        receipt_.ipc_namespace = met.unsigned_value;
        break;
      case 5:
        receipt_.net_namespace = met.unsigned_value;
        break;
      default:
        receipt_.uts_namespace = met.unsigned_value;
        break;
    }
    return true;
  }

  std::string_view text_;
  const char** cursor_;
  Mode mode_ = Mode::Top;
  std::size_t field_ = 0;
  std::size_t index_ = 0;
  std::array<bool, 7> seen_{};
  Receipt receipt_;
  std::optional<JsonError> error_;
};

// ---- /proc ----------------------------------------------------------------------------------

constexpr std::size_t kProcFileCap = 16'385;

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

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
  if (::stat(link.c_str(), &st) != 0) return fail(WorkerError::io(IoError::last_os_error()));
  return static_cast<std::uint64_t>(st.st_ino);
}

bool same_process(const ProcessStat& stat, std::int64_t pid, std::int64_t parent) {
  return stat.pid == pid && stat.ppid == parent;
}

// ---- Waiting on a descriptor we do not own ----------------------------------------------------

Result<void, IoError> set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return fail(IoError::last_os_error());
  }
  return {};
}

class Watch {
 public:
  Watch(const asio::any_io_executor& ex, int fd) : descriptor_(ex, fd) {}
  ~Watch() { (void)descriptor_.release(); }

  // Until the descriptor is readable or the deadline passes, whichever comes first.
  asio::awaitable<void> readable_or(Clock::time_point deadline) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(descriptor_.get_executor(), deadline);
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
    if (Clock::now() >= deadline) co_return fail(WorkerError::timeout());
    co_await watch.readable_or(deadline);
  }
}

}  // namespace

Result<Receipt, JsonError> parse_receipt(std::string_view text) {
  const char* cursor = text.data();
  ReceiptReader reader(text, &cursor);
  try {
    const CountingIterator first{text.data(), &cursor};
    const CountingIterator last{text.data() + text.size(), &cursor};
    if (nlohmann::json::sax_parse(first, last, &reader, nlohmann::json::input_format_t::json, true,
                                  false)) {
      return reader.receipt();
    }
  } catch (const std::exception& e) {
    if (!reader.error()) return fail(JsonError(e.what()));
  }
  if (!reader.error()) return fail(JsonError("invalid receipt"));
  return fail(std::move(*reader.error()));
}

Result<ProcessStat, WorkerError> parse_process_stat(std::string_view text) {
  const auto bad = [] { return fail(WorkerError::invalid_response()); };
  if (!is_valid_utf8(text)) return bad();
  const std::size_t open = text.find(" (");
  if (open == std::string_view::npos) return bad();
  const std::string_view after = text.substr(open + 2);
  const std::size_t close = after.rfind(") ");
  if (close == std::string_view::npos) return bad();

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
  if (size == 0 || size == kProcFileCap) return fail(WorkerError::invalid_response());
  bytes.resize(size);
  return bytes;
}

Result<ProcessStat, WorkerError> read_process_stat(int fd) {
  const std::string text = MARVEK_TRY(read_proc_file(fd));
  return parse_process_stat(text);
}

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
  if (const auto pid = child.id()) confinement.child_pid = static_cast<std::uint32_t>(*pid);
  return confinement;
}

Result<UniqueFd, WorkerError> verify_confinement(std::uint32_t child_pid, const Receipt& receipt) {
  const auto bad = [] { return fail(WorkerError::invalid_response()); };
  // "child-pid" as the signed number the kernel uses for pids.
  const auto confined = static_cast<std::int32_t>(receipt.child_pid);
  if (confined <= 0 || receipt.pid_namespace == 0) return bad();

  const std::string dir = fmt::format("/proc/{}", confined);
  UniqueFd stat_fd = MARVEK_TRY(open_read(dir + "/stat"));
  const ProcessStat first = MARVEK_TRY(read_process_stat(stat_fd.get()));
  // The confined process must be a direct child of the sandbox process that was started.
  if (first.start_time == 0 || !same_process(first, confined, child_pid)) return bad();

  if (MARVEK_TRY(namespace_inode(dir + "/ns/pid")) != receipt.pid_namespace) return bad();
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
  confinement.receipt_taken = true;
  if (!confinement.child_pid || !confinement.status) {
    co_return fail(WorkerError::invalid_response());
  }
  const auto deadline = Clock::now() + timings.receipt_deadline;
  auto line = co_await read_status_line(confinement.status.get(), deadline);
  if (!line) co_return fail(std::move(line).error());
  auto receipt = parse_receipt(*line);
  if (!receipt) co_return fail(WorkerError::json(std::move(receipt).error()));
  auto fd = verify_confinement(*confinement.child_pid, *receipt);
  if (!fd) co_return fail(std::move(fd).error());
  confinement.confined = std::move(*fd);
  co_return Result<void, WorkerError>{};
}

namespace detail {

asio::awaitable<std::size_t> drain_status(int fd, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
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
    if (Clock::now() >= deadline) break;
    co_await watch.readable_or(deadline);
  }
  co_return total;
}

}  // namespace detail

asio::awaitable<void> shutdown(Confinement confinement, sandbox::ChildProcess& child,
                               Timings timings) {
  co_await sandbox::stop_child(child);

  if (confinement.confined) {
    const auto give_up = Clock::now() + timings.gone_cap;
    for (;;) {
      const auto stat = read_process_stat(confinement.confined.get());
      if (stat && stat->state == 'Z') break;
      if (!stat && stat.error().kind() == WorkerError::Kind::Io &&
          stat.error().io_error().os_error() == ESRCH) {
        break;
      }
      if (Clock::now() >= give_up) {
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

  if (confinement.status)
    co_await detail::drain_status(confinement.status.get(), timings.drain_limit);
  // The stream and the stat descriptor close with the record.
}

}  // namespace marvek::ipc::host::preview_lifecycle
