/*
 * Compares the URL parser with a table of results from another implementation, then tests the link
 * rules built on such URLs: normalising, preview cards and relayed call links. The same table
 * serves twice, once for the parser's output and once to show that normalising a second time
 * changes nothing. In the case tables an empty optional means that the input must be refused.
 */
#include "core/url.hpp"

#include <gtest/gtest.h>

#include "core/links.hpp"
#include "core/text.hpp"

namespace marvek::core::url {
namespace {

// One row of the table; without an href, the input must not parse.
struct Vector {
  std::string_view input;
  std::optional<std::string_view> href;
};

// Expected serialisations from Node's URL parser (tools/vectors/url/generate.mjs).
const Vector kVectors[] = {
#include "core/url_vectors.inc"
};

TEST(Url, AgreesWithNode) {
  for (const auto& v : kVectors) {
    auto parsed = parse(v.input);
    // Only http and https URLs are parsed here; the oracle also takes other schemes.
    const bool web = v.href && (v.href->starts_with("http://") || v.href->starts_with("https://"));
    if (!web) {
      // The message is built only if the check fails, which is when `parsed` holds a value to
      // serialise.
      EXPECT_FALSE(parsed) << v.input << " -> " << parsed->serialize();
      continue;
    }
    // This has to be an ASSERT, since the next line dereferences the result.
    ASSERT_TRUE(parsed) << v.input;
    EXPECT_EQ(parsed->serialize(), *v.href) << v.input;
  }
}

TEST(Url, Parts) {
  auto u = parse("https://u:p@[::1]:99/a/b?q#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->username, "u");
  EXPECT_EQ(u->password, "p");
  EXPECT_EQ(u->host_kind, HostKind::Ipv6);
  EXPECT_EQ(u->host, "[::1]");
  EXPECT_EQ(u->port, 99);
  EXPECT_EQ(u->path, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(u->query, "q");
  EXPECT_EQ(u->fragment, "f");
  EXPECT_FALSE(parse("https://h/\xFF"));
  // Covers an empty piece, an escaped letter, a plus as space and a broken escape, which stays as
  // typed.
  EXPECT_EQ(form_urlencoded_names("a=1&&r%65lay&b+c=&%zz"),
            (std::vector<std::string>{"a", "relay", "b c", "%zz"}));
}

TEST(Links, NormalizeUrl) {
  const auto encoded_quotes = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "%22";
    return s;
  };
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://Host./a", "https://host/a"},
      {"http://EXAMPLE.com:80", "http://example.com/"},
      {"https://h..", "https://h/"},
      {"https://1.2.3.4./", "https://1.2.3.4/"},
      {"https://B\xC3\xBC"
       "cher.example/\xC3\xA4",
       "https://xn--bcher-kva.example/%C3%A4"},
      {"https://user@h/", {}},
      {"https://:pw@h/", {}},
      {" https://h/", {}},
      {"https://h/\xE3\x80\x80", {}},
      {"https://h/\x7F", {}},
      {"https://h/\xC2\x80", {}},
      {"https://./", {}},
      {"http://7../x", "http://0.0.0.7/x"},
      {"http://1.2.3.4.5../", {}},
      {"ftp://h/", {}},
      {"", {}},
      {"https://h/" + std::string(2038, 'a'), "https://h/" + std::string(2038, 'a')},
      {"https://h/" + std::string(2039, 'a'), {}},
      // Short enough as typed, too long once serialised: each quote becomes %22.
      {"https://h/#" + std::string(679, '"'), "https://h/#" + encoded_quotes(679)},
      {"https://h/#" + std::string(680, '"'), {}},
      {"http://2/%#?>https:s" + std::string(300, '"') + ":/" + std::string(300, '"') + "#f" +
           std::string(200, '"'),
       {}},
  };
  for (const auto& [text, want] : cases) {
    const auto normal = links::normalize_url(text);
    EXPECT_EQ(normal ? std::optional(normal->serialize()) : std::nullopt, want) << text;
  }
  // Idempotent over every web URL of the oracle table.
  for (const auto& v : kVectors) {
    const auto once = links::normalize_url(v.input);
    // Rows that are refused have no normal form to repeat.
    if (!once) continue;
    const auto twice = links::normalize_url(once->serialize());
    ASSERT_TRUE(twice) << v.input;
    EXPECT_EQ(twice->serialize(), once->serialize()) << v.input;
  }
}

TEST(Links, PreviewCards) {
  const auto card = [] {
    links::PreviewCard c;
    c.url = "https://host/a";
    c.title = "Title";
    return c;
  };
  // Builds a new acceptable card for each call, so a change made in one case can't leak into the
  // next.
  const auto with = [&](auto change) {
    links::PreviewCard c = card();
    change(c);
    return links::check_preview_card(c);
  };
  using links::PreviewCard;
  EXPECT_EQ(links::check_preview_card(card()), links::kCardAccepted);
  EXPECT_EQ(with([](PreviewCard& c) { c.version = 2; }), links::kCardVersion);
  // A card's address must already be in normal form. This one could be normalised, but is refused
  // as it stands.
  EXPECT_EQ(with([](PreviewCard& c) { c.url = "https://Host./a"; }), links::kCardUrl);
  EXPECT_EQ(with([](PreviewCard& c) { c.url = "https://h/a b"; }), links::kCardUrl);
  EXPECT_EQ(with([](PreviewCard& c) { c.title = std::string(513, 't'); }), links::kCardText);
  EXPECT_EQ(with([](PreviewCard& c) { c.title = std::string(512, 't'); }), links::kCardAccepted);
  EXPECT_EQ(with([](PreviewCard& c) { c.description = std::string(2049, 'd'); }), links::kCardText);
  // Invisible direction marks are refused at either end of a title, here U+200F and U+2069 at the
  // end and U+200E at the start. U+061C between letters is accepted.
  EXPECT_EQ(with([](PreviewCard& c) { c.title = "a\xE2\x80\x8F"; }), links::kCardText);
  EXPECT_EQ(with([](PreviewCard& c) { c.title = "a\xE2\x81\xA9"; }), links::kCardText);
  EXPECT_EQ(with([](PreviewCard& c) {
              c.title =
                  "\xE2\x80\x8E"
                  "a";
            }),
            links::kCardText);
  EXPECT_EQ(with([](PreviewCard& c) {
              c.title =
                  "abc\xD8\x9C"
                  "def";
            }),
            links::kCardAccepted);
  EXPECT_EQ(with([](PreviewCard& c) { c.title = "tab\t"; }), links::kCardText);
  // An empty title is refused here, but the next case accepts one when the card has an image.
  EXPECT_EQ(with([](PreviewCard& c) { c.title.clear(); }), links::kCardText);
  // This image is accepted as it is. The cases below break one property at a time: a width above
  // 640, no bytes, 32769 bytes, and a direction override in the text.
  const links::PreviewImage image{Bytes(10, 1), 640, 360, "alt"};
  EXPECT_EQ(with([&](PreviewCard& c) {
              c.title.clear();
              c.image = image;
            }),
            links::kCardAccepted);
  EXPECT_EQ(with([&](PreviewCard& c) {
              c.image = image;
              c.image->width = 641;
            }),
            links::kCardImage);
  EXPECT_EQ(with([&](PreviewCard& c) {
              c.image = image;
              c.image->bytes.clear();
            }),
            links::kCardImage);
  EXPECT_EQ(with([&](PreviewCard& c) {
              c.image = image;
              c.image->bytes.resize(32769);
            }),
            links::kCardImage);
  EXPECT_EQ(with([&](PreviewCard& c) {
              c.image = image;
              c.image->text = "\xE2\x80\xAE";
            }),
            links::kCardImage);
}

// The mark goes at the end of the query, with "&" only if something is there already. Names are
// compared after decoding, so "rel%61y" counts as present and the link is refused. Results come
// out normalised, which is why "H:443" turns into "h".
TEST(CallLinks, MarkRelayed) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://h/call#v=1&k=abc", "https://h/call?relay#v=1&k=abc"},
      {"https://H:443/call?x=1#v=1&k=abc", "https://h/call?x=1&relay#v=1&k=abc"},
      {"https://h/call?#v=1&k=abc", "https://h/call?relay#v=1&k=abc"},
      {"https://h/call?relay=0#v=1&k=abc", {}},
      {"https://h/call?a&rel%61y#v=1&k=abc", {}},
      {"https://h/call#v=2&k=abc", {}},
      {"https://h/call#v=1&k", {}},
      {"https://h/call", {}},
      {"https://h/call/#v=1&k=abc", {}},
      {"http://h/call#v=1&k=abc", {}},
      {"not a url", {}},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(text::mark_relayed_call_link(text, true), want) << text;
  }
  // With the flag off, a link that could be marked gives nothing.
  EXPECT_FALSE(text::mark_relayed_call_link("https://h/call#v=1&k=abc", false));
}

}  // namespace
}  // namespace marvek::core::url
