/*
 * Makes one encrypted connection between two peers that share a transit key, then carries records
 * over it. Threads accept, dial directly or go through relays, and each socket they get runs a
 * handshake attempt; the attempts share a race whose mutex lets the sender pick a single winner.
 * Once there is a winner or time is up, a halt wakes the polling threads and all are joined. The
 * winning socket goes into a record pipe, which seals queued records in batches and opens all
 * whole records it has read before handing them out singly.
 */
#include "wormhole/transit/connect.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/clock.hpp"
#include "wormhole/mailbox/messages.hpp"
#include "wormhole/session/wormhole.hpp"
#include "wormhole/transit/crew.hpp"
#include "wormhole/transit/ws_bridge.hpp"

namespace marvek::wormhole::transit {

namespace {

using Clock = std::chrono::steady_clock;
// How often a wait looks again at the clock or the halt flag when nothing wakes it.
constexpr std::chrono::milliseconds kTick{50};
// Limit on handshakes running at one time, accepted and dialled ones together.
constexpr int kMaxAttempts = 64;

// Ends every wait of one connection set-up at once: a thread blocked in poll sees the event
// descriptor become readable instead of finding the flag at its next tick.
struct Halt {
  std::atomic<bool> stop{false};
  UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  // The flag goes first, so a thread woken by the descriptor finds it set. Nothing reads the
  // counter back, so the descriptor stays readable and ends later polls too, not just those in
  // progress.
  void raise() {
    stop = true;
    const std::uint64_t one = 1;
    if (wake) (void)!::write(wake.get(), &one, sizeof one);
  }
};

// Waits until `fd` is ready for `events` (none, for a negative `fd`), the deadline passes or the
// halt is raised.
bool wait_ready(int fd, short events, Clock::time_point deadline, const Halt& halt) {
  for (;;) {
    if (halt.stop.load()) return false;
    const auto now = clock::steady_now();
    if (now >= deadline) return false;
    auto left = deadline - now;
    // Without its event descriptor the halt is only seen between polls.
    if (!halt.wake) left = std::min<Clock::duration>(left, kTick);
    // poll skips a negative descriptor, which turns the wait into a sleep that the halt can cut
    // short.
    pollfd p[2] = {{fd, events, 0}, {halt.wake.get(), POLLIN, 0}};
    // Rounded up: with 0.4 ms left, rounding down would poll with 0 and spin until the deadline.
    const int rc =
        ::poll(p, 2, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    if (rc > 0) {
      // The halt wins when both are ready.
      if (p[1].revents != 0) return false;
      // Errors and hang-ups count as ready too; the caller's next read or SO_ERROR check tells
      // what happened.
      if (p[0].revents != 0) return true;
    }
    if (rc < 0 && errno != EINTR) return false;
  }
}

// A relay that writes two handshake lines in a row holds the second back until our
// acknowledgement of the first: it should not wait for the delayed-ACK timer.
void ask_quick_ack(int fd) {
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

// Takes exactly `out.size()` bytes and none beyond, so whatever follows a handshake, such as the
// first records, stays in the socket for the next reader. False on timeout, halt, error or end of
// stream.
bool read_exact(int fd, std::span<std::uint8_t> out, Clock::time_point deadline, const Halt& halt) {
  std::size_t got = 0;
  while (got < out.size()) {
    // Asked again before each wait, as Linux does not keep this option set for good.
    ask_quick_ack(fd);
    if (!wait_ready(fd, POLLIN, deadline, halt)) return false;
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Our writes are whole handshakes or batches of records: none should wait for the peer's
// acknowledgement of the one before. (A socket pair of the WebSocket bridge just refuses.)
void set_no_delay(int fd) {
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool write_text(int fd, std::string_view text) {
  return static_cast<bool>(write_all(fd, as_bytes(text)));
}

// Tries the host's addresses in turn and gives back the first that connects, or an empty
// descriptor. The socket is non-blocking while it connects, so the wait obeys the deadline and the
// halt.
UniqueFd connect_tcp(const TcpHint& hint, Clock::time_point deadline, const Halt& halt) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(hint.port);
  if (::getaddrinfo(hint.host.c_str(), port.c_str(), &hints, &found) != 0) return {};
  UniqueFd out;
  for (addrinfo* a = found; a != nullptr && !out; a = a->ai_next) {
    UniqueFd fd(::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) continue;
    if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) continue;
    if (!wait_ready(fd.get(), POLLOUT, deadline, halt)) continue;
    // Being writable only means the attempt has ended: SO_ERROR tells a connection from a refusal.
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) continue;
    // Blocking writes from here on; reads still go through poll.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    set_no_delay(fd.get());
    out = std::move(fd);
  }
  ::freeaddrinfo(found);
  return out;
}

// Texts derived from the transit key. Both peers compute the same ones, so each knows what the
// other has to send.
struct Keys {
  std::string sender_handshake;
  std::string receiver_handshake;
  std::string relay_token;
};

// Shared by `connect` and its attempt threads. The mutex guards `winner` and `running`; the halt
// is read without it.
struct Race {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<UniqueFd> winner;
  Halt halt;
  int running = 0;
};

// One candidate connection, relay handshake first when it goes through a relay.
void attempt(Race& race, UniqueFd fd, bool relay, const Keys& keys, Role role,
             const std::string& side, Clock::time_point deadline) {
  // Each way out of `attempt` has to lower `running` once, or the limit on attempts would fill up.
  // This takes the mutex itself, so the paths that already hold it lower the count by hand.
  auto done = [&] {
    std::lock_guard lock(race.mutex);
    --race.running;
    race.changed.notify_all();
  };
  if (relay) {
    const std::string please = "please relay " + keys.relay_token + " for side " + side + "\n";
    // The relay's reply has to be taken off the socket first, or it would be read as the start of
    // the peer's handshake.
    std::array<std::uint8_t, 3> ok{};
    if (!write_text(fd.get(), please) || !read_exact(fd.get(), ok, deadline, race.halt) ||
        std::memcmp(ok.data(), "ok\n", 3) != 0) {
      return done();
    }
  }
  const std::string& mine = role == Role::Sender ? keys.sender_handshake : keys.receiver_handshake;
  const std::string& theirs =
      role == Role::Sender ? keys.receiver_handshake : keys.sender_handshake;
  // Sized from the expected text, as the two differ: with 32 bytes as 64 hex digits the sender's
  // is 15 + 64 + 8 = 87 bytes and the receiver's 17 + 64 + 8 = 89.
  Bytes got(theirs.size());
  if (!write_text(fd.get(), mine) || !read_exact(fd.get(), got, deadline, race.halt) ||
      std::memcmp(got.data(), theirs.data(), theirs.size()) != 0) {
    return done();
  }
  if (role == Role::Sender) {
    // The check, the "go" and the store share one lock, so two attempts cannot both send "go" and
    // leave the peers on different connections. A raised halt refuses as well, since `connect` has
    // by then stopped looking for a winner.
    std::lock_guard lock(race.mutex);
    if (!race.winner && !race.halt.stop.load() && write_text(fd.get(), "go\n")) {
      race.winner = std::move(fd);
    } else {
      (void)write_text(fd.get(), "nevermind\n");
    }
    --race.running;
    race.changed.notify_all();
    return;
  }
  // A connection the sender passed over brings "nevermind", whose first three bytes "nev" fail
  // this comparison.
  std::array<std::uint8_t, 3> go{};
  if (!read_exact(fd.get(), go, deadline, race.halt) || std::memcmp(go.data(), "go\n", 3) != 0) {
    return done();
  }
  std::lock_guard lock(race.mutex);
  if (!race.winner) race.winner = std::move(fd);
  --race.running;
  race.changed.notify_all();
}

}  // namespace

// Listens on all IPv4 interfaces at a port the kernel picks, since the zeroed address asks for
// port 0. There is one hint per IPv4 address, all with that port; if the addresses cannot be
// listed there are no hints, and the listener is returned all the same.
Result<Listener, WormholeError> Listener::open() {
  Listener out;
  out.fd_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!out.fd_) return fail(WormholeError::io(IoError::from_errno(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(out.fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(out.fd_.get(), 16) != 0) {
    return fail(WormholeError::io(IoError::from_errno(errno)));
  }
  socklen_t len = sizeof addr;
  ::getsockname(out.fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t port = ntohs(addr.sin_port);
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      // An interface may have no address at all.
      if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = {};
      const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
      out.hints_.push_back(TcpHint{text, port});
    }
    ::freeifaddrs(list);
  }
  return out;
}

Result<RecordPipe, WormholeError> connect(const ConnectOptions& options) {
  const ByteView key = options.transit_key;
  Keys keys;
  keys.sender_handshake =
      "transit sender " +
      mailbox::to_hex(MARVEK_TRY(derive(key, as_bytes("transit_sender"), 32)).view()) +
      " ready\n\n";
  keys.receiver_handshake =
      "transit receiver " +
      mailbox::to_hex(MARVEK_TRY(derive(key, as_bytes("transit_receiver"), 32)).view()) +
      " ready\n\n";
  keys.relay_token =
      mailbox::to_hex(MARVEK_TRY(derive(key, as_bytes("transit_relay_token"), 32)).view());
  // The steps that return early on failure stay ahead of the first thread: leaving with threads
  // unjoined would terminate the program.
  SecretBytes sender_key = MARVEK_TRY(derive(key, as_bytes("transit_record_sender_key"), 32));
  SecretBytes receiver_key = MARVEK_TRY(derive(key, as_bytes("transit_record_receiver_key"), 32));

  const auto start = clock::steady_now();
  const auto deadline = start + options.timeout;
  Race race;
  std::vector<std::thread> threads;
  std::mutex threads_mutex;
  auto launch = [&](UniqueFd fd, bool relay) {
    {
      std::lock_guard lock(race.mutex);
      // Whoever connects to the listener gets a handshake; a flood of them gets no threads.
      if (race.running >= kMaxAttempts) return;
      // Counted before the thread starts, so attempts that have yet to run already weigh against
      // the limit.
      ++race.running;
    }
    // The accepting thread and the dialers all add to this list concurrently.
    std::lock_guard lock(threads_mutex);
    threads.emplace_back([&race, &keys, &options, deadline, relay, fd = std::move(fd)]() mutable {
      attempt(race, std::move(fd), relay, keys, options.role, options.side, deadline);
    });
  };

  const PeerTransit& peer = *options.peer;
  // Tells whether there is an address to dial directly, and so a reason to hold the relays back.
  // Accepting connections does not depend on it.
  const bool direct = options.ours.direct && peer.abilities.direct && !peer.direct.empty();
  const bool use_relay = options.ours.relay && !options.relays.empty();
  std::vector<std::thread> dialers;
  // Connections the peer makes to us.
  if (options.listener != nullptr && options.ours.direct) {
    dialers.emplace_back([&] {
      while (!race.halt.stop.load() && clock::steady_now() < deadline) {
        if (!wait_ready(options.listener->fd(), POLLIN, deadline, race.halt)) continue;
        // The listener is non-blocking, so a client gone since the poll does not stall this loop.
        // On Linux the accepted socket does not take over that flag, so its writes block like
        // those from `connect_tcp`.
        UniqueFd fd(::accept4(options.listener->fd(), nullptr, nullptr, SOCK_CLOEXEC));
        if (fd) {
          set_no_delay(fd.get());
          launch(std::move(fd), false);
        }
      }
    });
  }
  if (direct) {
    for (const auto& hint : peer.direct) {
      dialers.emplace_back([&, hint] {
        UniqueFd fd = connect_tcp(hint, deadline, race.halt);
        if (fd) launch(std::move(fd), false);
      });
    }
  }
  if (use_relay) {
    // Relays start later when a direct address can be dialled, which gives that one time to win;
    // otherwise they start at once.
    const auto relay_at = direct ? start + options.relay_delay : start;
    for (const auto& relay : options.relays) {
      dialers.emplace_back([&, relay, relay_at] {
        (void)wait_ready(-1, 0, relay_at, race.halt);
        // The wait returns false for a reached time and for a halt alike, so the flag decides.
        if (race.halt.stop.load()) return;
        UniqueFd fd = relay.scheme != RelayHint::Scheme::Tcp
                          ? open_ws_bridge(relay, deadline, race.halt.stop)
                          : connect_tcp(relay.address, deadline, race.halt);
        if (fd) launch(std::move(fd), true);
      });
    }
  }

  std::optional<UniqueFd> winner;
  {
    std::unique_lock lock(race.mutex);
    // Ends only with a winner or at the deadline. Failed attempts do not end it, as the listener
    // or a delayed relay may still bring a connection.
    while (!race.winner && clock::steady_now() < deadline) {
      race.changed.wait_for(lock, kTick);
    }
    winner = std::move(race.winner);
    // A moved-from optional still counts as holding a value, so it is emptied by hand. The halt,
    // raised under the same lock, then keeps a sender's late attempt from choosing again.
    race.winner.reset();
    race.halt.raise();
  }
  // Dialers first: they are the ones that add to `threads`, so after this the list no longer
  // grows. Both groups refer to locals of this function and must end before it returns.
  for (auto& t : dialers) t.join();
  {
    std::lock_guard lock(threads_mutex);
    for (auto& t : threads) t.join();
  }
  if (!winner) return fail(WormholeError::transit());
  // The keys are mirrored: each role seals with the key the other one opens with.
  if (options.role == Role::Sender) {
    return RecordPipe(std::move(*winner), std::move(sender_key), std::move(receiver_key),
                      options.idle);
  }
  return RecordPipe(std::move(*winner), std::move(receiver_key), std::move(sender_key),
                    options.idle);
}

namespace {

// Records under this size wait for company before the write; a bulk batch holds a few records
// for the crew to seal together.
constexpr std::size_t kWriteBatch = 1 << 20;
// Each read asks for at least this much, so a read carries several records when they are there.
constexpr std::size_t kReadSize = 1 << 20;
// The crew's helpers besides the calling thread.
constexpr std::size_t kHelpers = 3;

// Every blocking read and write of the connection waits at most `idle` for the peer; a write
// that moved some bytes before the limit goes on, so only a wait without progress fails.
void set_idle_limit(int fd, std::chrono::milliseconds idle) {
  // Zero would mean no limit at all.
  const auto ms = std::max<std::chrono::milliseconds::rep>(idle.count(), 1);
  // 1500 ms becomes 1 s and 500000 µs, as `tv_usec` has to stay below a million.
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(ms / 1000);
  limit.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// A blocking socket reports a wait past its limit as EAGAIN.
WormholeError pipe_error(IoError error) {
  if (error.os_error() == EAGAIN || error.os_error() == EWOULDBLOCK) {
    return WormholeError::peer_silent();
  }
  return WormholeError::io(std::move(error));
}

}  // namespace

RecordPipe::RecordPipe(UniqueFd fd, SecretBytes out_key, SecretBytes in_key,
                       std::chrono::milliseconds idle)
    : fd_(std::move(fd)), sealer_(std::move(out_key)), opener_(std::move(in_key)) {
  if (!fd_) return;
  set_no_delay(fd_.get());
  set_idle_limit(fd_.get(), idle);
}

RecordPipe::RecordPipe(RecordPipe&&) noexcept = default;
RecordPipe& RecordPipe::operator=(RecordPipe&&) noexcept = default;
RecordPipe::~RecordPipe() = default;

// Tells the peer that no more is coming, then reads and drops input until the peer closes or
// patience runs out. Closing with unread input could make TCP reset the connection and lose data
// the peer has yet to read. Queued records are not flushed here, so they have to be sent before.
void RecordPipe::finish(std::chrono::milliseconds patience) {
  if (!fd_) return;
  if (::shutdown(fd_.get(), SHUT_WR) != 0) return;
  const auto deadline = clock::steady_now() + patience;
  std::uint8_t drop[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::steady_now());
    // Less than a millisecond left is cut to 0 and ends the wait.
    if (left.count() <= 0) return;
    pollfd p{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t n = ::recv(fd_.get(), drop, sizeof drop, MSG_DONTWAIT);
    if (n == 0) return;
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return;
  }
}

// Made on first use, so a pipe that handles its records one at a time goes without it.
Crew& RecordPipe::crew() {
  if (!crew_) crew_ = std::make_unique<Crew>(kHelpers);
  return *crew_;
}

// Gives room for the body behind a gap for the header. The span holds until the next
// `begin_record`, as growing `out_` may move it, and nothing is queued before `end_record`.
std::span<std::uint8_t> RecordPipe::begin_record(std::size_t size) {
  const std::size_t need = out_used_ + kRecordHeader + size;
  if (out_.size() < need) out_.resize(need);
  return std::span<std::uint8_t>(out_.data() + out_used_ + kRecordHeader, size);
}

Result<void, WormholeError> RecordPipe::end_record(std::size_t used) {
  // Holds an offset, not a pointer, since `out_` may move before the flush. The number is taken
  // here, in queue order, so the crew can seal the records in whatever order it likes.
  queued_.push_back(Queued{out_used_, used, sealer_.take_number()});
  // Moves on by the bytes used, not the size asked for, so the next record starts right behind a
  // shortened one.
  out_used_ += kRecordHeader + used;
  // Four bodies of 256 KiB alone make 1048576 bytes, so a bulk transfer writes after four records
  // at the latest.
  if (out_used_ >= kWriteBatch) return flush();
  return {};
}

Result<void, WormholeError> RecordPipe::flush() {
  if (out_used_ == 0) return {};
  auto seal = [this](std::size_t i) {
    const Queued& q = queued_[i];
    sealer_.seal_numbered(std::span<std::uint8_t>(out_.data() + q.at, kRecordHeader + q.used),
                          q.number);
  };
  if (queued_.size() > 1) {
    crew().run(queued_.size(), seal);
  } else {
    seal(0);
  }
  // Emptied before the write, so a batch whose write fails is not sealed and sent a second time.
  queued_.clear();
  const std::size_t n = out_used_;
  out_used_ = 0;
  if (auto w = write_all(fd_.get(), ByteView(out_.data(), n)); !w) {
    return fail(pipe_error(std::move(w).error()));
  }
  return {};
}

Result<void, WormholeError> RecordPipe::send(ByteView plaintext) {
  const auto room = begin_record(plaintext.size());
  // An empty message still makes a record; the guard spares memcpy a possibly null pointer.
  if (!plaintext.empty()) std::memcpy(room.data(), plaintext.data(), plaintext.size());
  MARVEK_TRY_VOID(end_record(plaintext.size()));
  return flush();
}

// Hands out records already opened and reads from the socket only when none are left. The view
// holds until the next call, which may reuse the memory behind it.
Result<ByteView, WormholeError> RecordPipe::receive_in_place() {
  for (;;) {
    if (failed_) return fail(*failed_);
    if (handed_ < opened_.size()) {
      auto& plain = opened_[handed_++].plain;
      if (!plain) {
        // Kept for good: if the second of three records does not open, the first has been handed
        // out, the third never is, and later calls repeat the error.
        failed_ = plain.error();
        continue;
      }
      return ByteView(*plain);
    }
    opened_.clear();
    handed_ = 0;
    // The peer may be waiting for what we queued.
    MARVEK_TRY_VOID(flush());
    // Every whole record the buffer holds; a broken length comes after the records before it.
    std::vector<std::pair<std::span<std::uint8_t>, std::uint64_t>> bodies;
    std::optional<WormholeError> broken;
    for (;;) {
      auto body = splitter_.next_in_place();
      if (!body) {
        broken = std::move(body).error();
        break;
      }
      if (!*body) break;
      // Numbers follow the order of arrival, which is the order in which the peer queued the
      // records, so opening them in parallel does not mix them up.
      bodies.emplace_back(**body, opener_.take_number());
    }
    if (!bodies.empty()) {
      // Placeholder errors, each replaced by the result for its index.
      opened_.resize(bodies.size(), Opened{fail(WormholeError::transit())});
      auto open = [&](std::size_t i) {
        opened_[i].plain = opener_.open_numbered(bodies[i].first, bodies[i].second);
      };
      if (bodies.size() > 1) {
        crew().run(bodies.size(), open);
      } else {
        open(0);
      }
      if (broken) opened_.push_back(Opened{fail(std::move(*broken))});
      continue;
    }
    if (broken) {
      failed_ = std::move(*broken);
      continue;
    }
    // Asks for more than 1 MiB only when the splitter wants more than that.
    const auto room = splitter_.prepare(std::max(splitter_.wanted(), kReadSize));
    auto n = read_some(fd_.get(), room);
    if (!n) return fail(pipe_error(std::move(n).error()));
    // The end of the stream is an error even between two records: callers know how much they
    // expect and ask for no more.
    if (*n == 0) return fail(WormholeError::protocol("the transit connection closed"));
    splitter_.commit(*n);
  }
}

// Copies the bytes, so the result outlives later receives.
Result<Bytes, WormholeError> RecordPipe::receive() {
  const ByteView plain = MARVEK_TRY(receive_in_place());
  return Bytes(plain.begin(), plain.end());
}

}  // namespace marvek::wormhole::transit
