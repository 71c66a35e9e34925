// Relay-only transit keeps the user's address from other clients: a side that may not connect
// directly dials its own relay alone, never one its peer names. Our receiver and our sender in
// this process, each against a scripted peer that names a decoy relay (a bare loopback listener)
// besides the real transit relay and itself dials only the real one: the file goes through the
// real relay and nobody ever connects to the decoy.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>

#include "base/fd.hpp"
#include "in_process_transfer.hpp"
#include "support/temp_dir.hpp"
#include "wormhole/session/wormhole.hpp"
#include "wormhole/transfer/file.hpp"
#include "wormhole/transit/connect.hpp"
#include "wormhole_peers.hpp"

namespace marvek::session::workers {
namespace {

namespace transit = wormhole::transit;
using wormhole::WormholeError;

constexpr std::chrono::milliseconds kPatience{10'000};

SecretBytes transit_key(const wormhole::Wormhole& w) {
  return w.derive_key(std::string(wormhole::kTransferAppId) + "/transit-key", 32).value();
}

json::Value transit_with(const std::vector<transit::RelayHint>& relays) {
  json::Value m = json::Value::object();
  m["transit"] = transit::transit_message({false, true}, {}, relays);
  return m;
}

class RelayOnly : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peers_.start(dir_.path()));
    decoy_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(decoy_);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(decoy_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(decoy_.get(), 16), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(decoy_.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    relay_ = transit::parse_relay_url(peers_.relay()).value();
    decoy_hint_ =
        transit::parse_relay_url("tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port))).value();
    config_.rendezvous = peers_.rendezvous();
    for (std::size_t i = 0; i < file_.size(); ++i) {
      file_[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }
  }

  // Whether anyone connected to the decoy: the kernel queues a loopback connection even when
  // nobody accepts it.
  bool decoy_dialled() const {
    UniqueFd fd(::accept4(decoy_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    return fd.valid();
  }

  // What the scripted peers announce, and what our side may use.
  std::vector<transit::RelayHint> named() const { return {decoy_hint_, relay_}; }
  wormhole::transfer::TransitConfig relay_only() const { return {{relay_}, false, kPatience}; }

  transit::ConnectOptions dial_real_relay(transit::Role role, const SecretBytes& key,
                                          const wormhole::Wormhole& w,
                                          const transit::PeerTransit& peer) const {
    transit::ConnectOptions options;
    options.role = role;
    options.transit_key = key.view();
    options.side = w.side();
    options.ours = {false, true};
    options.relays = {relay_};
    options.peer = &peer;
    options.timeout = kPatience;
    return options;
  }

  marvek::testing::TempDir dir_;
  WormholePeers peers_;
  UniqueFd decoy_;
  transit::RelayHint relay_;
  transit::RelayHint decoy_hint_;
  wormhole::AppConfig config_;
  Bytes file_ = Bytes(100'000);
};

TEST_F(RelayOnly, OurReceiverDialsNoRelayTheSenderNames) {
  auto sender = wormhole::Wormhole::allocate(config_, 2);
  ASSERT_TRUE(sender.has_value()) << sender.error().message();
  const wormhole::code::Code code = sender->code();
  // The sender offers the file, names the decoy first, and itself dials the real relay alone.
  std::thread send([&] {
    if (!sender->establish()) return;
    json::Value offer = json::Value::object();
    offer["offer"]["file"]["filename"] = "f.bin";
    offer["offer"]["file"]["filesize"] = file_.size();
    if (!sender->send_json(transit_with(named())) || !sender->send_json(offer)) return;
    std::optional<transit::PeerTransit> peer;
    for (;;) {
      auto m = sender->receive_json();
      if (!m) return;
      if (m->contains("transit")) peer = transit::parse_transit((*m)["transit"]).value();
      if (m->contains("answer")) break;
    }
    if (!peer) return;
    const SecretBytes key = transit_key(*sender);
    sender->close("happy");
    auto pipe = transit::connect(dial_real_relay(transit::Role::Sender, key, *sender, *peer));
    if (!pipe || !pipe->send(file_)) return;
    (void)pipe->receive();  // the acknowledgement
  });

  CollectingSink sink;
  const auto result = receive_in_process(config_, relay_only(), code, sink);
  if (!result) sender->abort();
  send.join();
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(sink.got == file_);
  EXPECT_FALSE(decoy_dialled());
}

TEST_F(RelayOnly, OurSenderDialsNoRelayTheReceiverNames) {
  auto sender = wormhole::Wormhole::allocate(config_, 2);
  ASSERT_TRUE(sender.has_value()) << sender.error().message();
  const wormhole::code::Code code = sender->code();
  Result<void, WormholeError> sent = fail(WormholeError::transit());
  std::thread send([&] {
    if (auto e = sender->establish(); !e) {
      sent = fail(std::move(e).error());
      return;
    }
    auto read = [&](std::uint64_t offset,
                    std::span<std::uint8_t> out) -> Result<std::size_t, IoError> {
      const std::size_t n = std::min<std::size_t>(out.size(), file_.size() - offset);
      std::memcpy(out.data(), file_.data() + offset, n);
      return n;
    };
    sent = wormhole::transfer::send_file(*sender, relay_only(), read, "f.bin", file_.size(),
                                         [](std::uint64_t, std::uint64_t) {});
  });

  // The receiver answers with the decoy named first and itself dials the real relay alone.
  Bytes got;
  auto receive = [&]() -> bool {
    auto w = wormhole::Wormhole::join(config_, code);
    if (!w || !w->establish()) return false;
    std::optional<transit::PeerTransit> peer;
    for (;;) {
      auto m = w->receive_json();
      if (!m) return false;
      if (m->contains("transit")) peer = transit::parse_transit((*m)["transit"]).value();
      if (m->contains("offer")) break;
    }
    json::Value answer = json::Value::object();
    answer["answer"]["file_ack"] = "ok";
    if (!peer || !w->send_json(transit_with(named())) || !w->send_json(answer)) return false;
    const SecretBytes key = transit_key(*w);
    auto pipe = transit::connect(dial_real_relay(transit::Role::Receiver, key, *w, *peer));
    w->close("happy");
    if (!pipe) return false;
    while (got.size() < file_.size()) {
      auto record = pipe->receive();
      if (!record) return false;
      got.insert(got.end(), record->begin(), record->end());
    }
    if (!pipe->send(as_bytes(R"({"ack":"ok"})"))) return false;
    pipe->finish(kPatience);
    return true;
  };
  const bool received = receive();
  if (!received) sender->abort();
  send.join();
  ASSERT_TRUE(received);
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_TRUE(got == file_);
  EXPECT_FALSE(decoy_dialled());
}

}  // namespace
}  // namespace marvek::session::workers
