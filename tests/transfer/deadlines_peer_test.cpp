// A peer that goes silent costs our side a bounded wait, never a thread for ever: our sides in
// this process, with short limits, against scripted peers on the real mailbox server and transit
// relay that stop at one step: after their key exchange message, after reading the offer, and
// once the transit connection is up.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "crypto/pake/spake2.hpp"
#include "mailbox_watch.hpp"
#include "support/temp_dir.hpp"
#include "wormhole/mailbox/client.hpp"
#include "wormhole/session/wormhole.hpp"
#include "wormhole/transfer/file.hpp"
#include "wormhole/transit/connect.hpp"
#include "wormhole_peers.hpp"

namespace marvek::session::workers {
namespace {

namespace transit = wormhole::transit;
using wormhole::WormholeError;
using Outcome = Result<void, WormholeError>;

// Claims the nameplate of `code`, opens its mailbox and adds a key exchange message to it; the
// reason it could not, else empty.
std::string send_pake_only(wormhole::mailbox::Client& client, const wormhole::code::Code& code) {
  json::Value claim = json::Value::object();
  claim["nameplate"] = code.nameplate;
  if (!client.send("claim", std::move(claim))) return "the claim could not be sent";
  std::string mailbox;
  {
    AbortAt abort(client, std::chrono::steady_clock::now() + kPeerPatience);
    while (mailbox.empty()) {
      auto m = client.next();
      if (!m) return "the claim was not answered: " + m.error().message();
      if (auto* e = std::get_if<wormhole::mailbox::server::Error>(&*m))
        return "refused: " + e->error;
      if (auto* c = std::get_if<wormhole::mailbox::server::Claimed>(&*m)) mailbox = c->mailbox;
    }
  }
  json::Value open = json::Value::object();
  open["mailbox"] = mailbox;
  if (!client.send("open", std::move(open))) return "the mailbox could not be opened";
  const std::string password = code.text();
  auto exchange = crypto::spake2::Exchange::start_symmetric(as_bytes(password),
                                                            as_bytes(wormhole::kTransferAppId));
  if (!exchange) return "no key exchange";
  json::Value pake = json::Value::object();
  pake["pake_v1"] = wormhole::mailbox::to_hex(exchange->message());
  const std::string pake_text = pake.dump();
  json::Value add = json::Value::object();
  add["phase"] = "pake";
  add["body"] = wormhole::mailbox::to_hex(as_bytes(pake_text));
  if (!client.send("add", std::move(add))) return "the key exchange message could not be sent";
  return {};
}

// Runs `work` on a thread of its own. `wait` gives its outcome once it ended within the
// patience; else, as when the test ends early, `unblock` makes it end, and there is none.
class Background {
 public:
  Background(std::function<Outcome()> work, std::function<void()> unblock)
      : unblock_(std::move(unblock)),
        done_(promise_.get_future()),
        thread_([this, work = std::move(work)] { promise_.set_value(work()); }) {}
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() {
    if (!thread_.joinable()) return;
    unblock_();
    thread_.join();
  }

  bool running_after(std::chrono::milliseconds patience) {
    return done_.wait_for(patience) != std::future_status::ready;
  }
  std::optional<Outcome> wait(std::chrono::milliseconds patience = kPeerPatience) {
    const bool ended = done_.wait_for(patience) == std::future_status::ready;
    if (!ended) unblock_();
    thread_.join();
    if (!ended) return std::nullopt;
    return done_.get();
  }

 private:
  std::function<void()> unblock_;
  std::promise<Outcome> promise_;
  std::future<Outcome> done_;
  std::thread thread_;  // last: it starts once the rest exists
};

class Deadlines : public ::testing::Test {
 protected:
  // A send cut off by the relay writes into a closed connection.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  void SetUp() override {
    ASSERT_TRUE(peers_.start(dir_.path()));
    relay_ = transit::parse_relay_url(peers_.relay()).value();
    config_.rendezvous = peers_.rendezvous();
  }

  // Establishes `sender` and sends `size` bytes over it, relay-only and with the given limits.
  std::function<Outcome()> sending(wormhole::Wormhole& sender, std::uint64_t size,
                                   std::chrono::milliseconds idle,
                                   std::chrono::milliseconds answer) const {
    wormhole::transfer::TransitConfig config{{relay_}, false, 10s};
    config.idle = idle;
    config.answer = answer;
    return [&sender, size, config]() -> Outcome {
      MARVEK_TRY_VOID(sender.establish());
      auto read = [size](std::uint64_t offset,
                         std::span<std::uint8_t> out) -> Result<std::size_t, IoError> {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size - offset));
        std::fill_n(out.begin(), n, static_cast<std::uint8_t>(offset));
        return n;
      };
      return wormhole::transfer::send_file(sender, config, read, "f.bin", size,
                                           [](std::uint64_t, std::uint64_t) {});
    };
  }

  // Establishes `w` and reads until the sender's offer is here; the sender's transit.
  std::optional<transit::PeerTransit> take_offer(wormhole::Wormhole& w) {
    if (!w.establish()) return std::nullopt;
    std::optional<transit::PeerTransit> peer;
    const auto until = std::chrono::steady_clock::now() + kPeerPatience;
    for (;;) {
      auto m = w.receive_json(until);
      if (!m) return std::nullopt;
      if (m->contains("transit")) peer = transit::parse_transit((*m)["transit"]).value();
      if (m->contains("offer")) return peer;
    }
  }

  marvek::testing::TempDir dir_;
  WormholePeers peers_;
  transit::RelayHint relay_;
  wormhole::AppConfig config_;
};

// Nobody has used the code yet: that wait has no limit. Once the peer's key exchange message is
// here, its version is awaited for the limit alone.
TEST_F(Deadlines, TheVersionWaitIsBoundedOnlyOnceThePeersKeyExchangeCame) {
  auto ours = wormhole::Wormhole::allocate(config_, 2);
  ASSERT_TRUE(ours.has_value()) << ours.error().message();
  const wormhole::code::Code code = ours->code();
  Background establish([&] { return ours->establish(300ms); }, [&] { ours->abort(); });
  ASSERT_TRUE(establish.running_after(1500ms)) << "gave up before anyone used the code";

  auto peer = wormhole::mailbox::Client::connect(peers_.rendezvous(), wormhole::kTransferAppId,
                                                 "5113e7705113e770");
  ASSERT_TRUE(peer.has_value()) << peer.error().message();
  const auto sent = std::chrono::steady_clock::now();
  const std::string refused = send_pake_only(*peer, code);
  ASSERT_EQ(refused, "");
  const auto outcome = establish.wait();
  ASSERT_TRUE(outcome.has_value()) << "still waiting for the silent peer's version";
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().kind(), WormholeError::Kind::PeerSilent) << outcome->error().debug();
  EXPECT_EQ(outcome->error().message(), "the peer went silent");
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms);
}

// A peer's numbered messages are kept until they are read, but only a few phases ahead: one far
// ahead ends the exchange at once, where a stream of them would pile up in memory.
TEST_F(Deadlines, APeerMessageFarAheadEndsTheExchange) {
  for (const auto& [phase, refused] : {std::pair{"15", false}, std::pair{"16", true}}) {
    auto ours = wormhole::Wormhole::allocate(config_, 2);
    ASSERT_TRUE(ours.has_value()) << ours.error().message();
    const wormhole::code::Code code = ours->code();
    Background establish([&] { return ours->establish(refused ? 20s : 300ms); },
                         [&] { ours->abort(); });
    auto peer = wormhole::mailbox::Client::connect(peers_.rendezvous(), wormhole::kTransferAppId,
                                                   "5113e7705113e770");
    ASSERT_TRUE(peer.has_value()) << peer.error().message();
    ASSERT_EQ(send_pake_only(*peer, code), "");
    json::Value add = json::Value::object();
    add["phase"] = phase;
    add["body"] = "00";
    ASSERT_TRUE(peer->send("add", std::move(add)));
    const auto outcome = establish.wait();
    ASSERT_TRUE(outcome.has_value()) << phase << ": still waiting";
    ASSERT_FALSE(outcome->has_value());
    if (refused) {
      EXPECT_EQ(outcome->error().kind(), WormholeError::Kind::Protocol) << outcome->error().debug();
      EXPECT_EQ(outcome->error().text(), "the peer's messages run too far ahead");
    } else {
      EXPECT_EQ(outcome->error().kind(), WormholeError::Kind::PeerSilent) << phase;
    }
  }
}

// The receiver reads the offer and never answers: the send ends once the answer's limit passed.
TEST_F(Deadlines, AReceiverThatNeverAnswersTheOfferEndsTheSend) {
  auto sender = wormhole::Wormhole::allocate(config_, 2);
  ASSERT_TRUE(sender.has_value()) << sender.error().message();
  const wormhole::code::Code code = sender->code();
  Background send(sending(*sender, 1000, 1s, 1s), [&] { sender->abort(); });
  auto receiver = wormhole::Wormhole::join(config_, code);
  ASSERT_TRUE(receiver.has_value()) << receiver.error().message();
  ASSERT_TRUE(take_offer(*receiver).has_value());
  const auto offered = std::chrono::steady_clock::now();
  const auto outcome = send.wait();
  ASSERT_TRUE(outcome.has_value()) << "still waiting for the answer";
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().kind(), WormholeError::Kind::PeerSilent) << outcome->error().debug();
  EXPECT_LT(std::chrono::steady_clock::now() - offered, 20s);
}

// The receiver answers and connects through the relay, then reads nothing: the send ends once
// no byte has moved for the idle limit, whether the relay holds back its writes or the file
// waits in the relay for an acknowledgement that never comes.
TEST_F(Deadlines, AReceiverThatStopsReadingEndsTheSend) {
  auto sender = wormhole::Wormhole::allocate(config_, 2);
  ASSERT_TRUE(sender.has_value()) << sender.error().message();
  const wormhole::code::Code code = sender->code();
  // A sender stuck in a transit write ends once the relay loses our receiver's connection.
  std::optional<transit::RecordPipe> pipe;
  Background send(sending(*sender, 64u << 20, 1s, kPeerPatience), [&] {
    sender->abort();
    pipe.reset();
  });
  auto receiver = wormhole::Wormhole::join(config_, code);
  ASSERT_TRUE(receiver.has_value()) << receiver.error().message();
  const auto peer = take_offer(*receiver);
  ASSERT_TRUE(peer.has_value());
  json::Value ours = json::Value::object();
  ours["transit"] = transit::transit_message({false, true}, {}, {relay_});
  json::Value answer = json::Value::object();
  answer["answer"]["file_ack"] = "ok";
  ASSERT_TRUE(receiver->send_json(ours).has_value());
  ASSERT_TRUE(receiver->send_json(answer).has_value());
  const SecretBytes key =
      receiver->derive_key(std::string(wormhole::kTransferAppId) + "/transit-key", 32).value();
  transit::ConnectOptions options;
  options.role = transit::Role::Receiver;
  options.transit_key = key.view();
  options.side = receiver->side();
  options.ours = {false, true};
  options.relays = {relay_};
  options.peer = &*peer;
  options.timeout = 10s;
  auto connected = transit::connect(options);
  ASSERT_TRUE(connected.has_value()) << connected.error().message();
  pipe.emplace(std::move(*connected));
  const auto up = std::chrono::steady_clock::now();
  const auto outcome = send.wait();
  ASSERT_TRUE(outcome.has_value()) << "still sending to a receiver that reads nothing";
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().kind(), WormholeError::Kind::PeerSilent) << outcome->error().debug();
  EXPECT_LT(std::chrono::steady_clock::now() - up, 20s);
}

}  // namespace
}  // namespace marvek::session::workers
