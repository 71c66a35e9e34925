// The server-icon fetch against a real TLS web server on loopback (icon_server.py) with a test
// CA made by the openssl tool: what counts as an icon, and every limit of the fetch.

#include "jobs/icon_fetch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "build_paths.hpp"
#include "support/temp_dir.hpp"
#include "testing/processes.hpp"

namespace marvek::desktop::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

std::string response(std::string_view head, std::string_view body) {
  return std::string(head) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}
std::string ok(std::string_view body) { return response("HTTP/1.1 200 OK", body); }
std::string moved(std::string_view location) {
  return response("HTTP/1.1 302 Found\r\nLocation: " + std::string(location), "");
}

bool openssl(std::vector<std::string> args, const fs::path& dir) {
  std::string line = "cd '" + dir.string() + "' && openssl";
  for (const std::string& arg : args) line += " " + arg;
  return testing::run("/bin/sh", {"-c", line}, {"PATH=/usr/bin:/bin"}).code == 0;
}

class Site {
 public:
  Site(const fs::path& cert, const fs::path& key, const fs::path& root)
      : child_("/usr/bin/python3",
               {std::string(MARVEK_SOURCE_DIR) + "/tests/desktop/icon_server.py", cert.string(),
                key.string(), root.string()},
               {"PATH=/usr/bin:/bin"}) {
    const auto deadline = clock::steady_now() + 10s;
    while (child_.out().find('\n') == std::string::npos && clock::steady_now() < deadline) {
      child_.pump();
    }
    port_ = static_cast<std::uint16_t>(std::stoi("0" + child_.out()));
  }
  std::uint16_t port() const { return port_; }

 private:
  testing::Child child_;
  std::uint16_t port_ = 0;
};

class IconFetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new marvek::testing::TempDir();
    const fs::path d = dir_->path();
    std::ofstream(d / "leaf.ext") << "subjectAltName=DNS:example.test,DNS:*.example.test,DNS:*.r."
                                     "example.test,DNS:elsewhere.test\n";
    ASSERT_TRUE(openssl(
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=marvek-test-ca"},
        d));
    ASSERT_TRUE(openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                         "-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=example.test"},
                        d));
    ASSERT_TRUE(
        openssl({"x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-CAcreateserial", "-out", "leaf.pem", "-days", "2", "-extfile", "leaf.ext"},
                d));
    // The same names, signed by nobody the fetch trusts.
    ASSERT_TRUE(openssl(
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", "self.key", "-out", "self.pem", "-days", "2", "-subj", "/CN=example.test",
         "-addext", "subjectAltName=DNS:example.test,DNS:*.example.test"},
        d));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    site_ =
        std::make_unique<Site>(dir_->path() / "leaf.pem", dir_->path() / "leaf.key", root_.path());
    ASSERT_NE(site_->port(), 0);
  }

  void serve(const std::string& host_and_path, const std::string& raw) {
    const fs::path file = root_ / host_and_path;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << raw;
  }

  IconFetchOptions options(std::uint16_t port) const {
    IconFetchOptions o;
    o.connect_address = "127.0.0.1";
    o.connect_port = port;
    o.ca_file = dir_->path() / "ca.pem";
    return o;
  }
  std::optional<std::string> fetch(const std::string& host) {
    return fetch_with(host, options(site_->port()));
  }
  static std::optional<std::string> fetch_with(const std::string& host, IconFetchOptions o) {
    auto bytes = fetch_server_icon(host, std::move(o));
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }

  static marvek::testing::TempDir* dir_;
  marvek::testing::TempDir root_;
  std::unique_ptr<Site> site_;
};
marvek::testing::TempDir* IconFetch::dir_ = nullptr;

TEST_F(IconFetch, TheFaviconItselfOrThePagesLink) {
  serve("a.example.test/favicon.ico", ok(kPng));
  EXPECT_EQ(fetch("a.example.test"), kPng);

  // An HTML page at /favicon.ico is no icon; the front page's link is followed.
  serve("b.example.test/favicon.ico", ok("<html>not found</html>"));
  serve("b.example.test/index", ok("<html><LINK rel=\"shortcut icon\" href=\"/img/i.png\">"));
  serve("b.example.test/img/i.png", ok("GIF89a..."));
  EXPECT_EQ(fetch("b.example.test"), "GIF89a...");

  // The parent domain is the second candidate.
  serve("example.test/favicon.ico", ok("BMicon"));
  EXPECT_EQ(fetch("voice.example.test"), "BMicon");
}

TEST_F(IconFetch, RedirectsAreCountedAndStayOnHttpsAndTheCandidateHost) {
  serve("r.example.test/favicon.ico", moved("https://r.example.test/1"));
  serve("r.example.test/1", moved("/2"));
  serve("r.example.test/2", moved("https://cdn.r.example.test/3"));
  serve("cdn.r.example.test/3", ok(kPng));
  EXPECT_EQ(fetch("r.example.test"), kPng);  // three redirects, one into a subdomain

  serve("four.example.test/favicon.ico", moved("/1"));
  serve("four.example.test/1", moved("/2"));
  serve("four.example.test/2", moved("/3"));
  serve("four.example.test/3", moved("/4"));
  serve("four.example.test/4", ok(kPng));
  EXPECT_EQ(fetch("four.example.test"), std::nullopt);

  serve("plain.example.test/favicon.ico", moved("http://plain.example.test/i.png"));
  serve("plain.example.test/i.png", ok(kPng));
  EXPECT_EQ(fetch("plain.example.test"), std::nullopt);

  serve("away.example.test/favicon.ico", moved("https://elsewhere.test/i.png"));
  serve("elsewhere.test/i.png", ok(kPng));
  EXPECT_EQ(fetch("away.example.test"), std::nullopt);

  // A page may point anywhere; the fetch only follows it within the candidate.
  serve("link.example.test/index", ok("<link rel=icon href=//elsewhere.test/i.png>"));
  EXPECT_EQ(fetch("link.example.test"), std::nullopt);
}

TEST_F(IconFetch, ABodyOverTheLimitIsNoAnswer) {
  serve("big.example.test/favicon.ico", ok(kPng + std::string(524'288, 'x')));
  EXPECT_EQ(fetch("big.example.test"), std::nullopt);
  const std::string fits = kPng + std::string(524'288 - kPng.size(), 'x');
  serve("fits.example.test/favicon.ico", ok(fits));
  EXPECT_EQ(fetch("fits.example.test"), fits);
}

TEST_F(IconFetch, AnUntrustedCertificateFails) {
  marvek::testing::TempDir other;
  const fs::path file = other / "self.example.test" / "favicon.ico";
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << ok(kPng);
  Site self(dir_->path() / "self.pem", dir_->path() / "self.key", other.path());
  ASSERT_NE(self.port(), 0);
  EXPECT_EQ(fetch_with("self.example.test", options(self.port())), std::nullopt);
  // The same site is accepted once its certificate is the trusted one.
  IconFetchOptions trusting = options(self.port());
  trusting.ca_file = dir_->path() / "self.pem";
  EXPECT_EQ(fetch_with("self.example.test", trusting), kPng);
}

TEST_F(IconFetch, AddressLiteralsAndSingleLabelsMakeNoRequest) {
  // Nothing listens on port 1: a request would still fail, so the decision is read directly too.
  for (const char* host : {"127.0.0.1", "::1", "[::1]", "localhost", "fe80::1"}) {
    EXPECT_FALSE(icon_host_allowed(host)) << host;
    EXPECT_EQ(fetch(host), std::nullopt) << host;
  }
  EXPECT_TRUE(icon_host_allowed("example.test"));
  EXPECT_TRUE(within_candidate("CDN.Example.test", "example.test"));
  EXPECT_FALSE(within_candidate("badexample.test", "example.test"));
  EXPECT_FALSE(within_candidate("example.test", "a.example.test"));
}

TEST_F(IconFetch, ARequestEndsAfterTenSeconds) {
  serve("slow.example.test/favicon.ico", moved("/never.hang"));
  const auto start = clock::steady_now();
  EXPECT_EQ(fetch("slow.example.test"), std::nullopt);
  const auto took = clock::steady_now() - start;
  // The favicon's redirect hangs until its 10 s are up; the front page is a quick 404.
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 15s);
}

// A stopped fetch asks nothing more, and one waiting on a silent host ends within about a second
// rather than at its ten.
TEST_F(IconFetch, AStoppedFetchEndsWithoutWaitingForItsHost) {
  serve("icon.example.test/favicon.ico", ok(kPng));
  auto stop = std::make_shared<std::atomic<bool>>(true);
  IconFetchOptions stopped = options(site_->port());
  stopped.stopped = stop;
  EXPECT_EQ(fetch_with("icon.example.test", stopped), std::nullopt);
  stop->store(false);
  EXPECT_EQ(fetch_with("icon.example.test", stopped), kPng);

  serve("slow.example.test/favicon.ico", moved("/never.hang"));
  const auto start = clock::steady_now();
  std::thread stopper([stop] {
    std::this_thread::sleep_for(300ms);
    stop->store(true);
  });
  EXPECT_EQ(fetch_with("slow.example.test", stopped), std::nullopt);
  stopper.join();
  EXPECT_LT(clock::steady_now() - start, 5s);
}

// A host name whose lookup never comes back (the probe's resolver takes the queries and stays
// silent) holds a fetch neither past its time limit nor once it is stopped: the lookup is left
// to finish by itself.
TEST(IconFetchLookup, AHangingLookupHoldsNeitherATimedNorAStoppedFetch) {
  marvek::testing::TempDir dir;
  // Each lookup would wait a minute for its answer.
  std::ofstream(dir / "resolv.conf") << "nameserver 127.0.0.1\noptions timeout:30 attempts:2\n";
  std::ofstream(dir / "nsswitch.conf") << "hosts: files dns\n";
  const auto ran = testing::run(MARVEK_ICON_RESOLVER_PROBE,
                                {(dir / "resolv.conf").string(), (dir / "nsswitch.conf").string()},
                                {"PATH=/usr/bin:/bin"}, 40s);
  ASSERT_EQ(ran.code, 0) << "-1: the probe was still fetching after 40 s. " << ran.err;
  long long timed_ms = -1, stopped_ms = -1;
  std::istringstream(ran.out) >> timed_ms >> stopped_ms;
  // Four requests of 500 ms each; a stop after 300 ms, seen within about a second.
  EXPECT_GE(timed_ms, 0) << ran.out;
  EXPECT_LT(timed_ms, 8'000);
  EXPECT_GE(stopped_ms, 0) << ran.out;
  EXPECT_LT(stopped_ms, 5'000);
}

}  // namespace
}  // namespace marvek::desktop::services
