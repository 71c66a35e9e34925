// One 64 MiB file from our sender to our receiver through Debian's real mailbox server and
// transit relay on loopback, against the same bytes through the same relay over plain sockets.
// Goal: at most twice the baseline.

#include <benchmark/benchmark.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <thread>

#include "base/fd.hpp"
#include "wormhole/session/wormhole.hpp"
#include "wormhole/transfer/file.hpp"
#include "wormhole_peers.hpp"

namespace {

using namespace marvek;
namespace fs = std::filesystem;

constexpr std::size_t kSize = 64u << 20;

struct Peers {
  Peers() {
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array.
    char pattern[] = "/tmp/marvek-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    ok = servers.emplace().start(dir);
  }
  ~Peers() {
    servers.reset();  // stops them before their folder goes
    // With an error_code, remove_all doesn't throw on a file system error; an exception leaving a
    // destructor would end the process.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  std::optional<session::workers::WormholePeers> servers;
  bool ok = false;
};

Peers& peers() {
  // Built on the first call and shared by both benchmarks. Each calls this ahead of its loop, so
  // starting the servers stays out of the timings.
  static Peers p;
  return p;
}

// Drops the data and keeps the byte count, which later shows whether the whole file arrived.
class CountingSink final : public wormhole::transfer::Sink {
 public:
  Result<void, IoError> write(ByteView bytes) override {
    count += bytes.size();
    return {};
  }
  Result<void, IoError> finish() override { return {}; }
  std::size_t count = 0;
};

void BM_RelayTransfer(benchmark::State& state) {
  if (!peers().ok) return state.SkipWithError("no mailbox or relay");
  const Bytes file(static_cast<std::size_t>(state.range(0)), 0x5a);
  const auto relay = wormhole::transit::parse_relay_url(peers().servers->relay()).value();
  for (auto _ : state) {
    // Allocating the code, establishing both ends and the transfer all fall inside the timed loop.
    // The one-byte argument therefore measures almost pure set-up, a cost the 64 MiB figure
    // includes too.
    wormhole::AppConfig config;
    config.rendezvous = peers().servers->rendezvous();
    auto sender = wormhole::Wormhole::allocate(config, 2);
    if (!sender) return state.SkipWithError("no code");
    // Copied before the thread starts, so this thread doesn't touch sender while the other one
    // uses it.
    const wormhole::code::Code code = sender->code();
    std::thread send([&] {
      if (!sender->establish()) return;
      auto read = [&](std::uint64_t offset,
                      std::span<std::uint8_t> out) -> Result<std::size_t, IoError> {
        // offset must not exceed file.size(), as the subtraction is unsigned. At offset ==
        // file.size() the result is 0.
        const std::size_t n = std::min<std::size_t>(out.size(), file.size() - offset);
        std::memcpy(out.data(), file.data() + offset, n);
        return n;
      };
      (void)wormhole::transfer::send_file(*sender, {{relay}, false, std::chrono::seconds(30)}, read,
                                          "bench.bin", file.size(),
                                          [](std::uint64_t, std::uint64_t) {});
    });
    auto receiver = wormhole::Wormhole::join(config, code);
    CountingSink sink;
    // A failure here falls through to send.join(), because destroying a joinable std::thread
    // terminates the process. The count then misses the file size and the check after the join
    // reports it.
    if (receiver && receiver->establish()) {
      wormhole::transfer::Receiver r(*receiver, {{relay}, false, std::chrono::seconds(30)});
      if (r.request_offer()) (void)r.accept([](std::uint64_t, std::uint64_t) {}, sink);
    }
    send.join();
    if (sink.count != file.size()) return state.SkipWithError("transfer failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RelayTransfer)->Arg(1)->Arg(kSize)->Unit(benchmark::kMillisecond)->UseRealTime();

UniqueFd relay_socket(int port, const std::string& token, const char* side) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  // The relay pairs two connections that give the same token and different sides.
  const std::string please = "please relay " + token + " for side " + side + "\n";
  (void)write_all(fd.get(), as_bytes(please));
  return fd;
}

void BM_TcpRelayCopy_Baseline(benchmark::State& state) {
  if (!peers().ok) return state.SkipWithError("no relay");
  const Bytes file(static_cast<std::size_t>(state.range(0)), 0x5a);
  int round = 0;
  for (auto _ : state) {
    // 60 zeros and four digits make a 64-character token: round 0 ends in 1000, round 1 in 1001. A
    // new token each round keeps its pair apart from earlier ones.
    const std::string token = std::string(60, '0') + std::to_string(1000 + round++);
    UniqueFd a = relay_socket(peers().servers->relay_port(), token, "aaaaaaaaaaaaaaaa");
    UniqueFd b = relay_socket(peers().servers->relay_port(), token, "bbbbbbbbbbbbbbbb");
    std::uint8_t ok[3];
    // Each side gets its three-byte reply once the relay has paired them, so both sockets must be
    // connected before the first read.
    if (!a || !b || ::read(a.get(), ok, 3) != 3 || ::read(b.get(), ok, 3) != 3) {
      return state.SkipWithError("relay refused");
    }
    // Writing needs its own thread: with nobody reading from b, the socket buffers would fill and
    // the write would block.
    std::thread writer([&] { (void)write_all(a.get(), file); });
    std::size_t got = 0;
    Bytes buffer(1 << 20);
    while (got < file.size()) {
      const ssize_t n = ::read(b.get(), buffer.data(), buffer.size());
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    writer.join();
    if (got != file.size()) return state.SkipWithError("short copy");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TcpRelayCopy_Baseline)->Arg(kSize)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
