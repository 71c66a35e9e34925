/*
 * Checks the URL and address policy of link previews, mostly with tables that pair an input with
 * the exact error or text expected for it. URL strings pass through validate_url first, because
 * resolve_reference, connect_target, request_url and host_header build on its result. Address
 * literals pass through the ip helper and stand in for resolver answers, so no name is looked up.
 * Many rows sit directly on either side of a limit, so a bound that moves by one step makes a row
 * fail.
 */
#include "link-preview/policy/policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "link-preview/policy/join.hpp"

namespace marvek::link_preview::policy {
namespace {

// One join case. An href without a value means that the join must fail, as does an href with a
// scheme other than http or https.
struct JoinVector {
  const char* base;
  const char* reference;
  std::optional<const char*> href;
};

// The included rows are expanded as initialisers of this array, so each must match the field order
// of JoinVector.
constexpr JoinVector kJoinVectors[] = {
#include "link-preview/policy/join_vectors.inc"
};

TEST(JoinReference, AgreesWithNodeUrl) {
  for (const JoinVector& v : kJoinVectors) {
    const auto base = core::url::parse(v.base);
    ASSERT_TRUE(base) << v.base;
    const auto joined = join_reference(*base, v.reference);
    // A missing href becomes the empty string, which has neither prefix below and so lands in the
    // branch that expects a refusal.
    const std::string expected = v.href ? *v.href : "";
    // Only http and https URLs are parsed here; anything else is refused.
    if (expected.starts_with("http:") || expected.starts_with("https:")) {
      ASSERT_TRUE(joined) << v.base << " + " << v.reference;
      EXPECT_EQ(joined->serialize(), expected) << v.base << " + " << v.reference;
    } else {
      EXPECT_FALSE(joined) << v.base << " + " << v.reference;
    }
  }
}

// For 253 bytes the labels are 63, 63, 63 and 57 letters, which with three dots make 249, and
// ".com" brings the total to 253. The count less 4 must not be a multiple of 64: with 68, the room
// after the first dot is 0 and an empty label would stand before ".com".
std::string domain_of(std::size_t bytes) {
  // Labels of 63 letters joined by dots, then ".com", to exactly `bytes` bytes.
  std::string name;
  while (name.size() + 4 < bytes) {
    if (!name.empty()) name += '.';
    const std::size_t room = bytes - 4 - name.size();
    name += std::string(std::min<std::size_t>(room, 63), 'a');
  }
  return name + ".com";
}

TEST(ValidateUrl, Table) {
  const std::string long_path = "https://example.com/";
  // The prefix takes 20 bytes, so 2,028 letters bring the URL to exactly the limit, and the next
  // row adds one more.
  const std::string url_2048 = long_path + std::string(2048 - long_path.size(), 'a');
  // When normal is left empty the row checks acceptance alone and the serialised form is not
  // compared.
  struct Case {
    std::string text;
    std::optional<PolicyError> error;  // none: accepted
    std::string normal = {};           // expected serialisation when accepted, if given
  };
  const Case cases[] = {
      {url_2048, std::nullopt},
      {url_2048 + "a", PolicyError::InvalidUrl},
      // Short as typed, past the limit once percent-encoded: it could not be validated again.
      {long_path +
           [] {
             std::string s;
             // 700 characters of two bytes make 1,420 bytes with the prefix, but each byte turns
             // into three when percent-encoded, which gives 4,220.
             for (int i = 0; i < 700; ++i) s += "\xc3\xa9";
             return s;
           }(),
       PolicyError::InvalidUrl},
      {"", PolicyError::InvalidUrl},
      {"https://example.com/a\tb", PolicyError::InvalidUrl},
      {"https://example.com/a\nb", PolicyError::InvalidUrl},
      {"https://example.com/a\x7f", PolicyError::InvalidUrl},
      {"https://example.com/a\xc2\x85", PolicyError::InvalidUrl},
      {"https://example.com/\xff", PolicyError::InvalidUrl},
      {"ftp://example.com/", PolicyError::InvalidUrl},
      {"ws://example.com/", PolicyError::InvalidUrl},
      {"file:///etc/passwd", PolicyError::InvalidUrl},
      {"HTTPS://Example.COM/x", std::nullopt, "https://example.com/x"},
      {"https://user@example.com/", PolicyError::InvalidUrl},
      {"https://:pw@example.com/", PolicyError::InvalidUrl},
      {"https://example.com:80/", std::nullopt, "https://example.com:80/"},
      {"http://example.com:443/", std::nullopt, "http://example.com:443/"},
      {"https://example.com:8443/", PolicyError::InvalidUrl},
      {"https://example.com.../a", std::nullopt, "https://example.com/a"},
      {"https://.../", PolicyError::InvalidUrl},
      {"https://example/", PolicyError::Blocked},
      {"https://localhost/", PolicyError::Blocked},
      {"https://a.b.localhost/", PolicyError::Blocked},
      {"https://printer.local/", PolicyError::Blocked},
      {"https://x.internal/", PolicyError::Blocked},
      {"https://router.home.arpa/", PolicyError::Blocked},
      {"https://x.invalid/", PolicyError::Blocked},
      {"https://x.test/", PolicyError::Blocked},
      {"https://x.mytest/", std::nullopt},
      {"https://" + std::string(64, 'a') + ".com/", PolicyError::InvalidUrl},
      {"https://" + std::string(63, 'a') + ".com/", std::nullopt},
      {"https://-a.com/", PolicyError::InvalidUrl},
      {"https://a-.com/", PolicyError::InvalidUrl},
      {"https://a_b.com/", PolicyError::InvalidUrl},
      {"https://" + domain_of(253) + "/", std::nullopt},
      {"https://" + domain_of(254) + "/", PolicyError::InvalidUrl},
      {"https://" + std::string(250, 'a') + ".test/", PolicyError::Blocked},
      {"https://b\xc3\xbc"
       "cher.example/",
       std::nullopt, "https://xn--bcher-kva.example/"},
      {"https://[::1]/", PolicyError::Blocked},
      {"https://[::]/", PolicyError::Blocked},
      {"https://[fe80::1]/", PolicyError::Blocked},
      {"https://[fd00::1]/", PolicyError::Blocked},
      {"https://[ff02::1]/", PolicyError::Blocked},
      {"https://[::ffff:127.0.0.1]/", PolicyError::Blocked},
      {"https://[::ffff:10.0.0.1]/", PolicyError::Blocked},
      {"https://[::ffff:8.8.8.8]/", std::nullopt},
      {"https://[2606:4700::1111]/", std::nullopt},
      {"https://100.64.0.1/", PolicyError::Blocked},
      {"https://198.19.255.255/", PolicyError::Blocked},
      {"https://255.255.255.255/", PolicyError::Blocked},
      {"https://198.20.0.0/", std::nullopt},
      {"https://0x7f000001/", PolicyError::Blocked},
      {"https://8.8.8.8../", std::nullopt, "https://8.8.8.8/"},
  };
  for (const Case& c : cases) {
    const auto got = validate_url(c.text);
    if (c.error) {
      // ASSERT leaves the test at once, so error() is read below only when there is an error to
      // read.
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), *c.error) << c.text;
    } else {
      ASSERT_TRUE(got) << c.text << " -> " << static_cast<int>(got.error());
      if (!c.normal.empty()) {
        EXPECT_EQ(got->serialize(), c.normal);
      }
    }
  }
}

// A valid base says nothing about the joined URL, since a reference can replace the host or the
// whole URL, so the result has to pass the same checks as typed text.
TEST(ResolveReference, RefusesBeforeJoiningAndValidatesTheResult) {
  const auto base = validate_url("https://example.com/a/b?q#frag");
  ASSERT_TRUE(base);
  // An empty reference keeps the path and query of the base but drops its fragment.
  EXPECT_EQ(resolve_reference(*base, "")->serialize(), "https://example.com/a/b?q");
  // The last segment "b" is dropped first and ".." then removes "a", which leaves the root.
  EXPECT_EQ(resolve_reference(*base, "../img.png")->serialize(), "https://example.com/img.png");
  EXPECT_EQ(resolve_reference(*base, "//cdn.example.org./x")->serialize(),
            "https://cdn.example.org/x");
  EXPECT_EQ(resolve_reference(*base, std::string(2049, 'a')).error(), PolicyError::InvalidUrl);
  EXPECT_EQ(resolve_reference(*base, std::string(2048, 'a')).error(), PolicyError::InvalidUrl)
      << "joined URL is longer than 2,048 bytes";
  EXPECT_EQ(resolve_reference(*base, "c\td").error(), PolicyError::InvalidUrl);
  EXPECT_EQ(resolve_reference(*base, "http://127.0.0.1/").error(), PolicyError::Blocked);
  EXPECT_EQ(resolve_reference(*base, "//localhost/").error(), PolicyError::Blocked);
  EXPECT_EQ(resolve_reference(*base, "javascript:alert(1)").error(), PolicyError::InvalidUrl);
}

// Parses a literal that is expected to be well formed. EXPECT is used because ASSERT needs a
// function returning void; after a failed parse the test goes on with the default address,
// 0.0.0.0.
IpAddress ip(const char* text) {
  const auto a = IpAddress::parse(text);
  EXPECT_TRUE(a) << text;
  return a.value_or(IpAddress{});
}

TEST(IsPublicAddress, NetworkEdges) {
  const std::pair<const char*, bool> cases[] = {
      {"0.255.255.255", false}, {"1.0.0.0", true},          {"100.63.255.255", true},
      {"100.64.0.0", false},    {"100.127.255.255", false}, {"100.128.0.0", true},
      {"172.15.255.255", true}, {"172.16.0.0", false},      {"172.31.255.255", false},
      {"172.32.0.0", true},     {"223.255.255.255", true},  {"224.0.0.0", false},
      {"::2", false},           {"::1:0:0", true},          {"64:ff9b::1.2.3.4", false},
      {"64:ff9b:1::1", false},  {"64:ff9b:2::", true},      {"2001:1ff:ffff::", false},
      {"2001:200::", true},     {"2001:db8::1", false},     {"2002::1", false},
      {"3fff:fff::", false},    {"3fff:1000::", true},      {"fbff::", true},
      {"fc00::", false},        {"febf::", false},          {"fec0::", false},
      {"ff00::", false},        {"::ffff:1.1.1.1", true},   {"::ffff:192.168.1.1", false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(is_public_address(ip(text)), expected) << text;
}

TEST(CheckResolvedAddresses, CountBlockAndDuplicates) {
  const IpAddress a = ip("8.8.8.8");
  const IpAddress b = ip("2606:4700::1111");
  EXPECT_EQ(check_resolved_addresses({}).error(), PolicyError::AddressCount);
  // The count is taken before duplicates are dropped: 17 copies of one address are too many, while
  // the 16 copies at the end pass and shrink to one.
  EXPECT_EQ(check_resolved_addresses(std::vector<IpAddress>(17, a)).error(),
            PolicyError::AddressCount);
  // One non-public address refuses the whole list; it is not filtered out.
  EXPECT_EQ(check_resolved_addresses({a, ip("10.1.2.3")}).error(), PolicyError::Blocked);
  // The order of first appearance is kept, so b stays ahead of a.
  const auto kept = check_resolved_addresses({b, a, b, a});
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (std::vector<IpAddress>{b, a}));
  EXPECT_EQ(check_resolved_addresses(std::vector<IpAddress>(16, a))->size(), 1u);
}

TEST(ConnectTarget, PortHostAndTls) {
  const auto v6 = validate_url("https://[2606:4700::1111]/x");
  ASSERT_TRUE(v6);
  const auto t = connect_target(*v6, ip("2606:4700::1111"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->host, "2606:4700::1111");
  EXPECT_EQ(t->socket.port, 443);
  EXPECT_TRUE(t->tls);
  // TLS follows the scheme and not the port, so http on port 443 stays plain.
  const auto plain = validate_url("http://example.com:443/");
  const auto t2 = connect_target(*plain, ip("8.8.8.8"));
  EXPECT_EQ(t2->host, "example.com");
  EXPECT_EQ(t2->socket.port, 443);
  EXPECT_FALSE(t2->tls);
  // The address is checked again at this step, with an error of its own that sets it apart from a
  // Blocked URL.
  EXPECT_EQ(connect_target(*plain, ip("127.0.0.1")).error(), PolicyError::BlockedTarget);
}

TEST(HostHeader, AuthorityAndTarget) {
  struct Case {
    const char* url;
    const char* authority;
    const char* target;
  };
  // The port appears in the authority only when it is not the default of the scheme, so https on
  // port 80 shows it. A bare "?" survives in the target, and a missing path becomes "/".
  const Case cases[] = {
      {"https://example.com:443/a?b#c", "example.com", "/a?b"},
      {"https://example.com:80/", "example.com:80", "/"},
      {"https://[2606:4700::1111]/p", "[2606:4700::1111]", "/p"},
      {"http://example.com/a/b?", "example.com", "/a/b?"},
      {"http://example.com", "example.com", "/"},
  };
  for (const Case& c : cases) {
    const auto url = validate_url(c.url);
    ASSERT_TRUE(url) << c.url;
    const HostHeader h = host_header(*url);
    EXPECT_EQ(h.authority, c.authority) << c.url;
    EXPECT_EQ(h.target, c.target) << c.url;
    EXPECT_FALSE(request_url(*url).fragment);
  }
}

}  // namespace
}  // namespace marvek::link_preview::policy
