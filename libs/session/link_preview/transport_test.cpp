/*
 * Checks the parts of a fetch that need no network or worker: the request text and the host
 * lookup. The lookup tests run resolve_host on a real runtime with a fake resolver, so they depend
 * on neither DNS nor the machine's settings. Each of them builds a job from a channel whose sender
 * stands for the job's owner, and keeps or drops that sender to hold the job open or close it.
 */
#include "session/link_preview/transport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "base/runtime.hpp"
#include "session/link_preview/resolve.hpp"

namespace marvek::session::link_preview {
namespace {

// Compares whole strings, so a changed header, order or line end fails the test. The two kinds
// differ only in Accept, and a port in the authority is kept as given.
TEST(RequestText, IsTheExactRequestOfEachKind) {
  EXPECT_EQ(*request_text("/a?b=c", "example.com:8443", PreviewFetchKind::HtmlPage),
            "GET /a?b=c HTTP/1.1\r\n"
            "Host: example.com:8443\r\n"
            "User-Agent: Marvek-Link-Preview/1\r\n"
            "Accept: text/html\r\n"
            "Accept-Encoding: identity\r\n"
            "Connection: close\r\n"
            "\r\n");
  EXPECT_EQ(*request_text("/i.png", "example.com", PreviewFetchKind::ImageFile),
            "GET /i.png HTTP/1.1\r\n"
            "Host: example.com\r\n"
            "User-Agent: Marvek-Link-Preview/1\r\n"
            "Accept: image/png, image/jpeg, image/webp, image/gif\r\n"
            "Accept-Encoding: identity\r\n"
            "Connection: close\r\n"
            "\r\n");
}

// Tests each limit from both sides, then the characters that are refused or let through.
TEST(RequestText, RefusesOverlongAndControlText) {
  struct Case {
    std::string target;
    std::string authority;
    bool allowed;
  };
  // The slash and 4,095 letters make exactly 4,096 bytes, the longest target allowed; one more
  // letter must be refused.
  const std::string long_target = "/" + std::string(kRequestTargetBytes - 1, 'a');
  const std::string long_authority(kAuthorityBytes, 'a');
  // A space and the two-byte é pass, while CR LF, DEL and a tab do not. U+0085 is a control
  // character encoded in two bytes, so it shows that the check decodes UTF-8 rather than looking
  // at single bytes below 0x20.
  for (const Case& c : std::vector<Case>{
           {long_target, "example.com", true},
           {long_target + "a", "example.com", false},
           {"/", long_authority, true},
           {"/", long_authority + "a", false},
           {"/a b", "example.com", true},
           {"/a\r\nX: y", "example.com", false},
           {"/a\x7f", "example.com", false},
           {"/a\xc2\x85", "example.com", false},  // U+0085
           {"/\xc3\xa9", "example.com", true},    // U+00E9
           {"/", "example.com\t", false},
       }) {
    // Shortened to 16 bytes, to keep the long cases from flooding a failure message.
    SCOPED_TRACE(c.target.substr(0, 16) + " " + c.authority.substr(0, 16));
    auto text = request_text(c.target, c.authority, PreviewFetchKind::HtmlPage);
    EXPECT_EQ(text.has_value(), c.allowed);
    if (!c.allowed) {
      EXPECT_EQ(text.error(), PreviewFailure::Forbidden);
    }
  }
}

// Repeated brackets are removed as well, a name is not an address, and brackets around nothing
// give no address.
TEST(LiteralHost, TakesAddressesWithoutTheirBrackets) {
  EXPECT_EQ(literal_host("[::1]"), IpAddress::parse("::1"));
  EXPECT_EQ(literal_host("[[::1]]"), IpAddress::parse("::1"));
  EXPECT_EQ(literal_host("127.0.0.1"), IpAddress::parse("127.0.0.1"));
  EXPECT_EQ(literal_host("example.com"), std::nullopt);
  EXPECT_EQ(literal_host("[]"), std::nullopt);
}

TEST(ResolveHost, KeepsSeventeenAddressesInTheResolversOrder) {
  runtime::Runtime rt;
  std::vector<IpAddress> twenty;
  for (std::uint8_t i = 0; i < 20; ++i) twenty.push_back(IpAddress::v4_from({8, 8, 8, i}));
  const Resolver resolver = [&](const std::string&, std::uint16_t) {
    return Result<std::vector<IpAddress>, std::string>(twenty);
  };
  // The sender must stay in scope until the lookup is done, since dropping it cancels the job.
  auto [tx, rx] = job_channel();
  PreviewJobState job(std::move(rx));
  auto got = rt.block_on(resolve_host(job, resolver, rt.blocking_executor(), "example.com", 443));
  ASSERT_TRUE(got);
  // The expected list follows the constant, which must not exceed the twenty addresses prepared
  // above, or the end iterator would lie past the vector.
  EXPECT_EQ(*got, std::vector<IpAddress>(twenty.begin(), twenty.begin() + kMaxResolvedAddresses));
}

// Covers both ways a job can be closed, by its own mark and by the loss of its sender, and expects
// that the resolver is not called in either.
TEST(ResolveHost, AClosedJobIsNotLookedUp) {
  runtime::Runtime rt;
  // Atomic because the resolver is meant to run on the blocking pool, not on the test's thread.
  std::atomic<int> lookups{0};
  const Resolver resolver = [&](const std::string&, std::uint16_t) {
    ++lookups;
    return Result<std::vector<IpAddress>, std::string>(std::vector<IpAddress>{});
  };
  {
    auto [tx, rx] = job_channel();
    PreviewJobState job(std::move(rx));
    // The sender is still alive here, so only the mark can stop the lookup.
    job.mark_closed();
    auto got = rt.block_on(resolve_host(job, resolver, rt.blocking_executor(), "example.com", 443));
    EXPECT_EQ(got, fail(PreviewFailure::Unavailable));
  }
  {
    auto [tx, rx] = job_channel();
    PreviewJobState job(std::move(rx));
    // Here nothing is marked; the dropped sender alone must be noticed.
    tx.reset();
    auto got = rt.block_on(resolve_host(job, resolver, rt.blocking_executor(), "example.com", 443));
    EXPECT_EQ(got, fail(PreviewFailure::Unavailable));
  }
  EXPECT_EQ(lookups, 0);
}

// The resolver's message is not passed on: the caller sees only the failure code.
TEST(ResolveHost, ALookupErrorIsUnavailable) {
  runtime::Runtime rt;
  const Resolver resolver = [](const std::string&, std::uint16_t) {
    return Result<std::vector<IpAddress>, std::string>(fail(std::string("no such name")));
  };
  auto [tx, rx] = job_channel();
  PreviewJobState job(std::move(rx));
  auto got = rt.block_on(resolve_host(job, resolver, rt.blocking_executor(), "example.com", 443));
  EXPECT_EQ(got, fail(PreviewFailure::Unavailable));
}

}  // namespace
}  // namespace marvek::session::link_preview
