// Two real transfer workers, each in the real sandbox, meet at a TLS WebSocket front ("wss://") of
// the real transit relay, or of the real mailbox server. The front's certificate is made trusted
// the way a machine trusts one: it, or the authority that signed it, is the system's certificate
// bundle, in a mount namespace of this test whose /etc/ssl/certs holds only that bundle. The
// workers' environment is cleared, so only the system store can vouch for the front; a bundle
// without it carries nothing, and a certificate for another name reaches no rendezvous.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "base/runtime.hpp"
#include "build_paths.hpp"
#include "ipc/base64.hpp"
#include "sandbox/host.hpp"
#include "session/workers/transfer.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificate.hpp"
#include "tcp_front.hpp"
#include "wormhole_peers.hpp"
#include "ws_front.hpp"

namespace marvek::session::workers {
namespace {

namespace event = ipc::transfer::event;
namespace request = ipc::transfer::request;

constexpr const char* kNamespaceMark = "MARVEK_TRANSFER_CA_NAMESPACE";
constexpr const char* kSystemCerts = "/etc/ssl/certs";

bool make_certificate(const fs::path& dir, const std::string& name) {
  Child openssl({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                 "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
                 (dir / (name + ".key")).string(), "-out", (dir / (name + ".pem")).string()},
                dir / (name + ".log"), dir);
  return openssl.wait() == 0;
}

class SandboxedWssRelay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  void SetUp() override {
    host_.set_program_dir(MARVEK_BIN_DIR);
    ASSERT_TRUE(peers_.start(dir_.path()));
    ASSERT_TRUE(make_certificate(dir_.path(), "relay"));
    ASSERT_TRUE(make_certificate(dir_.path(), "stranger"));
    ASSERT_TRUE(start_ws_front(front_, port_, peers_.relay_port(), dir_.path(),
                               dir_.path() / "wss-relay.log", "relay"))
        << read_file(dir_.path() / "wss-relay.log");
  }
  void TearDown() override {
    if (mounted_) ::umount2(kSystemCerts, MNT_DETACH);
  }

  // The system store becomes a folder holding `certificate` as its only bundle.
  void trust_only(const std::string& certificate) {
    const fs::path store = dir_.path() / ("store-" + certificate);
    fs::create_directories(store);
    if (certificate == "authority") {
      std::ofstream(store / "ca-certificates.crt") << authority_.pem();
    } else {
      fs::copy_file(dir_.path() / (certificate + ".pem"), store / "ca-certificates.crt");
    }
    if (mounted_) ::umount2(kSystemCerts, MNT_DETACH);
    ASSERT_EQ(::mount(store.c_str(), kSystemCerts, nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    mounted_ = true;
  }

  TransferWorker start(const std::optional<fs::path>& file) {
    auto worker = start_transfer_worker_blocking(rt_, file, {&host_, nullptr});
    if (!worker) {
      ADD_FAILURE() << worker.error().message();
      return {sync::channel<TransferRequest>(1).first, sync::channel<TransferEvent>(1).second};
    }
    return std::move(*worker);
  }

  static std::optional<TransferEvent> next(TransferWorker& w) {
    const auto until = SteadyTime::now() + 60s;
    for (;;) {
      auto item = w.events.try_recv();
      if (item) return std::move(*item);
      if (item.error().kind() == sync::ChannelError::Kind::Closed) return std::nullopt;
      if (SteadyTime::now() > until) return std::nullopt;
      std::this_thread::sleep_for(2ms);
    }
  }

  static std::string failure(const std::optional<TransferEvent>& e) {
    if (!e) return "<end>";
    if (const auto* f = std::get_if<event::Failed>(&*e)) return f->message;
    return "<other event>";
  }

  std::string relay() const { return "wss://localhost:" + std::to_string(port_) + "/"; }

  // A TLS front of the mailbox server whose certificate the test authority issued for `name`
  // (and 127.0.0.1 with "localhost"); its "wss://" URL by that name.
  std::string secure_rendezvous(const std::string& name) {
    test::CertificateOptions options;
    options.common_name = name;
    options.dns_names = {name};
    if (name == "localhost") options.ip_addresses = {"127.0.0.1"};
    issued_.emplace(test::TestCertificate::generate(options, &authority_));
    mailbox_front_.emplace(peers_.mailbox_port(), issued_->certificate(), issued_->key());
    return "wss://localhost:" + std::to_string(mailbox_front_->port()) + "/v1";
  }

  // Offers `file` from one sandboxed worker to another through the TLS relay (or `relay_url`),
  // on `rendezvous` (the plain mailbox by default), direct connections off; the bytes received,
  // or the first failure.
  std::pair<std::string, std::string> transfer(const fs::path& file,
                                               std::optional<std::string> rendezvous = {},
                                               std::optional<std::string> relay_url = {}) {
    const std::string mailbox = rendezvous.value_or(peers_.rendezvous());
    const std::string via = relay_url.value_or(relay());
    TransferWorker sender = start(file);
    EXPECT_TRUE(sender.requests.try_send(request::Offer{"f.bin", mailbox, via, false}));
    auto code = next(sender);
    if (!code || !std::holds_alternative<event::Code>(*code)) return {"", failure(code)};
    TransferWorker receiver = start(std::nullopt);
    EXPECT_TRUE(receiver.requests.try_send(
        request::Receive{std::get<event::Code>(*code).code, 1u << 20, mailbox, via, false}));
    std::string bytes;
    for (;;) {
      auto e = next(receiver);
      if (!e || std::holds_alternative<event::Failed>(*e)) return {bytes, failure(e)};
      if (const auto* d = std::get_if<event::Data>(&*e)) {
        const auto decoded = ipc::base64::decode(d->base64);
        if (!decoded) return {bytes, "bad data event"};
        bytes.append(decoded->begin(), decoded->end());
      }
      if (std::holds_alternative<event::Finished>(*e)) return {bytes, ""};
    }
  }

  fs::path make_file(std::size_t size) {
    std::string bytes(size, '\0');
    std::mt19937 gen(static_cast<unsigned>(size));
    for (auto& b : bytes) b = static_cast<char>(gen());
    const fs::path path = dir_.path() / "offer.bin";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  testing::TempDir dir_;
  WormholePeers peers_;
  int port_ = 0;
  std::optional<Child> front_;
  bool mounted_ = false;
  test::TestCertificate authority_ = [] {
    test::CertificateOptions options;
    options.common_name = "marvek test authority";
    options.dns_names = {};
    options.authority = true;
    return test::TestCertificate::generate(options);
  }();
  std::optional<test::TestCertificate> issued_;
  std::optional<TcpFront> mailbox_front_;
  sandbox::OverlayHost host_;
  runtime::Runtime rt_;
};

TEST_F(SandboxedWssRelay, TheSystemsAuthoritiesVouchForTheRelayInsideTheSandbox) {
  trust_only("relay");
  const fs::path file = make_file(600'000);
  const auto [bytes, error] = transfer(file);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(bytes == read_file(file));
}

TEST_F(SandboxedWssRelay, ARelayTheSystemDoesNotTrustCarriesNothing) {
  trust_only("stranger");
  const auto [bytes, error] = transfer(make_file(1'000));
  EXPECT_NE(error, "") << "the untrusted relay carried the file";
  EXPECT_TRUE(bytes.empty());
}

TEST_F(SandboxedWssRelay, AnOfferIsReceivedOverARendezvousTheSystemsAuthoritiesVouchFor) {
  trust_only("authority");
  const fs::path file = make_file(300'000);
  const auto [bytes, error] = transfer(file, secure_rendezvous("localhost"), peers_.relay());
  EXPECT_EQ(error, "");
  EXPECT_TRUE(bytes == read_file(file));
}

// Both sides fail at the rendezvous with the text of a server that cannot be reached.
TEST_F(SandboxedWssRelay, ARendezvousCertificateForAnotherNameReachesNoServer) {
  trust_only("authority");
  const std::string rendezvous = secure_rendezvous("elsewhere.test");
  TransferWorker sender = start(make_file(1'000));
  ASSERT_TRUE(sender.requests.try_send(request::Offer{"f.bin", rendezvous, peers_.relay(), false}));
  EXPECT_EQ(next(sender),
            TransferEvent(event::Failed{std::nullopt, "Cannot reach the magic-wormhole server."}));
  TransferWorker receiver = start(std::nullopt);
  ASSERT_TRUE(receiver.requests.try_send(
      request::Receive{"7-guitarist-revenge", 1u << 20, rendezvous, peers_.relay(), false}));
  EXPECT_EQ(next(receiver),
            TransferEvent(event::Failed{0u, "Cannot reach the magic-wormhole server."}));
}

}  // namespace
}  // namespace marvek::session::workers

// Runs the tests in user, mount and network namespaces of their own: the system certificate folder
// can be replaced there, and only loopback exists.
int main(int argc, char** argv) {
  using marvek::session::workers::kNamespaceMark;
  if (!std::getenv(kNamespaceMark)) {
    ::setenv(kNamespaceMark, "1", 1);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("-rmn"),
                            const_cast<char*>("--"), self.data()};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv("/usr/bin/unshare", args.data());
    std::perror("unshare");
    return 1;
  }
  if (std::system("ip link set lo up") != 0) {
    std::fprintf(stderr, "cannot set up the test network\n");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
