// A relay reached over TLS WebSocket ("wss://"): our sender and our receiver in this process meet
// at a TLS front of the real transit relay on loopback, whose certificate the test makes and
// names as the only trusted one. A relay whose certificate nobody trusts carries nothing.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "build_paths.hpp"
#include "in_process_transfer.hpp"
#include "support/temp_dir.hpp"
#include "wormhole_peers.hpp"
#include "ws_front.hpp"

namespace marvek::session::workers {
namespace {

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
    ASSERT_TRUE(start_ws_front(front_, port_, peers_.relay_port(), dir_.path(),
                               dir_.path() / "wss-relay.log", "relay"))
        << read_file(dir_.path() / "wss-relay.log");
  }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  // Sends `file` from one wormhole to another through `relay`; the receiver's result and bytes.
  Result<void, wormhole::WormholeError> transfer(const std::string& relay_url, const Bytes& file,
                                                 Bytes& got,
                                                 std::chrono::milliseconds patience = 10s) {
    const auto relay = wormhole::transit::parse_relay_url(relay_url).value();
    wormhole::AppConfig config;
    config.rendezvous = peers_.rendezvous();
    return transfer_in_process(config, {{relay}, false, patience}, file, got);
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
