// A relay reached over TLS WebSocket ("wss://"): our sender and our receiver in this process meet
// at a TLS front of the real transit relay on loopback, whose certificate the test makes and
// names as the only trusted one. A relay whose certificate nobody trusts carries nothing.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <thread>

#include "build_paths.hpp"
#include "support/temp_dir.hpp"
#include "wormhole/session/wormhole.hpp"
#include "wormhole/transfer/file.hpp"
#include "wormhole_peers.hpp"

namespace marvek::session::workers {
namespace {

class CollectingSink final : public wormhole::transfer::Sink {
 public:
  Result<void, IoError> write(ByteView bytes) override {
    got.insert(got.end(), bytes.begin(), bytes.end());
    return {};
  }
  Result<void, IoError> finish() override { return {}; }
  Bytes got;
};

// A self-signed certificate for localhost and 127.0.0.1, and its key.
bool make_certificate(const fs::path& dir, const std::string& name) {
  Child openssl({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                 "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
                 (dir / (name + ".key")).string(), "-out", (dir / (name + ".pem")).string()},
                dir / (name + ".log"), dir);
  return openssl.wait() == 0;
}

class WssRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peers_.start(dir_.path()));
    ASSERT_TRUE(make_certificate(dir_.path(), "relay"));
    ASSERT_TRUE(make_certificate(dir_.path(), "stranger"));
    port_ = free_port();
    front_.emplace(
        std::vector<std::string>{
            "/usr/bin/python3", std::string(MARVEK_SOURCE_DIR) + "/tests/transfer/ws_relay.py",
            std::to_string(port_), std::to_string(peers_.relay_port()),
            (dir_.path() / "relay.pem").string(), (dir_.path() / "relay.key").string()},
        dir_.path() / "wss-relay.log", dir_.path());
    const auto until = SteadyTime::now() + 20s;
    while (!listening(port_) && SteadyTime::now() < until) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(listening(port_)) << read_file(dir_.path() / "wss-relay.log");
  }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  // Sends `file` from one wormhole to another through `relay`; the receiver's result and bytes.
  Result<void, wormhole::WormholeError> transfer(const std::string& relay_url, const Bytes& file,
                                                 Bytes& got,
                                                 std::chrono::milliseconds patience = 10s) {
    const auto relay = wormhole::transit::parse_relay_url(relay_url).value();
    const wormhole::transfer::TransitConfig transit{{relay}, false, patience};
    wormhole::AppConfig config;
    config.rendezvous = peers_.rendezvous();
    auto sender = wormhole::Wormhole::allocate(config, 2);
    if (!sender) return fail(std::move(sender).error());
    const wormhole::code::Code code = sender->code();
    std::thread send([&] {
      if (!sender->establish()) return;
      auto read = [&](std::uint64_t offset,
                      std::span<std::uint8_t> out) -> Result<std::size_t, IoError> {
        const std::size_t n = std::min<std::size_t>(out.size(), file.size() - offset);
        std::memcpy(out.data(), file.data() + offset, n);
        return n;
      };
      (void)wormhole::transfer::send_file(*sender, transit, read, "f.bin", file.size(),
                                          [](std::uint64_t, std::uint64_t) {});
    });
    auto receiver = wormhole::Wormhole::join(config, code);
    Result<void, wormhole::WormholeError> result{};
    CollectingSink sink;
    if (!receiver) {
      result = fail(std::move(receiver).error());
    } else if (auto e = receiver->establish(); !e) {
      result = fail(std::move(e).error());
    } else {
      wormhole::transfer::Receiver r(*receiver, transit);
      if (auto offer = r.request_offer(); !offer) {
        result = fail(std::move(offer).error());
      } else {
        result = r.accept([](std::uint64_t, std::uint64_t) {}, sink);
      }
    }
    if (!result) sender->abort();
    send.join();
    got = std::move(sink.got);
    return result;
  }

  marvek::testing::TempDir dir_;
  WormholePeers peers_;
  int port_ = 0;
  std::optional<Child> front_;
};

TEST_F(WssRelay, CarriesTheFileWhenTheRelayProvesItsName) {
  ::setenv("SSL_CERT_FILE", (dir_.path() / "relay.pem").c_str(), 1);
  Bytes file(600'000);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 131 + 7);
  // By name and by address: the certificate names both.
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    Bytes got;
    const auto r = transfer("wss://" + host + ":" + std::to_string(port_) + "/", file, got);
    ASSERT_TRUE(r.has_value()) << host << ": " << r.error().message();
    EXPECT_TRUE(got == file) << host;
  }
}

TEST_F(WssRelay, AnUntrustedCertificateCarriesNothing) {
  ::setenv("SSL_CERT_FILE", (dir_.path() / "stranger.pem").c_str(), 1);
  Bytes got;
  const auto r =
      transfer("wss://localhost:" + std::to_string(port_) + "/", Bytes(1000, 1), got, 2s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), wormhole::WormholeError::Kind::Transit);
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace marvek::session::workers
