// The TLS part of a connection attempt against the scripted server: pinning, first contact,
// validation against given roots, ALPN, the client certificate, and the connect and handshake
// deadlines.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "connect_fixture.hpp"
#include "session/tls/roots.hpp"

namespace marvek::test {
namespace {

using namespace std::chrono_literals;
using session::ConnectionError;
using session::tls::ConnectOptions;
using session::tls::TrustAnchors;

// Runs connection attempts against loopback servers and checks the client's outcome, in places
// together with what the server saw of the handshake. Most tests build a certificate, start a
// scripted server with it and call connect(), with a pin, with a test authority as trust anchor,
// or with neither. The deadline tests on the manual clock call start() instead, wait until the
// attempt sleeps on its deadline, advance the clock and collect the outcome with finish(). Server
// names and the built-in roots are also tested directly, without a connection.
std::string upper(std::string text) {
  // The lambda takes an unsigned char because std::toupper is undefined for negative values other
  // than EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// A server that does not start marks the test as failed and comes back as null.
std::unique_ptr<ScriptServer> serve(ServerOptions options, std::vector<Script> scripts = {}) {
  std::string error;
  auto server = ScriptServer::start(std::move(options), std::move(scripts), error);
  EXPECT_TRUE(server) << error;
  return server;
}

ServerOptions with(std::shared_ptr<const TestCertificate> certificate) {
  ServerOptions options;
  options.certificate = std::move(certificate);
  return options;
}

// Covers the three forms in which the tests name the loopback host, so with this leaf a refusal
// has to come from something other than the name.
CertificateOptions loopback_leaf() {
  CertificateOptions o;
  o.dns_names = {"localhost"};
  o.ip_addresses = {"127.0.0.1", "::1"};
  return o;
}

ConnectOptions anchored_by(const TestCertificate& authority) {
  // The view in `pems` owns nothing, so this string has to live until from_pem has returned.
  const std::string pem = authority.pem();
  const std::string_view pems[] = {pem};
  auto anchors = TrustAnchors::from_pem(pems);
  EXPECT_TRUE(anchors) << anchors.error();
  return {*anchors};
}

using TlsConnect = ConnectFixture;

TEST_F(TlsConnect, FirstContactAsksForConfirmationThenThePinConnects) {
  // Generated without an issuer, so no trusted root can vouch for it and the first attempt has to
  // ask.
  auto server = serve(with(shared(TestCertificate::generate(loopback_leaf()))));
  const std::string fingerprint = server->certificate().fingerprint();

  auto& first = connect(target("127.0.0.1", server->port()));
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().kind(), ConnectionError::Kind::CertificateConfirmation);
  // No pin was given, so there is nothing the certificate could have changed from.
  EXPECT_FALSE(first.error().changed());
  EXPECT_EQ(first.error().fingerprint(), fingerprint);
  EXPECT_TRUE(first.error().message().starts_with(
      "server certificate requires confirmation: invalid peer certificate: "))
      << first.error().message();

  // The user confirmed; the pin is stored as the user may have typed it.
  auto& pinned = connect(target("127.0.0.1", server->port(), upper(fingerprint)));
  ASSERT_TRUE(pinned.has_value()) << pinned.error().debug();
  EXPECT_EQ(pinned->fingerprint, fingerprint);
  EXPECT_TRUE(pinned->extension_protocol);
  EXPECT_EQ(pinned->peer.port(), server->port());

  // The attempt that ended in a question reached the server too, so two reports are awaited and
  // the pinned one is at index 1.
  const auto reports = server->wait_for(2, 5s);
  ASSERT_EQ(reports.size(), 2U);
  const auto& seen = reports[1];
  EXPECT_EQ(seen.client_certificate, client_.der()) << "the identity's certificate is sent";
  // A resumed session would not send the server certificate again, and the pin would have nothing
  // to be compared with.
  EXPECT_FALSE(seen.session_reused);
  // The order counts, since ALPN lists protocols by preference.
  EXPECT_EQ(seen.offered_alpn, (std::vector<std::string>{"marvek/1", "mumble"}));
}

TEST_F(TlsConnect, AChangedOrMalformedPinNeedsConfirmationAgain) {
  auto server = serve(with(shared(TestCertificate::generate(loopback_leaf()))));
  const std::string fingerprint = server->certificate().fingerprint();
  std::string colons;
  // Puts a colon between the pairs of digits: 64 digits become 32 pairs and 31 colons, 95
  // characters.
  for (std::size_t i = 0; i < fingerprint.size(); i += 2) {
    colons += (i ? ":" : "") + fingerprint.substr(i, 2);
  }
  // A well-formed pin of another certificate, the right one written with colons, and the right one
  // short of its last digit. Upper case is accepted in a pin, but neither separators nor a
  // matching prefix are.
  const std::string pins[] = {std::string(64, '0'), colons, fingerprint.substr(0, 63)};
  for (const auto& pin : pins) {
    auto& r = connect(target("127.0.0.1", server->port(), pin));
    ASSERT_FALSE(r.has_value()) << pin;
    EXPECT_EQ(r.error().kind(), ConnectionError::Kind::CertificateConfirmation);
    // A pin was given, so even a malformed one counts as a mismatch and not as first contact.
    EXPECT_TRUE(r.error().changed());
    EXPECT_EQ(r.error().fingerprint(), fingerprint);
    EXPECT_NE(r.error().text().find("the pinned server certificate has changed"),
              std::string::npos);
  }
}

TEST_F(TlsConnect, APinSkipsDateAndNameChecks) {
  CertificateOptions expired;
  expired.dns_names = {"elsewhere.example"};
  // Both times are offsets from now: the certificate ran out an hour ago. It also names another
  // host and has no issuer, so without the pin it would fail on date, name and chain.
  expired.not_before = -48h;
  expired.not_after = -1h;
  auto server = serve(with(shared(TestCertificate::generate(expired))));
  auto& r = connect(target("127.0.0.1", server->port(), server->certificate().fingerprint()));
  ASSERT_TRUE(r.has_value()) << r.error().debug();
}

TEST_F(TlsConnect, AlpnDecidesTheExtensionProtocol) {
  struct Case {
    std::optional<std::string> answer;
    bool extension;
  };
  // The empty answer stands for a server that selects no protocol. The connect must succeed all
  // the same, just without the extension.
  const Case cases[] = {{"marvek/1", true}, {"mumble", false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    ServerOptions options = with(shared(TestCertificate::generate(loopback_leaf())));
    options.alpn = c.answer;
    // The ALPN answer is part of the options a server starts with, so each case needs a server of
    // its own.
    auto server = serve(options);
    auto& r = connect(target("127.0.0.1", server->port(), server->certificate().fingerprint()));
    ASSERT_TRUE(r.has_value()) << r.error().debug();
    EXPECT_EQ(r->extension_protocol, c.extension) << c.answer.value_or("none");
  }
}

TEST_F(TlsConnect, WithoutAPinTheChainDateAndNameAreChecked) {
  CertificateOptions ca_options;
  ca_options.common_name = "marvek test authority";
  ca_options.dns_names = {};
  ca_options.authority = true;
  const auto authority = TestCertificate::generate(ca_options);

  struct Case {
    const char* name;
    CertificateOptions leaf;
    std::string host;
    bool accepted;
  };
  CertificateOptions good = loopback_leaf();
  // Signed by the trusted authority and not expired, so the name is what this case fails on.
  CertificateOptions other_name;
  other_name.dns_names = {"other.example"};
  // Keeps the loopback names, so the date is what this case fails on.
  CertificateOptions expired = loopback_leaf();
  expired.not_before = -48h;
  expired.not_after = -1h;
  const Case cases[] = {
      {"DNS name", good, "localhost", true},
      {"IPv4 literal", good, "127.0.0.1", true},
      {"name not in the certificate", other_name, "127.0.0.1", false},
      {"expired", expired, "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = serve(with(shared(TestCertificate::generate(c.leaf, &authority))));
    // No pin is passed, because a matching one would bypass the very checks under test.
    auto& r = connect(target(c.host, server->port()), anchored_by(authority));
    EXPECT_EQ(r.has_value(), c.accepted) << (r ? "" : r.error().debug());
    if (!r) {
      // A failed check ends in the same question as first contact, and the error carries the
      // fingerprint a user would confirm.
      EXPECT_EQ(r.error().kind(), ConnectionError::Kind::CertificateConfirmation);
      EXPECT_FALSE(r.error().changed());
      EXPECT_EQ(r.error().fingerprint(), server->certificate().fingerprint());
    }
  }
  // The public roots do not vouch for a test authority.
  auto server = serve(with(shared(TestCertificate::generate(good, &authority))));
  // The leaf is made like those of the accepted cases; what differs is that no anchors are passed,
  // so the refusal comes from the choice of roots.
  auto& r = connect(target("127.0.0.1", server->port()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ConnectionError::Kind::CertificateConfirmation);
}

// A trailing dot only makes the name absolute for the resolver. A hosts file does not know
// "localhost.", so the handshake first runs on a socket of the test's own, as the connect runs it
// once TCP stands; the whole connect follows where the system resolves the dotted name.
TEST_F(TlsConnect, ATrailingDotIsLeftOutOfTheNameCheckAndSni) {
  CertificateOptions ca_options;
  ca_options.dns_names = {};
  ca_options.authority = true;
  const auto authority = TestCertificate::generate(ca_options);
  auto server = serve(with(shared(TestCertificate::generate(loopback_leaf(), &authority))));

  const auto name = session::tls::parse_server_name("localhost.");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->text, "localhost");
  // No pin here either, so the verifier has to check chain, date and name.
  auto config =
      session::tls::client_config(std::nullopt, identity_, anchored_by(authority).anchors);
  ASSERT_TRUE(config) << config.error().debug();
  {
    // The block closes the stream before the server's report is awaited.
    boost::asio::ip::tcp::socket socket(io_);
    socket.connect({boost::asio::ip::address_v4::loopback(), server->port()});
    session::tls::TcpStream stream(std::move(socket), (*config)->context);
    // Has to come before the handshake, because SNI travels in the client's first message.
    ASSERT_TRUE(session::tls::set_server_name(stream.native_handle(), *name));
    boost::system::error_code ec;
    stream.handshake(boost::asio::ssl::stream_base::client, ec);
    EXPECT_FALSE(ec) << ec.message();
    // The verifier keeps a verdict of its own beside the handshake's error code, so both are
    // checked.
    const auto observed = (*config)->verifier->observed->take();
    ASSERT_TRUE(observed);
    EXPECT_FALSE(observed->rejected) << observed->failure;
  }
  auto reports = server->wait_for(1, 5s);
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(reports[0].server_name, "localhost");

  addrinfo* found = nullptr;
  // Where the dotted name does not resolve, the test ends here as passed, on the strength of the
  // handshake above.
  if (::getaddrinfo("localhost.", nullptr, nullptr, &found) != 0) return;
  ::freeaddrinfo(found);
  auto& r = connect(target("localhost.", server->port()), anchored_by(authority));
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  // The server's reports add up, so the handshake above is still the first and this connect the
  // second.
  reports = server->wait_for(2, 5s);
  ASSERT_EQ(reports.size(), 2U);
  EXPECT_EQ(reports[1].server_name, "localhost");
}

TEST_F(TlsConnect, AnIpv6LiteralNeedsNoLookupAndIsTheServerName) {
  CertificateOptions ca_options;
  ca_options.dns_names = {};
  ca_options.authority = true;
  const auto authority = TestCertificate::generate(ca_options);
  CertificateOptions leaf;
  // With no DNS names in the leaf, the match can only come from the address entry.
  leaf.dns_names = {};
  leaf.ip_addresses = {"::1"};
  ServerOptions options = with(shared(TestCertificate::generate(leaf, &authority)));
  options.ipv6 = true;
  std::string error;
  // Started directly and not through serve(), which would mark the test as failed: a host without
  // IPv6 has to lead to a skip.
  auto server = ScriptServer::start(options, {}, error);
  if (!server) GTEST_SKIP() << "no IPv6 loopback here: " << error;
  auto& r = connect(target("::1", server->port()), anchored_by(authority));
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  EXPECT_TRUE(r->peer.address().is_v6());
}

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back. The socket
// never listens and is closed again, so a connect to that port is refused.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(TlsConnect, AClosedPortIsRefusedWithTheHostAsGiven) {
  const std::uint16_t port = closed_port();
  auto& r = connect(target("127.0.0.1", port));
  ASSERT_FALSE(r.has_value());
  // Compares the whole error, so host and port must come back exactly as they were passed in.
  EXPECT_EQ(r.error(), ConnectionError::refused("127.0.0.1", port));
  EXPECT_EQ(r.error().message(), "127.0.0.1 refused the connection on port " +
                                     std::to_string(port) +
                                     ": no Mumble server is listening there (check the port)");
}

TEST_F(TlsConnect, AnUnusableIdentityFailsBeforeConnecting) {
  identity_.private_key = SecretBytes(ByteView(Bytes{1, 2, 3}));
  // Nothing listens on this port, so an attempt that got as far as TCP would report a refusal. The
  // Tls kind shows that the key was looked at first.
  auto& r = connect(target("127.0.0.1", closed_port()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ConnectionError::Kind::Tls) << r.error().debug();
}

TEST(TlsServerName, LiteralsAndDnsNames) {
  using session::tls::parse_server_name;
  // `address` is set for IP literals and empty for DNS names.
  EXPECT_TRUE(parse_server_name("::1")->address);
  EXPECT_TRUE(parse_server_name("127.0.0.1")->address);
  EXPECT_FALSE(parse_server_name("voice.example.org")->address);
  EXPECT_EQ(parse_server_name("voice.example.org")->text, "voice.example.org");
  EXPECT_EQ(parse_server_name("voice.example.org.")->text, "voice.example.org");
  // One trailing dot is dropped; a second one leaves an empty label, which is invalid.
  EXPECT_FALSE(parse_server_name("voice.example.org.."));
  EXPECT_FALSE(parse_server_name("."));
  // Brackets belong to URLs and not to the address itself, and a name with non-ASCII bytes is
  // refused, not converted.
  for (const char* bad :
       {"", "bad host", "-lead.example", "a..b", "[::1]", "tr\xc3\xa9s.example"}) {
    EXPECT_FALSE(parse_server_name(bad)) << bad;
  }
  // A DNS label may have at most 63 characters; this one has 64.
  EXPECT_FALSE(parse_server_name(std::string(64, 'a') + ".example"));
}

TEST(TlsRoots, ThePublicRootsAreBuiltIn) {
  const auto roots = TrustAnchors::public_roots();
  // Without this check, an empty bundle would pass the comparison below as 0 == 0.
  EXPECT_GT(roots->size(), 0U);
  EXPECT_EQ(roots->size(), session::tls::public_roots_pem().size()) << "every root parses";
}

// A truncated root among good ones costs only itself, wherever it stands in the bundle.
TEST(TlsRoots, ACertificateThatDoesNotParseIsLeftOutAndTheRestKept) {
  const auto roots = session::tls::public_roots_pem();
  ASSERT_GE(roots.size(), 2U);
  // The first root cut after ten of its base64 lines, still framed as PEM.
  const std::string_view whole = roots[0];
  const std::size_t end_line = whole.find("-----END");
  ASSERT_NE(end_line, std::string_view::npos);
  // `cut` starts behind the BEGIN line and moves on by whole lines, so the kept part ends with a
  // line break and the END marker still begins a line of its own.
  std::size_t cut = whole.find('\n') + 1;
  for (std::size_t lines = 0; cut < end_line && lines < 10; ++lines) {
    cut = whole.find('\n', cut) + 1;
  }
  // Makes sure that something is really taken out; a short root would otherwise be put together
  // again unharmed.
  ASSERT_LT(cut, end_line);
  const std::string damaged =
      std::string(whole.substr(0, cut)) + std::string(whole.substr(end_line));
  const std::string_view alone[] = {damaged};
  // from_pem rejects the input that parsable_pem below has to get past. Without this check, the
  // counts of 2 would not show that anything was left out.
  ASSERT_FALSE(TrustAnchors::from_pem(alone)) << "the damaged root must not parse";

  // Two positions, because a parser that stopped at the first bad entry would find 0 roots here
  // and 1 in the bundle below.
  const std::string_view bundle[] = {damaged, roots[1], roots[0]};
  EXPECT_EQ(TrustAnchors::parsable_pem(bundle)->size(), 2U);
  const std::string_view middle[] = {roots[1], damaged, roots[0]};
  EXPECT_EQ(TrustAnchors::parsable_pem(middle)->size(), 2U);
  // OpenSSL queues errors per thread, and SSL_get_error looks at that queue, so a leftover could
  // make a later, successful call look failed.
  EXPECT_EQ(ERR_peek_error(), 0UL) << "no error left queued for the next TLS call";
}

TEST_F(TlsConnect, ASilentHandshakeTimesOutOnTheManualClock) {
  ServerOptions options;
  // The server accepts plain TCP and then sleeps, so the client's first handshake message gets no
  // answer.
  options.tls = false;
  auto server = serve(options, {{step::Sleep{30s}}});
  runtime::ManualClock clock;
  start(target("127.0.0.1", server->port()), {}, clock);
  // The TCP deadline ended with the connection; the handshake's is the one sleep left. The
  // server's accept can be seen before the client has taken its connect completion, when the
  // one sleeper is still the TCP deadline: let every ready step run before looking again.
  run_until([&] { return server->accepted() == 1; });
  for (int i = 0; i < 3; ++i) {
    // An io_context that has run out of work stays stopped, and poll() would return at once
    // without this.
    io_.restart();
    io_.poll();
  }
  run_until([&] { return clock.sleepers() == 1; });
  ASSERT_EQ(clock.sleepers(), 1U);
  // 9,999 ms and the 1 ms below add up to the ten-second deadline, so a shorter one would show in
  // between.
  clock.advance(9'999ms);
  io_.restart();
  // Runs in real time, so that a timer that fired too early has the chance to deliver its outcome.
  io_.run_for(50ms);
  EXPECT_FALSE(outcome_.has_value()) << "still waiting just before the deadline";
  clock.advance(1ms);
  auto& r = finish(5s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ConnectionError::timeout("TLS handshake"));
}

TEST_F(TlsConnect, ASilentHandshakeTimesOutInRealTime) {
  ServerOptions options;
  options.tls = false;
  // The script has to outlast the ten-second deadline, or the server's own end would be what stops
  // the handshake.
  auto server = serve(options, {{step::Sleep{20s}}});
  const auto started = std::chrono::steady_clock::now();
  auto& r = connect(target("127.0.0.1", server->port()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ConnectionError::timeout("TLS handshake"));
  // The bound is 100 ms below ten seconds to allow for timer tolerance. There is no upper bound,
  // so a slow machine does not fail here.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 9'900ms);
}

// A listener whose accept queue is full drops further SYNs, so connecting never completes.
class FullBacklog {
 public:
  FullBacklog() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    for (int i = 0; i < 4; ++i) {
      // Non-blocking, because a blocking connect would hang here as soon as the queue is full.
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      // Kept open until the destructor, so that the queue stays full while the test connects. The
      // result of connect is not looked at, since most of these are still under way.
      fillers_.push_back(fd);
    }
  }
  ~FullBacklog() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  // In host byte order, as chosen by the kernel.
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

TEST_F(TlsConnect, ConnectingTimesOutOnTheManualClock) {
  FullBacklog backlog;
  runtime::ManualClock clock;
  start(target("127.0.0.1", backlog.port()), {}, clock);
  // The one sleeper is the TCP deadline; advancing the clock before it is registered would not
  // count towards it.
  run_until([&] { return clock.sleepers() == 1; });
  io_.restart();
  // What happens at a full queue is up to the kernel. An outcome within this time means that it
  // answered, and the timeout cannot be tested.
  io_.run_for(100ms);
  if (outcome_)
    GTEST_SKIP() << "this kernel answered instead of dropping: "
                 << (outcome_->has_value() ? "connected" : outcome_->error().debug());
  clock.advance(10s);
  auto& r = finish(5s);
  ASSERT_FALSE(r.has_value());
  // The text names the phase, which tells this deadline from the handshake's equally long one.
  EXPECT_EQ(r.error(), ConnectionError::timeout("connecting"));
}

}  // namespace
}  // namespace marvek::test
