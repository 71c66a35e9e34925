// A rendezvous server reached over TLS WebSocket ("wss://"): our sender and our receiver in this
// process meet at a TLS front of the real mailbox server on loopback, whose certificate a test
// authority signed; that authority is the only one trusted. A server that cannot prove the name
// it was asked for is not spoken to.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <thread>

#include "support/temp_dir.hpp"
#include "support/test_certificate.hpp"
#include "tcp_front.hpp"
#include "transfer-worker/main/run.hpp"
#include "wormhole/session/wormhole.hpp"
#include "wormhole/transfer/file.hpp"
#include "wormhole_peers.hpp"

namespace marvek::session::workers {
namespace {

// Keeps received bytes in memory in arrival order. Nothing is buffered elsewhere, so finish has
// nothing to flush, and after a failed transfer `got` still holds whatever was written before the
// error.
class CollectingSink final : public wormhole::transfer::Sink {
 public:
  Result<void, IoError> write(ByteView bytes) override {
    got.insert(got.end(), bytes.begin(), bytes.end());
    return {};
  }
  Result<void, IoError> finish() override { return {}; }
  Bytes got;
};

class WssRendezvous : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peers_.start(dir_.path()));
    const fs::path trusted = dir_.path() / "authority.pem";
    // The temporary stream closes at the end of this statement, so the whole certificate is on
    // disk before a TLS client opens the file named by SSL_CERT_FILE.
    std::ofstream(trusted) << authority_.pem();
    ::setenv("SSL_CERT_FILE", trusted.c_str(), 1);
  }
  // The variable belongs to the whole process; left set, it would point later tests at a file in
  // this test's temporary folder.
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  // `names` must not be empty, because its first entry becomes the common name. That entry is
  // copied before the list is moved into the options, so the two assignments cannot be swapped.
  test::TestCertificate issued(std::vector<std::string> names, std::vector<std::string> addresses,
                               const test::TestCertificate* issuer) {
    test::CertificateOptions options;
    options.common_name = names.front();
    options.dns_names = std::move(names);
    options.ip_addresses = std::move(addresses);
    return test::TestCertificate::generate(options, issuer);
  }

  // Sends `file` from one wormhole to another, both on `rendezvous`, through the plain relay; the
  // receiver's result and bytes.
  Result<void, wormhole::WormholeError> transfer(const std::string& rendezvous, const Bytes& file,
                                                 Bytes& got) {
    const auto relay = wormhole::transit::parse_relay_url(peers_.relay()).value();
    const wormhole::transfer::TransitConfig transit{{relay}, false, 10s};
    wormhole::AppConfig config;
    config.rendezvous = rendezvous;
    auto sender = wormhole::Wormhole::allocate(config, 2);
    if (!sender) return fail(std::move(sender).error());
    // The code is copied out before the thread starts, since from then on the sender is in use
    // there.
    const wormhole::code::Code code = sender->code();
    // Both sides have to run at once to meet, so the sender gets its own thread. It captures
    // locals by reference and is joined on every path below before they go away. Its own errors
    // are dropped: only the receiver's result is reported.
    std::thread send([&] {
      if (!sender->establish()) return;
      auto read = [&](std::uint64_t offset,
                      std::span<std::uint8_t> out) -> Result<std::size_t, IoError> {
        // The last read is cut to what is left: with 300,000 bytes, a 65,536-byte buffer at offset
        // 262,144 gets 37,856. The offset must not pass the end, or the unsigned subtraction would
        // wrap.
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
    // Each step runs only if the one before it succeeded, so `result` holds the first error.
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
    // After a receiver failure the sender may still be waiting for its peer; aborting it first
    // keeps the join from waiting on a side that has given up.
    if (!result) sender->abort();
    send.join();
    got = std::move(sink.got);
    return result;
  }

  // Declared first and so destroyed last: the peers run with this folder and must be gone before
  // it is.
  marvek::testing::TempDir dir_;
  WormholePeers peers_;
  // Built with the fixture, before SetUp writes its certificate out as the trusted one.
  test::TestCertificate authority_ = [] {
    test::CertificateOptions options;
    options.common_name = "marvek test authority";
    options.dns_names = {};
    options.authority = true;
    return test::TestCertificate::generate(options);
  }();
};

TEST_F(WssRendezvous, AnOfferIsReceivedWhenTheServerProvesItsName) {
  const auto certificate = issued({"localhost"}, {"127.0.0.1"}, &authority_);
  TcpFront front(peers_.mailbox_port(), certificate.certificate(), certificate.key());
  Bytes file(300'000);
  // Bytes run 7, 138, 13 and so on, repeating every 256, so a lost or shifted byte shows up in the
  // comparison.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 131 + 7);
  // By name and by address: the certificate names both.
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    Bytes got;
    const auto r =
        transfer("wss://" + host + ":" + std::to_string(front.port()) + "/v1", file, got);
    ASSERT_TRUE(r.has_value()) << host << ": " << r.error().debug();
    EXPECT_TRUE(got == file) << host;
  }
}

TEST_F(WssRendezvous, AServerThatCannotProveTheNameIsNotSpokenTo) {
  // Each case breaks one condition only: this one has the trusted issuer but the wrong names, the
  // next the right names but no issuer.
  const auto elsewhere = issued({"elsewhere.test"}, {"192.0.2.1"}, &authority_);
  const auto unvouched = issued({"localhost"}, {"127.0.0.1"}, nullptr);
  const struct {
    const char* what;
    const test::TestCertificate& certificate;
  } cases[] = {{"a certificate for another name", elsewhere},
               {"a certificate no trusted authority signed", unvouched}};
  for (const auto& c : cases) {
    TcpFront front(peers_.mailbox_port(), c.certificate.certificate(), c.certificate.key());
    for (const std::string host : {"localhost", "127.0.0.1"}) {
      wormhole::AppConfig config;
      config.rendezvous = "wss://" + host + ":" + std::to_string(front.port()) + "/v1";
      // Allocating a code already needs the server, so no receiver or file is needed to see the
      // refusal.
      const auto w = wormhole::Wormhole::allocate(config, 2);
      ASSERT_FALSE(w.has_value()) << c.what << ", " << host;
      EXPECT_EQ(w.error().kind(), wormhole::WormholeError::Kind::Rendezvous) << w.error().debug();
      EXPECT_EQ(transfer_worker::main::wormhole_error_text(w.error(), true),
                "Cannot reach the magic-wormhole server.");
    }
  }
}

}  // namespace
}  // namespace marvek::session::workers
