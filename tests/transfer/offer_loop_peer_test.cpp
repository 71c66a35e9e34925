// The offering side's loop in this process, against the real mailbox server, transit relay and
// `wormhole` CLI on loopback, with its waits recorded instead of slept.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>

#include "base/fd.hpp"
#include "ipc/transfer/transfer_protocol.hpp"
#include "support/temp_dir.hpp"
#include "tcp_front.hpp"
#include "transfer-worker/main/run.hpp"
#include "wormhole_peers.hpp"

namespace marvek::session::workers {
namespace {

namespace event = ipc::transfer::event;
namespace tw = transfer_worker::main;
using ipc::transfer::TransferEvent;

class OfferLoop : public ::testing::Test {
 protected:
  // A send whose receiver ends writes into a closed connection.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  void SetUp() override {
    auto pipe = make_pipe().value();
    // The loop may outlive the test inside its wait for a receiver: its output stays open.
    events_ = pipe.read.release();
    tw::set_event_output(pipe.write.release());
  }

  // Starts the loop on `file` and `rendezvous`; it and its state live until the process ends.
  // `patience`, when given, replaces each of the loop's limits for a silent receiver, and
  // `silence` its limit for a silent rendezvous server.
  void start(const fs::path& file, std::string rendezvous, std::string relay,
             std::optional<std::chrono::milliseconds> patience = std::nullopt,
             std::optional<std::chrono::milliseconds> silence = std::nullopt) {
    auto* state = new tw::OfferState;
    state->file = UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    state->name = "f.bin";
    state->relays = tw::relay_hints(relay).value();
    state->direct = false;
    state->rendezvous = std::move(rendezvous);
    if (patience) {
      state->version_patience = *patience;
      state->answer_patience = *patience;
      state->transit_idle = *patience;
    }
    if (silence) state->rendezvous_silence = *silence;
    state_ = state;
    auto* stop = new std::atomic<bool>(false);
    stop_ = stop;
    std::thread([log = log_, state, stop] {
      tw::serve_offer(
          *state,
          [log](std::chrono::milliseconds d) {
            {
              std::lock_guard lock(log->mutex);
              log->sleeps.push_back(d);
            }
            // Let the sends move on, without the lock: the loop asks again at once, and a
            // reader of the sleeps would wait for ever on a lock taken back each time.
            if (d == 500ms) std::this_thread::sleep_for(20ms);
          },
          *stop);
    }).detach();
  }

  void TearDown() override {
    if (stop_ != nullptr) *stop_ = true;
  }

  TransferEvent next() {
    FdSource in(events_);
    auto frame = ipc::framing::read_frame(in, ipc::transfer::kTransferFrameLimit).value();
    return ipc::transfer::decode_event_frame(frame).value().message;
  }

  // Whether an event is ready within the patience.
  bool event_within(std::chrono::milliseconds patience) {
    pollfd p{events_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(patience.count())) == 1;
  }

  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard lock(log_->mutex);
    return log_->sleeps;
  }

  fs::path make_file(std::size_t size) {
    std::string bytes(size, '\0');
    std::mt19937 gen(7);
    for (auto& b : bytes) b = static_cast<char>(gen());
    const fs::path path = dir_.path() / "offered";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  testing::TempDir dir_;
  WormholePeers peers_;
  int events_ = -1;
  tw::OfferState* state_ = nullptr;
  std::atomic<bool>* stop_ = nullptr;
  // The loop's sleeps, shared with it: the loop can still be sleeping once the test has ended.
  struct SleepLog {
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> sleeps;
  };
  std::shared_ptr<SleepLog> log_ = std::make_shared<SleepLog>();
};

TEST_F(OfferLoop, AWrongCodeIsReportedAndANewCodeFollowsAfterTenSeconds) {
  ASSERT_TRUE(peers_.start(dir_.path()));
  start(make_file(10), peers_.rendezvous(), peers_.relay());
  const TransferEvent first = next();
  ASSERT_TRUE(std::holds_alternative<event::Code>(first));
  const std::string code = std::get<event::Code>(first).code;
  const std::string nameplate = code.substr(0, code.find('-'));
  Child receiver(peers_.cli({"receive", "--accept-file", nameplate + "-wrong-words"}),
                 dir_.path() / "receiver.log", dir_.path());
  EXPECT_EQ(next(), TransferEvent(event::Failed{std::nullopt, "Someone tried a wrong code."}));
  const TransferEvent again = next();
  ASSERT_TRUE(std::holds_alternative<event::Code>(again));
  EXPECT_NE(std::get<event::Code>(again).code, code);
  EXPECT_EQ(sleeps(), (std::vector<std::chrono::milliseconds>{10s}));
  EXPECT_NE(receiver.wait(), 0);
}

TEST_F(OfferLoop, AnUnreachableServerBacksOffUpToFiveMinutesAndAHalf) {
  const ClosedPort closed;  // nothing listens there
  start(make_file(10), "ws://127.0.0.1:" + std::to_string(closed.port()) + "/v1",
        "tcp:127.0.0.1:1");
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(next(),
              TransferEvent(event::Failed{std::nullopt, "Cannot reach the magic-wormhole server."}))
        << i;
  }
  *stop_ = true;
  const auto waits = sleeps();
  ASSERT_GE(waits.size(), 7U);
  EXPECT_EQ(std::vector<std::chrono::milliseconds>(waits.begin(), waits.begin() + 7),
            (std::vector<std::chrono::milliseconds>{10s, 20s, 40s, 80s, 160s, 320s, 320s}));
}

// A code waits for its receiver on a rendezvous server that then stops answering (its front
// passes nothing on and keeps the sockets open, as after a suspend or a dropped network): the
// loop finds the connection lost within the silence limit, says so and backs off. A server that
// is quiet but answers the pings keeps the code for many limits.
TEST_F(OfferLoop, ARendezvousServerThatStopsAnsweringIsFoundLost) {
  ASSERT_TRUE(peers_.start(dir_.path()));
  TcpFront front(peers_.mailbox_port());
  constexpr auto kSilence = 2s;
  start(make_file(10), "ws://127.0.0.1:" + std::to_string(front.port()) + "/v1", peers_.relay(),
        std::nullopt, kSilence);
  ASSERT_TRUE(std::holds_alternative<event::Code>(next()));
  EXPECT_FALSE(event_within(3 * kSilence)) << "a live, quiet server was given up";
  front.hold();
  const auto held = SteadyTime::now();
  ASSERT_TRUE(event_within(kSilence + 10s)) << "the lost server was not noticed";
  EXPECT_EQ(next(),
            TransferEvent(event::Failed{std::nullopt, "Cannot reach the magic-wormhole server."}));
  // The limit runs from the last answer heard, up to a ping's half limit before the hold.
  EXPECT_GE(SteadyTime::now() - held, kSilence / 4);
  *stop_ = true;  // before the front goes: the loop is on its next code through it
}

// Four receivers held mid-transfer: no fifth code until one of them ends; each receiver gets
// its own number.
TEST_F(OfferLoop, FourSendsAtOnceAndTheFifthCodeWaits) {
  ASSERT_TRUE(peers_.start(dir_.path()));
  const fs::path file = make_file(64u << 20);
  start(file, peers_.rendezvous(), peers_.relay());
  std::vector<std::unique_ptr<Child>> receivers;
  std::set<std::uint32_t> started;
  // The next code may come while the send before it is still connecting.
  std::optional<std::string> code;
  for (int i = 0; i < 4; ++i) {
    while (!code) {
      const TransferEvent e = next();
      if (const auto* c = std::get_if<event::Code>(&e)) {
        code = c->code;
      } else {
        ASSERT_TRUE(std::holds_alternative<event::Progress>(e)) << i;  // of the earlier sends
      }
    }
    const fs::path out = dir_.path() / ("got-" + std::to_string(i));
    receivers.push_back(std::make_unique<Child>(
        peers_.cli({"receive", "--accept-file", "--no-listen", "-o", out.string(), *code}),
        dir_.path() / ("receiver-" + std::to_string(i) + ".log"), dir_.path()));
    code.reset();
    // Held only once its transit connection stands (the send's first progress): a receiver
    // stopped before it would leave the send to the connection timeout, on a slow machine
    // before the four are resumed.
    std::optional<std::uint32_t> number;
    for (;;) {
      const TransferEvent e = next();
      if (const auto* st = std::get_if<event::Started>(&e)) {
        started.insert(st->transfer);
        number = st->transfer;
      } else if (const auto* c = std::get_if<event::Code>(&e)) {
        ASSERT_LT(i, 3) << "a fifth code while four sends run";
        code = c->code;
      } else {
        ASSERT_FALSE(std::holds_alternative<event::Failed>(e))
            << i << ": " << std::get<event::Failed>(e).message;
        const auto& p = std::get<event::Progress>(e);
        if (number && p.transfer == *number) {
          receivers.back()->signal(SIGSTOP);
          break;
        }
      }
    }
  }
  EXPECT_EQ(started, (std::set<std::uint32_t>{1, 2, 3, 4}));
  // Only progress of the four may come now, and the loop waits for room.
  const auto until = SteadyTime::now() + 2s;
  while (SteadyTime::now() < until) {
    if (!event_within(100ms)) continue;
    const TransferEvent e = next();
    ASSERT_TRUE(std::holds_alternative<event::Progress>(e));
  }
  EXPECT_EQ(sleeps().back(), 500ms);
  for (auto& r : receivers) r->signal(SIGCONT);
  bool fifth_code = false;
  int finished = 0;
  while (!fifth_code || finished < 4) {
    const TransferEvent e = next();
    if (std::holds_alternative<event::Code>(e)) {
      EXPECT_GE(finished, 1);
      fifth_code = true;
    }
    if (const auto* f = std::get_if<event::Finished>(&e)) {
      EXPECT_TRUE(started.contains(f->transfer));
      ++finished;
    }
    ASSERT_FALSE(std::holds_alternative<event::Failed>(e)) << std::get<event::Failed>(e).message;
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(receivers[i]->wait(), 0);
    EXPECT_EQ(read_file(dir_.path() / ("got-" + std::to_string(i))).size(), 64u << 20);
  }
}

// Four receivers stopped for good once their sends began: each send fails within the short
// limits and gives its place back, so that codes keep coming; without the limits the four would
// hold every place for ever.
TEST_F(OfferLoop, StoppedReceiversFailTheirSendsAndFreeTheirPlaces) {
  ASSERT_TRUE(peers_.start(dir_.path()));
  start(make_file(64u << 20), peers_.rendezvous(), peers_.relay(), 3s);
  std::vector<std::unique_ptr<Child>> receivers;
  // A stopped child would never see the SIGTERM that ends it.
  struct Resume {
    std::vector<std::unique_ptr<Child>>& children;
    ~Resume() {
      for (auto& c : children) c->signal(SIGCONT);
    }
  } resume{receivers};
  std::set<std::uint32_t> started;
  std::set<std::uint32_t> failed;
  // Reads on to the next event `wanted` takes; failures on the way are checked and counted, and
  // an early one is no fault (a slow machine may start the next receiver late). False when no
  // event came in time.
  auto read_until = [&](auto wanted) {
    for (;;) {
      if (!event_within(60s)) return false;
      const TransferEvent e = next();
      if (const auto* f = std::get_if<event::Failed>(&e)) {
        EXPECT_TRUE(f->transfer.has_value()) << f->message;
        // A receiver stopped between its answer and its transit connection never makes it.
        EXPECT_TRUE(f->message == "the peer went silent" ||
                    f->message == "Could not connect to the other side.")
            << f->message;
        failed.insert(f->transfer.value_or(0));
      }
      EXPECT_FALSE(std::holds_alternative<event::Finished>(e));
      if (wanted(e)) return true;
    }
  };
  for (int i = 0; i < 4; ++i) {
    std::string code;
    ASSERT_TRUE(read_until([&](const TransferEvent& e) {
      if (const auto* c = std::get_if<event::Code>(&e)) code = c->code;
      return !code.empty();
    })) << "no code for receiver "
        << i;
    const fs::path out = dir_.path() / ("got-" + std::to_string(i));
    receivers.push_back(std::make_unique<Child>(
        peers_.cli({"receive", "--accept-file", "--no-listen", "-o", out.string(), code}),
        dir_.path() / ("receiver-" + std::to_string(i) + ".log"), dir_.path()));
    ASSERT_TRUE(read_until([&](const TransferEvent& e) {
      const auto* st = std::get_if<event::Started>(&e);
      if (st != nullptr) started.insert(st->transfer);
      return st != nullptr;
    })) << "receiver "
        << i << " did not start";
    receivers.back()->signal(SIGSTOP);
  }
  ASSERT_EQ(started.size(), 4U);
  ASSERT_TRUE(read_until([](const TransferEvent& e) {
    return std::holds_alternative<event::Code>(e);
  })) << "no code after four stopped receivers; "
      << failed.size() << " sends failed";
  if (failed.size() < 4) {
    ASSERT_TRUE(read_until([&](const TransferEvent&) { return failed.size() == 4; }))
        << failed.size() << " sends failed";
  }
  EXPECT_EQ(failed, started);
}

}  // namespace
}  // namespace marvek::session::workers

// The loops of ended tests still run, as the worker's own loop does until its process ends. The
// process ends as the worker's does, without the exit handlers that would tear down the TLS
// library under a loop that is making a connection.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(failed);
}
