// The real transfer worker under the real transfer sandbox against the real Magic Wormhole tools:
// Debian's mailbox server and transit relay on loopback ports, and the `wormhole` CLI as the
// other side. Every process the test starts is stopped by its pid.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "build_paths.hpp"
#include "ipc/base64.hpp"
#include "mailbox_watch.hpp"
#include "sandbox/host.hpp"
#include "session/workers/transfer.hpp"
#include "support/temp_dir.hpp"
#include "wormhole/session/wormhole.hpp"
#include "wormhole/transit/connect.hpp"
#include "wormhole_peers.hpp"
#include "ws_front.hpp"

namespace marvek::session::workers {
namespace {

namespace event = ipc::transfer::event;
namespace request = ipc::transfer::request;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock;

// Gives each test its own directory, mailbox server, transit relay and sandbox host. The tests
// drive a worker through its request channel and judge it by the events that next() hands out in
// order.
class WormholeWorker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    // With the default arguments a relay is started too, and its port is the one relay() names.
    ASSERT_TRUE(peers_.start(dir_.path()));
    host_.set_program_dir(MARVEK_BIN_DIR);
  }

  std::string rendezvous() const { return peers_.rendezvous(); }
  std::string relay() const { return peers_.relay(); }
  std::vector<std::string> cli(std::vector<std::string> rest) const { return peers_.cli(rest); }

  // The generator is seeded with the size, so the content is the same in each run yet varied
  // enough for a lost, doubled or swapped block to be noticed.
  fs::path make_file(const std::string& name, std::size_t size) {
    std::string bytes(size, '\0');
    std::mt19937 gen(static_cast<unsigned>(size));
    for (auto& b : bytes) b = static_cast<char>(gen());
    const fs::path path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // On failure the test is marked failed and gets a TransferWorker whose far channel ends are
  // already dropped, so a following next() ends at once instead of waiting.
  TransferWorker start(const std::optional<fs::path>& file) {
    auto worker = start_transfer_worker_blocking(rt_, file, {&host_, nullptr});
    if (!worker) {
      ADD_FAILURE() << worker.error().message();
      return {sync::channel<TransferRequest>(1).first, sync::channel<TransferEvent>(1).second};
    }
    return std::move(*worker);
  }

  // Waits for the next event by polling every 2 ms. A closed channel gives a plain nullopt,
  // whereas running out of patience also records a failure. So EXPECT_FALSE(next(worker,
  // 10s).has_value()) passes only if the worker really ended within the 10 s.
  static std::optional<TransferEvent> next(TransferWorker& w,
                                           std::chrono::milliseconds patience = 60s) {
    const auto until = SteadyTime::now() + patience;
    for (;;) {
      auto item = w.events.try_recv();
      if (item) return std::move(*item);
      if (item.error().kind() == sync::ChannelError::Kind::Closed) return std::nullopt;
      if (SteadyTime::now() > until) {
        ADD_FAILURE() << "no event";
        return std::nullopt;
      }
      std::this_thread::sleep_for(2ms);
    }
  }

  // Members are destroyed in reverse order, so the servers in peers_ are stopped before the
  // directory with their logs and databases goes.
  testing::TempDir dir_;
  WormholePeers peers_;
  sandbox::OverlayHost host_;
  runtime::Runtime rt_;
};

// Our offer through the relay to `wormhole receive --accept-file`: the exact bytes arrive, and
// the events are Code, Started 1, Progress from 0 to the size, Finished 1, then the next Code.
TEST_F(WormholeWorker, OfferReachesTheWormholeReceiverThroughTheRelay) {
  // The empty file, a single byte, a middling size and 64 MiB (67,108,864 bytes), which cover no
  // data at all as well as a long stream.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{600'000}, std::size_t{64u << 20}}) {
    SCOPED_TRACE(size);
    const fs::path file = make_file("offered-" + std::to_string(size), size);
    TransferWorker worker = start(file);
    ASSERT_TRUE(worker.requests.try_send(request::Offer{"f.bin", rendezvous(), relay(), false}));
    auto code = next(worker);
    ASSERT_TRUE(code && std::holds_alternative<event::Code>(*code));
    const fs::path out = dir_.path() / ("got-" + std::to_string(size));
    // Started once the code is known. --no-listen keeps the CLI from offering a port of its own,
    // which leaves the relay as the way to meet.
    Child receiver(cli({"receive", "--accept-file", "--no-listen", "-o", out.string(),
                        std::get<event::Code>(*code).code}),
                   dir_.path() / "receiver.log", dir_.path());

    auto started = next(worker);
    ASSERT_TRUE(started && std::holds_alternative<event::Started>(*started));
    // An offer numbers its transfers from 1, as it can serve one receiver after another; a
    // download reports 0.
    EXPECT_EQ(std::get<event::Started>(*started), (event::Started{1, "f.bin", size}));
    std::uint64_t last = 0;
    bool first = true;
    for (;;) {
      auto e = next(worker);
      ASSERT_TRUE(e.has_value());
      // The code for the next receiver may turn up anywhere among the progress events, so its
      // place is not checked.
      if (std::holds_alternative<event::Code>(*e)) continue;  // the next receiver's code
      if (const auto* p = std::get_if<event::Progress>(&*e)) {
        // The first Progress must say 0. Later ones are checked for their total, and the last one
        // seen must equal the size when Finished comes.
        if (first) {
          EXPECT_EQ(p->done, 0U);
        }
        first = false;
        EXPECT_EQ(p->total, size);
        last = p->done;
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<event::Finished>(*e))
          << (std::holds_alternative<event::Failed>(*e) ? std::get<event::Failed>(*e).message
                                                        : "other event");
      EXPECT_EQ(std::get<event::Finished>(*e).transfer, 1U);
      break;
    }
    EXPECT_EQ(last, size);
    // The received file is read only after the receiver has exited, when it has written all of it.
    EXPECT_EQ(receiver.wait(), 0) << read_file(dir_.path() / "receiver.log");
    EXPECT_EQ(read_file(out), read_file(file));
    // A finished offer goes on waiting for another receiver, so it has to be told to stop.
    ASSERT_TRUE(worker.requests.try_send(request::Stop{}));
  }
}

// `wormhole send --code` to our download: the Data events concatenate to the file.
TEST_F(WormholeWorker, DownloadFromTheWormholeSenderThroughTheRelay) {
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{600'000}, std::size_t{64u << 20}}) {
    SCOPED_TRACE(size);
    const fs::path file = make_file("sent-" + std::to_string(size), size);
    // Each size gets its own nameplate, so no run meets what an earlier one left on the server:
    // the remainders 0, 1, 2 and 4 give 100, 101, 102 and 104.
    const std::string code = std::to_string(100 + size % 7) + "-crossover-clockwork";
    Child sender(cli({"send", "--no-listen", "--code", code, file.string()}),
                 dir_.path() / "sender.log", dir_.path());
    // The worker may ask only after the sender has claimed the nameplate; earlier it would be told
    // that the code has been used or has expired.
    ASSERT_TRUE(nameplate_claimed(rendezvous(), code.substr(0, code.find('-'))));
    TransferWorker worker = start(std::nullopt);
    // The size in the request is the most the download accepts. Here it equals the file's size, so
    // the limit itself must still pass.
    ASSERT_TRUE(
        worker.requests.try_send(request::Receive{code, size, rendezvous(), relay(), false}));
    auto started = next(worker);
    ASSERT_TRUE(started && std::holds_alternative<event::Started>(*started))
        << (started && std::holds_alternative<event::Failed>(*started)
                ? std::get<event::Failed>(*started).message
                : "");
    // This size comes from the sender's offer, not from the request.
    EXPECT_EQ(std::get<event::Started>(*started).size, size);
    std::string bytes;
    std::uint64_t last = 0;
    for (;;) {
      auto e = next(worker);
      ASSERT_TRUE(e.has_value());
      if (const auto* d = std::get_if<event::Data>(&*e)) {
        // Each Data event is base64 complete in itself, so the events are decoded one by one and
        // their bytes joined in the order of arrival.
        const auto decoded = ipc::base64::decode(d->base64);
        ASSERT_TRUE(decoded.has_value());
        bytes.append(decoded->begin(), decoded->end());
        continue;
      }
      if (const auto* p = std::get_if<event::Progress>(&*e)) {
        last = p->done;
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<event::Finished>(*e))
          << (std::holds_alternative<event::Failed>(*e) ? std::get<event::Failed>(*e).message
                                                        : "other event");
      break;
    }
    // Progress has to end at the full size. For the empty file that is the starting value 0.
    EXPECT_EQ(last, size);
    EXPECT_EQ(bytes, read_file(file));
    EXPECT_FALSE(next(worker, 10s).has_value());  // the worker ends after Finished
    EXPECT_EQ(sender.wait(), 0) << read_file(dir_.path() / "sender.log");
  }
}

// An offer one byte above what the download accepts is refused; the sender hears why.
TEST_F(WormholeWorker, AnOfferAboveTheAcceptedSizeIsRejected) {
  // 1,001 bytes against the 1,000 that the request below accepts, the smallest excess there is.
  const fs::path file = make_file("big", 1001);
  Child sender(cli({"send", "--no-listen", "--code", "42-adroitness-aardvark", file.string()}),
               dir_.path() / "sender.log", dir_.path());
  ASSERT_TRUE(nameplate_claimed(rendezvous(), "42"));
  TransferWorker worker = start(std::nullopt);
  ASSERT_TRUE(worker.requests.try_send(
      request::Receive{"42-adroitness-aardvark", 1000, rendezvous(), relay(), false}));
  auto e = next(worker);
  // Failed is the very first event: the refusal comes before any Started.
  ASSERT_TRUE(e && std::holds_alternative<event::Failed>(*e));
  EXPECT_EQ(std::get<event::Failed>(*e),
            (event::Failed{0u, "The file is larger than its offer said."}));
  // The log is read after the sender has ended, when its last line is sure to be there. The exit
  // status is not judged.
  sender.wait();
  EXPECT_NE(read_file(dir_.path() / "sender.log").find("transfer rejected"), std::string::npos);
}

// A code nobody holds, and a code whose words are wrong.
TEST_F(WormholeWorker, UsedAndWrongCodesGiveTheirTexts) {
  {
    // Nobody has claimed nameplate 917. The block ends this worker before the second half starts
    // another.
    TransferWorker worker = start(std::nullopt);
    ASSERT_TRUE(worker.requests.try_send(
        request::Receive{"917-absent-words", 10, rendezvous(), relay(), false}));
    auto e = next(worker);
    ASSERT_TRUE(e && std::holds_alternative<event::Failed>(*e));
    EXPECT_EQ(std::get<event::Failed>(*e).message, "This code has been used or has expired.");
  }
  const fs::path file = make_file("small", 10);
  Child sender(cli({"send", "--no-listen", "--code", "43-right-words", file.string()}),
               dir_.path() / "sender.log", dir_.path());
  ASSERT_TRUE(nameplate_claimed(rendezvous(), "43"));
  TransferWorker worker = start(std::nullopt);
  // The nameplate is the sender's but the words are not, so the two sides do meet and only the key
  // exchange can tell that they differ.
  ASSERT_TRUE(worker.requests.try_send(
      request::Receive{"43-wrong-words", 10, rendezvous(), relay(), false}));
  auto e = next(worker);
  ASSERT_TRUE(e && std::holds_alternative<event::Failed>(*e));
  EXPECT_EQ(std::get<event::Failed>(*e).message, "The code is wrong.");
}

// A download cancelled while it waits for the sender, and one cancelled mid-stream: "Cancelled."
// is the last event and no Finished comes.
TEST_F(WormholeWorker, StopCancelsADownloadWhileWaitingAndWhileStreaming) {
  {
    std::string error;
    // The holder claims a code and stays silent, so the download finds its nameplate but gets no
    // further than waiting for the other side.
    auto holder = SilentHolder::claim(rendezvous(), error);
    ASSERT_TRUE(holder.has_value()) << error;
    TransferWorker worker = start(std::nullopt);
    ASSERT_TRUE(worker.requests.try_send(
        request::Receive{holder->code(), 10, rendezvous(), relay(), false}));
    // Stop is sent only once the download is known to be waiting; sent earlier it might be handled
    // before the wait this case is about.
    ASSERT_TRUE(holder->peer_waits());
    ASSERT_TRUE(worker.requests.try_send(request::Stop{}));
    auto e = next(worker);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(*e, TransferEvent(event::Failed{0u, "Cancelled."}));
    // The channel closes after "Cancelled.", so that was the last event.
    EXPECT_FALSE(next(worker, 10s).has_value());
  }
  // Large enough that the stream is still running when the cancel follows the first Data event.
  const fs::path file = make_file("streamed", 64u << 20);
  Child sender(cli({"send", "--no-listen", "--code", "77-stream-words", file.string()}),
               dir_.path() / "sender.log", dir_.path());
  ASSERT_TRUE(nameplate_claimed(rendezvous(), "77"));
  TransferWorker worker = start(std::nullopt);
  ASSERT_TRUE(worker.requests.try_send(
      request::Receive{"77-stream-words", 64u << 20, rendezvous(), relay(), false}));
  // What came before the first bytes tells why none came, should the worker end first.
  std::vector<TransferEvent> before;
  for (;;) {
    auto e = next(worker);
    ASSERT_TRUE(e.has_value()) << ::testing::PrintToString(before);
    // The first Data event proves that bytes are flowing. What came before it, such as Started or
    // Progress, is kept for the failure message.
    if (std::holds_alternative<event::Data>(*e)) break;
    before.push_back(std::move(*e));
  }
  // The input closing cancels as Stop does.
  worker.requests.reset();
  std::optional<TransferEvent> last;
  // Events already under way when the input closed may still arrive, so all are drained and only
  // the last one is compared.
  while (auto e = next(worker)) {
    EXPECT_FALSE(std::holds_alternative<event::Finished>(*e));
    last = std::move(e);
  }
  EXPECT_EQ(last, std::optional<TransferEvent>(event::Failed{0u, "Cancelled."}));
}

// An offer waiting for its receiver ends quietly on Stop and on the end of its input, and gives
// its code back: left claimed, a receiver that came later exchanged keys with nobody and waited.
TEST_F(WormholeWorker, StopEndsAnOfferQuietly) {
  const fs::path file = make_file("waiting", 10);
  // The first round sends Stop and then closes the input, the second only closes it. Both must
  // leave the worker and the server in the same state.
  for (bool by_stop : {true, false}) {
    TransferWorker worker = start(file);
    ASSERT_TRUE(worker.requests.try_send(request::Offer{"f", rendezvous(), relay(), false}));
    auto code = next(worker);
    ASSERT_TRUE(code && std::holds_alternative<event::Code>(*code));
    const auto parsed = wormhole::code::parse(std::get<event::Code>(*code).code);
    ASSERT_TRUE(parsed.has_value());
    // Makes sure that the nameplate was held at this point; without it, its absence from the list
    // at the end would prove nothing.
    ASSERT_TRUE(nameplate_claimed(rendezvous(), parsed->nameplate));
    // A second task is ignored.
    ASSERT_TRUE(worker.requests.try_send(request::Offer{"g", rendezvous(), relay(), false}));
    if (by_stop) {
      ASSERT_TRUE(worker.requests.try_send(request::Stop{}));
    }
    worker.requests.reset();
    // The next thing after the code must be the end: an event of any kind, even a failure, would
    // give a value here.
    EXPECT_FALSE(next(worker, 10s).has_value()) << by_stop;
    // Asked after the worker has ended, so the release of the nameplate must be complete by then
    // and not merely under way.
    const auto ids = listed_nameplates(rendezvous());
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(std::count(ids->begin(), ids->end(), parsed->nameplate), 0) << by_stop;
    wormhole::AppConfig config;
    config.rendezvous = rendezvous();
    // Acts as a receiver that comes too late. It must be turned away at once, where a nameplate
    // still held would let it in to wait for nobody.
    auto late = wormhole::Wormhole::join(config, *parsed);
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().kind(), wormhole::WormholeError::Kind::NameplateUnclaimed);
  }
}

// A sender of our own making, which offers `name` with `offered` bytes and then sends `records`
// whatever the offer said. Gives its code through `code` (empty when it could not get one).
void scripted_sender(const std::string& rendezvous, const std::string& relay, std::string name,
                     std::size_t offered, std::vector<Bytes> records,
                     std::promise<std::string>& code) {
  wormhole::AppConfig config;
  config.rendezvous = rendezvous;
  auto w = wormhole::Wormhole::allocate(config, 2);
  if (!w) return code.set_value("");
  // The code is handed out before establish(), because the exchange there needs the other side and
  // that side needs the code first. The failing path above sets the promise too, since the test
  // blocks on its future.
  code.set_value(w->code().text());
  if (!w->establish()) return;
  const auto relay_hint = wormhole::transit::parse_relay_url(relay).value();
  json::Value transit = json::Value::object();
  // The list of direct hints is empty and only the relay is named, so the two sides have to meet
  // there.
  transit["transit"] = wormhole::transit::transit_message({false, true}, {}, {relay_hint});
  json::Value offer = json::Value::object();
  offer["offer"]["file"]["filename"] = name;
  // The announced size is independent of `records`, which lets a test promise one amount and send
  // another.
  offer["offer"]["file"]["filesize"] = offered;
  if (!w->send_json(transit) || !w->send_json(offer)) return;
  std::optional<wormhole::transit::PeerTransit> peer;
  // Reads the receiver's messages until its answer, keeping its transit message for the connection
  // below. Any error while waiting ends the sender.
  for (;;) {
    auto m = w->receive_json();
    if (!m) return;
    if (m->contains("transit")) peer = wormhole::transit::parse_transit((*m)["transit"]).value();
    if (m->contains("answer")) break;
  }
  // Both sides derive this 32-byte key from the shared wormhole key and the same purpose string.
  // With another string the ends would hold different keys and could not connect.
  const auto key =
      w->derive_key(std::string(wormhole::kTransferAppId) + "/transit-key", 32).value();
  // With the answer read and the key derived the mailbox has done its part; the records go over
  // the transit connection.
  w->close("happy");
  wormhole::transit::ConnectOptions options;
  options.role = wormhole::transit::Role::Sender;
  options.transit_key = key.view();
  options.side = w->side();
  options.ours = {false, true};
  options.relays = {relay_hint};
  options.peer = &*peer;
  auto pipe = wormhole::transit::connect(options);
  if (!pipe) return;
  // Failures are ignored because the receiver may hang up between two records, as it does when the
  // data runs past the offer.
  for (const Bytes& r : records) (void)pipe->send(r);
  (void)pipe->receive();  // the acknowledgement, or until the receiver hangs up
}

// A sender whose bytes run past its offer: the download fails and no byte past the offer is
// passed on.
TEST_F(WormholeWorker, BytesPastTheOfferFailTheDownload) {
  // The records hold 300,000 + 200,000 = 500,000 bytes. The first fits in the 400,000 on offer,
  // the second would pass it.
  constexpr std::size_t kOffered = 400'000;
  std::promise<std::string> code_promise;
  auto code_future = code_promise.get_future();
  std::thread liar([&] {
    scripted_sender(rendezvous(), relay(), "liar.bin", kOffered,
                    {Bytes(300'000, 0x61), Bytes(200'000, 0x62)}, code_promise);
  });
  // Blocks until the sender has its code, or an empty string when it could not get one.
  const std::string code = code_future.get();
  ASSERT_FALSE(code.empty());
  TransferWorker worker = start(std::nullopt);
  ASSERT_TRUE(
      worker.requests.try_send(request::Receive{code, kOffered, rendezvous(), relay(), false}));
  std::size_t data = 0;
  std::optional<TransferEvent> last;
  while (auto e = next(worker)) {
    if (const auto* d = std::get_if<event::Data>(&*e)) {
      // Counts decoded bytes, since the base64 text is longer than the data it carries.
      data += ipc::base64::decode(d->base64)->size();
    }
    last = std::move(e);
  }
  liar.join();
  // The second record is dropped whole and not cut at the limit: the count stays at 300,000 and
  // does not reach 400,000.
  EXPECT_EQ(data, 300'000U);
  ASSERT_TRUE(last && std::holds_alternative<event::Failed>(*last));
  EXPECT_EQ(std::get<event::Failed>(*last).transfer, std::optional<std::uint32_t>(0));
  EXPECT_NE(std::get<event::Failed>(*last).message.find("more data than the offer announced"),
            std::string::npos)
      << std::get<event::Failed>(*last).message;
}

// A name of 1,100 two-byte characters arrives cut to its first 1,024 characters; an empty file is
// Started, Progress 0 of 0 and Finished, with no Data.
TEST_F(WormholeWorker, ALongNameIsCutAndAnEmptyFileHasNoData) {
  // Each character takes two bytes in UTF-8, so the name has 2,200 bytes. A cut that counted bytes
  // would leave 512 characters instead of 1,024, and so would show.
  std::string name;
  for (int i = 0; i < 1'100; ++i) name += "\xc3\xa9";
  std::promise<std::string> code_promise;
  auto code_future = code_promise.get_future();
  std::thread sender([&] { scripted_sender(rendezvous(), relay(), name, 0, {}, code_promise); });
  const std::string code = code_future.get();
  ASSERT_FALSE(code.empty());
  TransferWorker worker = start(std::nullopt);
  // A limit of 0 still accepts a file of 0 bytes.
  ASSERT_TRUE(worker.requests.try_send(request::Receive{code, 0, rendezvous(), relay(), false}));
  std::vector<TransferEvent> events;
  while (auto e = next(worker)) events.push_back(std::move(*e));
  sender.join();
  std::string cut;
  for (int i = 0; i < 1'024; ++i) cut += "\xc3\xa9";
  // The whole list is compared, so an extra event, such as an empty Data, fails the test as much
  // as a missing one.
  EXPECT_EQ(events, (std::vector<TransferEvent>{event::Started{0, cut, 0}, event::Progress{0, 0, 0},
                                                event::Finished{0}}));
}

// Two workers meet at a relay reached over WebSocket: a front for the TCP relay that carries the
// stream in binary messages.
TEST_F(WormholeWorker, AWebSocketRelayCarriesTheFileBetweenTwoWorkers) {
  int ws_port = 0;
  std::optional<Child> front;
  // The front gets the TCP port of the running relay to pass the stream on to, and the port it
  // listens on comes back in ws_port.
  ASSERT_TRUE(start_ws_front(front, ws_port, peers_.relay_port(), dir_.path(),
                             dir_.path() / "ws-relay.log"))
      << read_file(dir_.path() / "ws-relay.log");
  const std::string ws_relay = "ws://127.0.0.1:" + std::to_string(ws_port) + "/";

  const fs::path file = make_file("over-ws", 600'000);
  TransferWorker offer = start(file);
  // Both workers are given the WebSocket address as their relay, so neither talks to the TCP relay
  // by itself.
  ASSERT_TRUE(offer.requests.try_send(request::Offer{"f.bin", rendezvous(), ws_relay, false}));
  auto code = next(offer);
  ASSERT_TRUE(code && std::holds_alternative<event::Code>(*code));
  // The download starts after the offer's code has arrived, because that code is what it joins
  // with.
  TransferWorker download = start(std::nullopt);
  ASSERT_TRUE(download.requests.try_send(
      request::Receive{std::get<event::Code>(*code).code, 600'000, rendezvous(), ws_relay, false}));
  std::string bytes;
  for (;;) {
    auto e = next(download);
    ASSERT_TRUE(e.has_value());
    if (const auto* d = std::get_if<event::Data>(&*e)) {
      const auto decoded = ipc::base64::decode(d->base64);
      bytes.append(decoded->begin(), decoded->end());
    }
    if (std::holds_alternative<event::Finished>(*e)) break;
    ASSERT_FALSE(std::holds_alternative<event::Failed>(*e)) << std::get<event::Failed>(*e).message;
  }
  // A plain truth check, so that a mismatch does not print 600,000 bytes twice.
  EXPECT_TRUE(bytes == read_file(file));
  // The offer's events are read now that the download is complete. Started, Progress and a next
  // code are passed over until its Finished, which counts this as transfer 1.
  for (;;) {
    auto e = next(offer);
    ASSERT_TRUE(e.has_value());
    if (const auto* f = std::get_if<event::Finished>(&*e)) {
      EXPECT_EQ(f->transfer, 1U);
      break;
    }
    ASSERT_FALSE(std::holds_alternative<event::Failed>(*e)) << std::get<event::Failed>(*e).message;
  }
}

}  // namespace
}  // namespace marvek::session::workers
