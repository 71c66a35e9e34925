// The preview fetch transport against real web servers (HTTPS and plain HTTP, certificates from a
// test CA made by openssl) and a scripted parser worker under the real prlimit and bwrap. The
// program runs itself in a private network namespace, where the servers listen on public-looking
// addresses on lo and an injected resolver maps the test names to them; nothing leaves it.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.hpp"
#include "base/runtime.hpp"
#include "build_paths.hpp"
#include "client/native/link_preview/pipeline.hpp"
#include "client/native/link_preview/target.hpp"
#include "client/native/test_support.hpp"
#include "core/url.hpp"
#include "sandbox/process.hpp"
#include "session/link_preview/job.hpp"
#include "session/link_preview/supervise.hpp"
#include "session/link_preview/transport.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "web_peers.hpp"

namespace marvek::session::link_preview {
namespace {

namespace fs = std::filesystem;
using namespace web_peers;

// A TLS server on 198.20.0.11:443 that selects "h2" whatever the client offers, which no web
// server reached through http.server or s_server would do. It serves one connection.
class ForcedH2Server {
 public:
  // Sets up the TLS context, the selection callback and the listening socket before the thread
  // starts, so a client may connect as soon as the constructor returns; the backlog holds it until
  // the thread accepts.
  ForcedH2Server(const fs::path& cert, const fs::path& key) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("h2 server certificate");
    }
    // The callback ignores the client's list and reports success with its own pick. OpenSSL keeps
    // the pointer written to `out` after the callback returns, so the two bytes have static
    // storage; a local array would dangle.
    SSL_CTX_set_alpn_select_cb(
        ctx_,
        [](SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char*,
           unsigned int, void*) {
          static const unsigned char h2[] = {'h', '2'};
          *out = h2;
          *outlen = 2;
          return SSL_TLSEXT_ERR_OK;
        },
        nullptr);
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(443);
    ::inet_pton(AF_INET, kH2Address, &at.sin_addr);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener_.get(), 4) != 0) {
      throw std::runtime_error("h2 server listen");
    }
    // One pass and no loop: wait for a connection, shake hands, read once, close. Errors just end
    // the thread, since the test judges the outcome from the client's side.
    thread_ = std::thread([this] {
      pollfd p{listener_.get(), POLLIN, 0};
      // Twenty seconds bound the wait for a client, so the join in the destructor can't hang when
      // none connects.
      if (::poll(&p, 1, 20'000) != 1) return;
      UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      // A client that connects and then says nothing would block `SSL_accept` or `SSL_read`; with
      // this limit a blocked receive gives up after five seconds.
      timeval limit{5, 0};
      ::setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, conn.get());
      if (SSL_accept(ssl) == 1) {
        // The bytes read are of no interest. The read keeps the connection open after the
        // handshake until the client sends something, closes or runs into the receive limit.
        char buffer[4096];
        (void)SSL_read(ssl, buffer, sizeof buffer);
      }
      SSL_free(ssl);
    });
  }
  // Order matters: shutting the listener down wakes a thread still in `poll`, the join then waits
  // for it, and the context is freed last because the thread uses `ctx_` and the listener until it
  // ends.
  ~ForcedH2Server() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
    SSL_CTX_free(ctx_);
  }

 private:
  // Owned by this object and released in the destructor after the join.
  SSL_CTX* ctx_ = nullptr;
  UniqueFd listener_;
  std::thread thread_;
};

// Shared ground for the fetch tests and, through `JobTest`, the whole-job tests. The web servers
// live as long as a suite, while the runtime and the lookup counter are new for each test. A test
// that looks at the servers' request counts must therefore compare with an earlier reading, since
// other tests have asked for the same paths.
class FetchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peers_ = new Peers(); }
  static void TearDownTestSuite() {
    delete peers_;
    peers_ = nullptr;
  }

  // Test names to the namespace's addresses; every other name fails to resolve.
  Resolver resolver() {
    // The closure holds `this` for the counter, so it must not outlive the fixture.
    return [this](const std::string& host,
                  std::uint16_t) -> Result<std::vector<IpAddress>, std::string> {
      // Counted before the name is looked at, so a failing name counts too, and a slow one is
      // counted before it sleeps.
      ++lookups_;
      if (host == "pages.example.net") return std::vector<IpAddress>{v4(198, 20, 0, 10)};
      if (host == "stranger.example.net") return std::vector<IpAddress>{v4(198, 20, 0, 12)};
      if (host == "h2.example.net") return std::vector<IpAddress>{v4(198, 20, 0, 11)};
      // Public first, then a private one.
      if (host == "mixed.example.net") {
        return std::vector<IpAddress>{v4(198, 20, 0, 10), v4(10, 0, 0, 1)};
      }
      if (host == "many.example.net" || host == "sixteen.example.net") {
        std::vector<IpAddress> all;
        const int count = host == "many.example.net" ? 20 : 16;
        for (int i = 0; i < count; ++i)
          all.push_back(v4(198, 20, 0, static_cast<std::uint8_t>(10 + i)));
        return all;
      }
      // Half a second longer than the lookup deadline, and then a good address, so the delay is
      // the one reason for this name to fail.
      if (host == "slow.example.net") {
        std::this_thread::sleep_for(std::chrono::milliseconds(5'500));
        return std::vector<IpAddress>{v4(198, 20, 0, 10)};
      }
      return fail(std::string("no such name"));
    };
  }

  // A null `anchors` means the test CA, so a test names its own anchors only when trust is what it
  // checks. The default worker is the scripted one next to the test program.
  PreviewTransport transport(fs::path worker = self_dir() / "marvek-fake-preview-worker",
                             std::shared_ptr<const tls::TrustAnchors> anchors = nullptr) {
    return PreviewTransport(std::move(worker), runtime_.blocking_executor(),
                            anchors ? anchors : peers_->anchors(), resolver());
  }

  // Runs the fetch to its end on the calling thread. The job is the caller's and is passed by
  // reference, so a test can preset its counters and read them afterwards.
  Result<FetchedResource, PreviewFailure> fetch(
      const PreviewTransport& t, PreviewJobState& job, const std::string& url,
      PreviewFetchKind kind = PreviewFetchKind::HtmlPage) {
    auto parsed = core::url::parse(url);
    if (!parsed) ADD_FAILURE() << "not a URL: " << url;
    return runtime_.block_on(t.fetch_resource(job, *parsed, kind));
  }

  Result<FetchedResource, PreviewFailure> fetch(
      const std::string& url, PreviewFetchKind kind = PreviewFetchKind::HtmlPage) {
    // `tx` looks unused but has to stay in scope until the fetch returns: destroying the sender is
    // how a job is cancelled, and the result would then be `Unavailable`.
    auto [tx, rx] = job_channel();
    PreviewJobState job(std::move(rx));
    return fetch(transport(), job, url, kind);
  }

  // The processes this test started apart from the web servers, with their descendants.
  std::vector<pid_t> stray_processes() const {
    // The web servers are children of this process too and run for the whole suite, so they are
    // taken out first. What remains is listed with its descendants, because a worker runs below
    // the programs that confine it and a check of direct children alone would not show it.
    const auto servers = peers_->server_pids();
    std::vector<pid_t> stray;
    for (pid_t pid : ::marvek::testing::children_of(::getpid())) {
      if (std::find(servers.begin(), servers.end(), pid) != servers.end()) continue;
      stray.push_back(pid);
      for (pid_t below : ::marvek::testing::descendants(pid)) stray.push_back(below);
    }
    return stray;
  }

  static Peers* peers_;
  runtime::Runtime runtime_;
  std::atomic<int> lookups_{0};
};

// Set and cleared by the suite functions. `JobTest` inherits them, so each of the two suites makes
// its own servers through this one pointer.
Peers* FetchTest::peers_ = nullptr;

// Compared byte for byte with the body fetched from `/page`, so this text and the page the server
// sends must change together.
const std::string kPage =
    "<html><head><title>A page</title><meta property=\"og:image\" content=\"/image.png\">"
    "</head><body>text</body></html>";

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_F(FetchTest, PagesComeFromTheWorkersParseOfTheRawResponse) {
  struct Case {
    std::string url;
    // Empty when the response has no Content-Type at all, which the fetch must report as absent
    // and not as an empty string.
    std::optional<std::string> content_type;
  };
  for (const Case& c : std::vector<Case>{
           {"https://pages.example.net/page", "text/html"},
           {"http://pages.example.net/page", "text/html"},
           {"https://pages.example.net/page?type=application/xhtml%2Bxml", "application/xhtml+xml"},
           {"https://pages.example.net/page?type=none", std::nullopt},
           // The transfer coding reaches the worker unchanged, and the worker undoes it.
           {"https://pages.example.net/chunked", "text/html"},
       }) {
    SCOPED_TRACE(c.url);
    auto got = fetch(c.url);
    // A fatal assertion leaves the whole test, so the cases after a failing one don't run; the
    // trace names the URL that stopped it.
    ASSERT_TRUE(got) << failure_name(got.error());
    EXPECT_EQ(got->response.status, 200);
    EXPECT_EQ(got->response.content_type, c.content_type);
    // The same text is expected for `/chunked`, which shows that no chunk sizes are left in the
    // body.
    EXPECT_EQ(text_of(got->response.body), kPage);
    // Without a redirect the reported URL is the one asked for, with its escapes intact: `%2B`
    // must not come back as a plus sign.
    EXPECT_EQ(got->url.serialize(), c.url);
  }
}

TEST_F(FetchTest, RedirectsAreFollowedWithinTheJobsBudget) {
  struct Case {
    std::string url;
    // Put into the job before the fetch, as if an earlier fetch had used up part of the budget.
    std::uint64_t already_followed;
    std::optional<std::string> final_url;  // none: fails with `failure`
    PreviewFailure failure = PreviewFailure::NoCard;
  };
  // The budget is three. From 0, three redirects end at 3 and pass, while four fail; from 2, two
  // more would make 4 and fail although the fetch itself is short. The scheme may go up from http
  // to https on the way but not down.
  for (const Case& c : std::vector<Case>{
           {"https://pages.example.net/r/3/page", 0, "https://pages.example.net/page"},
           {"https://pages.example.net/r/4/page", 0, std::nullopt, PreviewFailure::OverBudget},
           // The budget is the job's: two followed on the page leave one for the image.
           {"https://pages.example.net/r/2/page", 2, std::nullopt, PreviewFailure::OverBudget},
           {"https://pages.example.net/nolocation", 0, std::nullopt, PreviewFailure::BadReply},
           {"https://pages.example.net/to?u=http://pages.example.net/page", 0, std::nullopt,
            PreviewFailure::Forbidden},
           {"http://pages.example.net/to?u=https://pages.example.net/page", 0,
            "https://pages.example.net/page"},
           // A redirect to a place the policy refuses.
           {"https://pages.example.net/to?u=https://localhost/page", 0, std::nullopt,
            PreviewFailure::Forbidden},
       }) {
    SCOPED_TRACE(c.url);
    auto [tx, rx] = job_channel();
    PreviewJobState job(std::move(rx));
    // Must be set before the fetch starts, which counts on from this value.
    job.redirects_followed = c.already_followed;
    auto got = fetch(transport(), job, c.url);
    if (c.final_url) {
      ASSERT_TRUE(got) << failure_name(got.error());
      // The result names the place the redirects led to, not the URL asked for. Relative links on
      // the page depend on it.
      EXPECT_EQ(got->url.serialize(), *c.final_url);
      EXPECT_EQ(text_of(got->response.body), kPage);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.failure) << failure_name(got.error());
    }
  }
}

// Groups the causes by the code they give: HTTP errors, an untrusted certificate and an unknown
// name are `Unavailable`, a worker that breaks its protocol or exits early is `BadReply`, and a
// worker that reports its size limit is `OverBudget`.
TEST_F(FetchTest, FailuresOfTheServerAndOfTheWorkerHaveTheirCodes) {
  struct Case {
    std::string url;
    PreviewFailure failure;
  };
  for (const Case& c : std::vector<Case>{
           {"https://pages.example.net/status/404", PreviewFailure::Unavailable},
           {"https://pages.example.net/status/500", PreviewFailure::Unavailable},
           {"https://stranger.example.net/page", PreviewFailure::Unavailable},  // unknown CA
           {"https://nowhere.example.net/page", PreviewFailure::Unavailable},   // no such name
           {"https://pages.example.net/script/nothing-last", PreviewFailure::BadReply},
           {"https://pages.example.net/script/trailing-byte", PreviewFailure::BadReply},
           {"https://pages.example.net/script/exit:3", PreviewFailure::BadReply},
           {"https://pages.example.net/script/size-limit", PreviewFailure::OverBudget},
       }) {
    SCOPED_TRACE(c.url);
    auto got = fetch(c.url);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.failure) << failure_name(got.error());
  }
  // Checked once after the loop, so a worker left behind by any of the failed fetches shows up
  // here.
  EXPECT_THAT(stray_processes(), ::testing::IsEmpty());
}

TEST_F(FetchTest, OnlyTheGivenTrustAnchorsAndHttp11AreAccepted) {
  // The built-in public roots, not the test CA and not the machine's store.
  const auto roots = tls::TrustAnchors::public_roots();
  // A check on the test itself: with an empty root set the fetch below would fail as well and
  // prove nothing about which CAs are in it.
  EXPECT_GT(roots->size(), 100u);
  auto [tx, rx] = job_channel();
  PreviewJobState job(std::move(rx));
  auto untrusted = fetch(transport(self_dir() / "marvek-fake-preview-worker", roots), job,
                         "https://pages.example.net/page");
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error(), PreviewFailure::Unavailable);

  // Must be listening before the fetch and stay in scope during it. It presents the web servers'
  // own certificate, and its destructor joins the server thread at the end of the test.
  ForcedH2Server h2(peers_->dir() / "web.crt", peers_->dir() / "web.key");
  auto got = fetch("https://h2.example.net/page");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), PreviewFailure::Unavailable);
}

TEST_F(FetchTest, AddressesAreCheckedBeforeAnyConnection) {
  struct Case {
    std::string url;
    int lookups;
    bool fetched;
  };
  for (const Case& c : std::vector<Case>{
           {"https://[::1]/page", 0, false},
           {"https://127.0.0.1/page", 0, false},
           {"https://mixed.example.net/page", 1, false},
           {"https://many.example.net/page", 1, false},  // 17 kept of 20: too many
           {"http://sixteen.example.net/page", 1, true},
       }) {
    SCOPED_TRACE(c.url);
    // The counter belongs to the fixture and would otherwise add up over the cases.
    lookups_ = 0;
    auto got = fetch(c.url);
    // Checked for refused and fetched cases alike: a second lookup would mean that the addresses
    // connected to might not be the ones that were checked.
    EXPECT_EQ(lookups_, c.lookups);
    if (c.fetched) {
      EXPECT_TRUE(got) << failure_name(got.error());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), PreviewFailure::Forbidden) << failure_name(got.error());
    }
  }
}

TEST_F(FetchTest, TheRequestIsSentByteForByte) {
  // `/echo` is five bytes long, so the target comes to exactly `kRequestTargetBytes`, the longest
  // one accepted.
  const std::string target = "/echo" + std::string(kRequestTargetBytes - 5, 'x');
  auto got = fetch("https://pages.example.net" + target);
  ASSERT_TRUE(got) << failure_name(got.error());
  // The server answers with the request it received, so the body shows what went over the wire and
  // can be compared with the text built by `request_text`.
  EXPECT_EQ(text_of(got->response.body),
            *request_text(target, "pages.example.net", PreviewFetchKind::HtmlPage));

  // The same echo for the other fetch kind; only the Accept line is checked here.
  auto image = fetch("https://pages.example.net/echo", PreviewFetchKind::ImageFile);
  ASSERT_TRUE(image) << failure_name(image.error());
  EXPECT_THAT(text_of(image->response.body),
              ::testing::HasSubstr("\r\nAccept: image/png, image/jpeg, image/webp, image/gif\r\n"));

  // One byte more is refused before a worker is started: with no worker program at all the
  // fetch would otherwise fail as Unavailable.
  auto [tx, rx] = job_channel();
  PreviewJobState job(std::move(rx));
  auto refused =
      fetch(transport("/nonexistent/worker"), job, "https://pages.example.net" + target + "y");
  ASSERT_FALSE(refused);
  // `Forbidden` shows that the length check came first.
  EXPECT_EQ(refused.error(), PreviewFailure::Forbidden);
}

TEST_F(FetchTest, ResponsesOverTheByteLimitsStopAtTheCrossingRead) {
  struct Case {
    std::string url;
    PreviewFetchKind kind;
    // The limit that applies to one attempt of this kind. The `n` in the URL has to be larger, or
    // the transfer would end before the limit is crossed.
    std::uint64_t limit;
  };
  for (const Case& c : std::vector<Case>{
           {"https://pages.example.net/big?n=10584064", PreviewFetchKind::HtmlPage,
            kPageAttemptBytes},
           {"https://pages.example.net/big?n=2195456", PreviewFetchKind::ImageFile,
            kImageAttemptBytes},
       }) {
    SCOPED_TRACE(c.url);
    auto [tx, rx] = job_channel();
    PreviewJobState job(std::move(rx));
    auto got = fetch(transport(), job, c.url, c.kind);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), PreviewFailure::OverBudget);
    // The count includes the read that crossed the limit, so it is above the limit, but by no more
    // than 16,384 bytes. A larger excess would mean that reading went on after the crossing.
    EXPECT_GT(job.bytes_received, c.limit);
    EXPECT_LE(job.bytes_received, c.limit + 16'384);
  }

  // The job-wide count goes on across fetches.
  auto [tx, rx] = job_channel();
  PreviewJobState job(std::move(rx));
  // Leaves 100 bytes for the whole job. The body of `/page` alone is 111 bytes, so this fetch
  // fails on the job's total although it is far below the limit for a single page.
  job.bytes_received = PreviewJobState::kMaxBytesReceived - 100;
  auto got = fetch(transport(), job, "https://pages.example.net/page");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), PreviewFailure::OverBudget);
}

// Real time: the read deadline is five seconds.
TEST_F(FetchTest, ASilentServerTimesOut) {
  // The server takes the request and sends no answer, so the fetch ends by its own deadline.
  auto got = fetch("https://pages.example.net/silent");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), PreviewFailure::TimedOut);
  EXPECT_THAT(stray_processes(), ::testing::IsEmpty());
}

// Real time: the lookup deadline is five seconds.
TEST_F(FetchTest, ALookupOutOfTimeClosesTheJob) {
  auto [tx, rx] = job_channel();
  PreviewJobState job(std::move(rx));
  // One transport serves both fetches below, as the closed state belongs to the job and not to the
  // transport.
  const auto t = transport();
  auto got = fetch(t, job, "https://slow.example.net/page");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), PreviewFailure::TimedOut);
  EXPECT_TRUE(job.marked_closed());
  // The slow resolver may still be asleep here, but it raised the counter before sleeping, so it
  // can't disturb the count after this reset.
  lookups_ = 0;
  auto later = fetch(t, job, "https://pages.example.net/page");
  ASSERT_FALSE(later);
  // This URL works on a fresh job. On the closed one it is turned away before the resolver is
  // asked, which the zero count confirms.
  EXPECT_EQ(later.error(), PreviewFailure::Unavailable);
  EXPECT_EQ(lookups_, 0);
}

TEST_F(FetchTest, DroppingTheSenderEndsTheFetchAndItsWorker) {
  auto [tx, rx] = job_channel();
  PreviewJobState job(std::move(rx));
  // Held in an optional so that the other thread can destroy it at a chosen moment; destroying the
  // sender is the cancel signal.
  std::optional<JobSender> sender(std::move(tx));
  // Read before the fetch starts. Earlier tests of the suite may have asked for `/silent` already,
  // and only a request beyond this count is the one made here.
  const std::size_t seen = peers_->requests_for("/silent");
  std::thread drop([&] {
    // Once the server holds the request, the fetch is waiting for its answer.
    EXPECT_TRUE(peers_->await_request("/silent", seen)) << "the page was never asked for";
    sender.reset();
  });
  const auto started = std::chrono::steady_clock::now();
  auto got = fetch(transport(), job, "https://pages.example.net/silent");
  // Joined before the assertions: a fatal one returns from the test, and destroying a thread that
  // is still joinable ends the program.
  drop.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), PreviewFailure::Unavailable);
  // The read deadline is five seconds, so a shorter run shows that the dropped sender ended the
  // fetch and not the deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_THAT(stray_processes(), ::testing::IsEmpty());
}

// ---- Whole jobs ---------------------------------------------------------------------------------

class JobTest : public FetchTest {
 protected:
  // Built anew for each call, with the fixture's counting resolver and the test CA, so `lookups_`
  // covers whole jobs too.
  PreviewEnvironment environment() {
    return PreviewEnvironment{
        runtime_.blocking_executor(), peers_->anchors(), resolver(), &runtime::steady_clock(), {}};
  }

  // Takes the receiving end from the caller, who keeps the sender and with it the power to end the
  // job while this call blocks.
  PreviewOutcome run(const std::string& url, JobReceiver job, bool enabled = true) {
    auto parsed = core::url::parse(url);
    if (!parsed) ADD_FAILURE() << "not a URL: " << url;
    PreviewRequest request{self_dir() / "marvek-fake-preview-worker", *parsed, std::move(job),
                           enabled};
    return runtime_.block_on(start_preview(std::move(request), environment()));
  }

  PreviewOutcome run(const std::string& url) {
    // `tx` stays alive until the inner call returns, so the job isn't cancelled.
    auto [tx, rx] = job_channel();
    return run(url, std::move(rx));
  }

  // The whole job with one worker program for both of its roles.
  PreviewOutcome run_with(const fs::path& worker, const std::string& url) {
    auto parsed = core::url::parse(url);
    if (!parsed) ADD_FAILURE() << "not a URL: " << url;
    auto [tx, rx] = job_channel();
    PreviewRequest request{worker, *parsed, std::move(rx), true};
    return runtime_.block_on(start_preview(std::move(request), environment()));
  }
};

// Turns both kinds of outcome into text, so one comparison covers them and a failed check prints a
// readable name.
std::string outcome_name(const PreviewOutcome& outcome) {
  if (const auto* failure = std::get_if<PreviewFailure>(&outcome)) {
    return std::string(failure_name(*failure));
  }
  return "a card";
}

TEST_F(JobTest, TheCardCarriesTheRequestUrlAndAThumbnailFromTheFinalUrl) {
  // Joined onto the request URL, the image would take two more redirects: over the budget.
  const std::string url = "https://pages.example.net/r/2/sub/card?img=img.png";
  // The page is reached after two redirects at `/sub/card`, so `img.png` becomes `/sub/img.png`
  // and needs none. Joined onto the request URL it would be `/r/2/sub/img.png`, and two and two
  // make four, one more than the three allowed.
  auto outcome = run(url);
  const auto* card = std::get_if<::marvek::link_preview::card::LinkPreviewCard>(&outcome);
  ASSERT_NE(card, nullptr) << outcome_name(outcome);
  // The card shows the URL that was asked for, while the image was found from the final one;
  // mixing the two up breaks either this check or the image checks below.
  EXPECT_EQ(card->url, url);
  EXPECT_EQ(card->title, "A page");
  ASSERT_TRUE(card->image.has_value());
  EXPECT_EQ(card->image->width, 2u);
  EXPECT_EQ(card->image->alt, "picture");
  EXPECT_THAT(stray_processes(), ::testing::IsEmpty());
}

#ifdef MARVEK_CONTENT_WORKER
// The real content worker in both roles: it parses the raw HTTPS response, reads the page's head
// and makes the thumbnail from the fetched picture.
TEST_F(JobTest, TheRealContentWorkerMakesTheCard) {
  auto outcome = run_with(MARVEK_CONTENT_WORKER, "https://pages.example.net/real");
  const auto* card = std::get_if<::marvek::link_preview::card::LinkPreviewCard>(&outcome);
  ASSERT_NE(card, nullptr) << outcome_name(outcome);
  EXPECT_EQ(card->url, "https://pages.example.net/real");
  EXPECT_EQ(card->title, "Real page");
  EXPECT_EQ(card->description, "Read by the content worker");
  ASSERT_TRUE(card->image.has_value());
  EXPECT_EQ(card->image->width, 64u);
  EXPECT_EQ(card->image->height, 48u);
  EXPECT_EQ(card->image->alt, "A gradient");
  // Reads the size from the encoded picture itself, so the card's width field is checked against
  // the bytes that it describes.
  const auto dimensions =
      ::marvek::link_preview::card::image_dimensions(card->image->kind, card->image->bytes);
  ASSERT_TRUE(dimensions.has_value());
  EXPECT_EQ(dimensions->width, 64u);
  EXPECT_THAT(stray_processes(), ::testing::IsEmpty());

  // Pages the real parser turns down.
  EXPECT_EQ(outcome_name(run_with(MARVEK_CONTENT_WORKER,
                                  "https://pages.example.net/page?type=application/xhtml%2Bxml")),
            "NotHtml");
  // Compares the two workers with each other and not with a fixed name, so the scripted one can't
  // drift from the real one on this page.
  EXPECT_EQ(outcome_name(run_with(MARVEK_CONTENT_WORKER, "https://pages.example.net/nolocation")),
            outcome_name(run("https://pages.example.net/nolocation")));
}

// The client runtime as the desktop uses it: a request put into its preview slot is fetched by
// its link-preview task over the real pipeline, the real content worker in its sandbox makes the
// card, and the card comes back as the runtime's event for that request.
TEST_F(JobTest, TheClientRuntimesPipelineReportsTheRealCard) {
  namespace native = ::marvek::client::native;
  namespace asio = boost::asio;
  auto observed = std::make_shared<native::testing::Observed>();
  native::NativeHooks hooks = native::testing::recording_hooks(observed);
  // Gives the same program whatever worker is asked for.
  hooks.worker_path = [](std::string_view) -> Result<fs::path, IoError> {
    return fs::path(MARVEK_CONTENT_WORKER);
  };
  hooks.preview_pipeline =
      native::real_preview_pipeline(runtime_.blocking_executor(), [this] { return environment(); });
  auto [client, events] = native::start_native_client(runtime_, layout::Profile{},
                                                      native::Settings{}, std::move(hooks));
  // Waits until the link-preview task reads its slot before a target is put there.
  ASSERT_TRUE(
      native::testing::eventually([&] { return client->link_preview.reader_count() == 1; }));
  ASSERT_TRUE(native::set_preview_target(
      *client, true, native::PreviewRequest{7, "srv", "https://pages.example.net/real"}));
  // Drains the client's events until one carries a preview and skips the rest. An empty result
  // means that the time ran out or that the event channel closed.
  const auto event = runtime_.block_on(
      [](native::EventReceiver& r) -> asio::awaitable<std::optional<native::ClientEvent>> {
        using namespace asio::experimental::awaitable_operators;
        // Made once outside the loop, so forty seconds are the limit for the whole wait. A timer
        // made for each event would start again whenever an unrelated one came in.
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(40));
        for (;;) {
          // Whichever side finishes first cancels the other; index 0 is the receive. A cancelled
          // timer wait keeps its expiry time, so the next round waits for the same moment.
          auto got = co_await (r.receive() || timer.async_wait(asio::use_awaitable));
          if (got.index() != 0) co_return std::nullopt;
          auto& e = std::get<0>(got);
          if (!e) co_return std::nullopt;
          if (e->preview) co_return std::move(e);
        }
      }(events));
  ASSERT_TRUE(event);
  // The number given with the request comes back with the event, which ties the card to that
  // request.
  EXPECT_EQ(event->preview->number, 7U);
  const auto* card = std::get_if<native::preview_outcome::Card>(&event->preview->outcome);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->card.url, "https://pages.example.net/real");
  EXPECT_EQ(card->card.title, "Real page");
  ASSERT_TRUE(card->card.image.has_value());
  EXPECT_EQ(card->card.image->width, 64u);
  // The client is ended before the process check, so nothing it runs can be counted as stray or
  // hide a worker that should be gone.
  client.reset();
  EXPECT_THAT(stray_processes(), ::testing::IsEmpty());
}
#endif

// The page is needed for a card, so its failure becomes the job's. The image is optional: a wrong
// type, a 404, a refused host or too many redirects leave a card with no picture.
TEST_F(JobTest, PageProblemsFailTheJobImageProblemsOnlyDropTheThumbnail) {
  struct Case {
    std::string url;
    std::optional<PreviewFailure> failure;  // none: a card without a thumbnail
  };
  for (const Case& c : std::vector<Case>{
           {"https://pages.example.net/page?type=application/xhtml%2Bxml", PreviewFailure::NotHtml},
           {"https://pages.example.net/page?type=none", PreviewFailure::NotHtml},
           {"https://pages.example.net/card?mark=refuse-1", PreviewFailure::Refused},
           {"https://pages.example.net/card?mark=refuse-2", PreviewFailure::OverBudget},
           {"https://pages.example.net/r/4/card", PreviewFailure::OverBudget},
           {"https://pages.example.net/script/nothing-last", PreviewFailure::BadReply},
           {"https://pages.example.net/card?img=pic.svg", std::nullopt},
           {"https://pages.example.net/card?img=/status/404", std::nullopt},
           {"https://pages.example.net/card?img=https://localhost/a.png", std::nullopt},
           {"https://pages.example.net/card?img=/r/4/a.png", std::nullopt},
           // A lookup out of time closes the job, so the image fails the whole job.
           {"https://pages.example.net/card?img=https://slow.example.net/a.png",
            PreviewFailure::Unavailable},
       }) {
    SCOPED_TRACE(c.url);
    auto outcome = run(c.url);
    if (c.failure) {
      EXPECT_EQ(outcome_name(outcome), failure_name(*c.failure));
    } else {
      const auto* card = std::get_if<::marvek::link_preview::card::LinkPreviewCard>(&outcome);
      ASSERT_NE(card, nullptr) << outcome_name(outcome);
      EXPECT_FALSE(card->image.has_value());
    }
  }
}

TEST_F(JobTest, ADisabledRequestOpensNothing) {
  auto [tx, rx] = job_channel();
  // The same URL gives a card when enabled, so the flag alone decides here; the zero count below
  // shows that the job stopped before any lookup.
  EXPECT_EQ(outcome_name(run("https://pages.example.net/card", std::move(rx), false)), "Disabled");
  EXPECT_EQ(lookups_, 0);
}

TEST_F(JobTest, OneJobRunsAtATime) {
  auto [tx, rx] = job_channel();
  auto parsed = core::url::parse("https://pages.example.net/silent");
  PreviewRequest first{self_dir() / "marvek-fake-preview-worker", *parsed, std::move(rx), true};
  // Spawned and not awaited, because `/silent` keeps this job busy while the second one is tried.
  auto running = runtime_.spawn(start_preview(std::move(first), environment()));
  // Let the first job take the permit.
  while (lookups_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The second job is turned away at once and not queued.
  EXPECT_EQ(outcome_name(run("https://pages.example.net/card")), "Unavailable");
  tx.reset();
  // Waits until the first job has ended. The last check needs this, since its job can run only
  // when the permit is free again.
  auto ended = runtime_.block_on(std::move(running).join());
  ASSERT_TRUE(ended);
  EXPECT_EQ(outcome_name(*ended), "Unavailable");
  EXPECT_EQ(outcome_name(run("https://pages.example.net/card")), "a card");
}

TEST_F(JobTest, DroppingTheSenderDuringTheImageFetchEndsTheJobAndItsWorkers) {
  auto [tx, rx] = job_channel();
  std::optional<JobSender> sender(std::move(tx));
  const std::size_t seen = peers_->requests_for("/silent");
  std::thread drop([&] {
    // The image is asked for only once the page is read: the job is in its image fetch.
    EXPECT_TRUE(peers_->await_request("/silent", seen)) << "the image was never asked for";
    sender.reset();
  });
  auto outcome = run("https://pages.example.net/card?img=/silent", std::move(rx));
  // As in the page test, the thread is joined before anything is checked.
  drop.join();
  EXPECT_EQ(outcome_name(outcome), "Unavailable");
  EXPECT_THAT(stray_processes(), ::testing::IsEmpty());
}

TEST_F(JobTest, AContentStepNeedsSevenSecondsLeft) {
  // Shared by both cases and never set back. Each job is made after the previous advance and
  // counts its lifetime from the clock's reading at that time, so the second case isn't shortened
  // by the first.
  runtime::ManualClock clock;
  struct Case {
    std::chrono::milliseconds left;
    PreviewFailure failure;
  };
  // With no worker program the step fails once it starts a worker, as BadReply.
  for (const Case& c :
       std::vector<Case>{{std::chrono::milliseconds(6'900), PreviewFailure::TimedOut},
                         {std::chrono::milliseconds(7'000), PreviewFailure::BadReply}}) {
    auto [tx, rx] = job_channel();
    PreviewJobState job(std::move(rx), clock);
    // Comes after the job is made, so that the time counts against its lifetime: advancing by the
    // lifetime less 6,900 ms leaves 6.9 seconds, too few, while exactly 7,000 ms is still enough.
    clock.advance(PreviewJobState::kLifetime - c.left);
    ipc::host::PreviewRequest request =
        ipc::records::preview_job::ParsePage{ipc::records::kPreviewFormat, "", {}, false};
    auto got =
        runtime_.block_on(run_content_step(job, "/nonexistent/worker", std::move(request), {}));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.failure) << failure_name(got.error());
  }
}

}  // namespace
}  // namespace marvek::session::link_preview

// Runs the tests inside a network namespace of their own, with the servers' addresses on lo.
int main(int argc, char** argv) {
  // Comes first because `InitGoogleMock` removes the flags it knows from `argv`; here the command
  // line is still whole, filters included. A result other than zero ends the program with that
  // code before any test runs.
  if (const int failed = marvek::session::link_preview::web_peers::enter_test_network(argc, argv)) {
    return failed;
  }
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
